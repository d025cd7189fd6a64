#pragma once

// A tunnel service against the sshd fixture: the fixture's host keys in a known_hosts file, password logins of
// its test user, rules to targets on 127.0.0.1.
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Profiles/TunnelRule.h"
#include "Korvane/Tunnels/TunnelService.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace TunnelTestSupport {

inline SSHProfile passwordProfile(const SshdEnvironment &sshd, int port = 0)
{
    SSHProfile profile;
    profile.name = QStringLiteral("Fixture");
    profile.host = sshd.host;
    profile.port = port ? port : sshd.port;
    profile.username = sshd.passwordUser;
    profile.authenticationMethod = AuthenticationMethod::password;
    return profile;
}

inline TunnelRule enabledRule(int targetPort, qint64 localPort = SshTestPeers::refusingPort())
{
    TunnelRule rule;
    rule.name = QStringLiteral("Echo");
    rule.localPort = localPort;
    rule.targetHost = QStringLiteral("127.0.0.1");
    rule.targetPort = targetPort;
    rule.isEnabled = true;
    return rule;
}

// Logins without the keyring: the fixture's password for its test user, its key for the key user.
inline TunnelService::Dependencies fixtureDependencies(const SshdEnvironment &sshd, const QString &knownHosts)
{
    TunnelService::Dependencies dependencies = TunnelService::defaultDependencies(nullptr);
    dependencies.makeAuthentication = [sshd](const SSHProfile &profile) {
        if (profile.username == sshd.keyUser)
            return SSHClientAuthMethod::privateKey(profile.username, sshd.clientKeyEd25519);
        return SSHClientAuthMethod::password(profile.username, sshd.password);
    };
    dependencies.knownHostsPath = knownHosts;
    dependencies.prepareKnownHosts = nullptr;
    return dependencies;
}

// A tunnel test against the sshd fixture, with the fixture's host keys in a known_hosts file of its own.
class SshdTunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<SshdEnvironment> environment = SshdEnvironment::fromEnvironment();
        ASSERT_TRUE(environment.has_value()) << "the sshd fixture is not running";
        m_sshd = *environment;
        m_knownHosts = SshTestPeers::writeKnownHosts(m_sshd, m_folder.filePath(QStringLiteral("known_hosts")));
    }

    TunnelService::Dependencies dependencies() const { return fixtureDependencies(m_sshd, m_knownHosts); }

    QTemporaryDir m_folder;
    SshdEnvironment m_sshd;
    QString m_knownHosts;
};

// True when nothing listens on 127.0.0.1:port and it can be bound again.
inline bool portIsFree(qint64 port)
{
    try {
        TunnelService::ensureLocalPortAvailable(port);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace TunnelTestSupport
