#pragma once

// An SFTP service that logs in to a server of the fixture's with its Ed25519 key.
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QDateTime>
#include <QString>
#include <memory>

namespace SFTPKeyLogin {

// Connected to the server at `port` (a derived sshd's), which its known hosts, kept at `knownHostsPath`, name.
inline std::unique_ptr<SFTPService> connect(const SshdEnvironment &sshd, int port, const QString &knownHostsPath)
{
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = SshTestPeers::writeKnownHosts(sshd, knownHostsPath, port);
    dependencies.makeAuthentication = [key = sshd.clientKeyEd25519](const SSHProfile &profile) {
        return SSHClientAuthMethod::privateKey(profile.username, key);
    };
    auto service = std::make_unique<SFTPService>(dependencies);
    SSHProfile profile = SSHProfile::make(QStringLiteral("Schl\u00fcssel"), QDateTime::currentDateTime());
    profile.host = sshd.host;
    profile.port = port;
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;
    runTask(service->connect(profile));
    return service;
}

} // namespace SFTPKeyLogin
