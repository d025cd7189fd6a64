/*
 * Runs SFTPService, built from its default dependencies, against a live sshd test peer: first a
 * keychain password login and a private-key login, then the error each faulty profile raises.
 * profileFor builds a localhost profile, and failureOf runs a connect task and hands back the
 * thrown error of the expected type, so each check compares one case or description. One service,
 * keychain and known-hosts store are shared throughout, so order matters. Secrets stored earlier
 * are reused by later profiles, and the known-hosts file is emptied last because after that the
 * password login is expected to fail.
 */
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SshTestPeers;

namespace {

// Callers still set the port from the sshd peer, since this helper only fixes host, user and
// method.
SSHProfile profileFor(AuthenticationMethod method, const QString &username = QStringLiteral("alice"))
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Test"), QDateTime::currentDateTime());
    profile.host = QStringLiteral("127.0.0.1");
    profile.username = username;
    profile.authenticationMethod = method;
    return profile;
}

// Returns only an error of type Error; a task that succeeds reaches the runtime_error, and any
// other exception type propagates, so both outcomes fail the test.
template<typename Error> Error failureOf(QCoro::Task<QString> task)
{
    try {
        runTask(std::move(task));
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("the task did not fail as expected");
}

} // namespace

TEST(SFTPService, DefaultServiceLogsInWithTheKeyringPasswordAndTheKeyFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const KnownHostsService knownHosts;
    // The store must exist before the peer's host key is written into it, so that the first logins
    // pass host-key verification.
    knownHosts.ensureOpenSSHStoreExists();
    writeKnownHosts(sshd, knownHosts.openSSHStoreURL());
    const auto keychain = std::make_shared<KeychainService>();

    SFTPService service(SFTPService::defaultDependencies(keychain));
    SSHProfile password = profileFor(AuthenticationMethod::password, sshd.passwordUser);
    password.port = sshd.port;
    // The secret is stored under the profile's id; without it the same connect fails with
    // missingPassword, as checked below.
    keychain->setSecret(sshd.password, KeychainService::passwordAccount(password.id));
    // With no start directory set, the expected result is the user's home.
    EXPECT_EQ(runTask(service.connect(password)), sshd.passwordUserHome);

    SSHProfile key = profileFor(AuthenticationMethod::privateKey, sshd.keyUser);
    key.port = sshd.port;
    key.privateKeyPath = openSSHFormatRSAKey(sshd, folder);
    key.sftpStartDirectory = QStringLiteral("/tmp");
    EXPECT_EQ(runTask(service.connect(key)), QStringLiteral("/tmp"));
    service.disconnect();

    // The factory's errors arrive mapped where the service has a case of the same name, the others unchanged;
    // network failures are classified.
    SSHProfile noPassword = profileFor(AuthenticationMethod::password, sshd.passwordUser);
    noPassword.port = sshd.port;
    EXPECT_EQ(failureOf<SFTPServiceError>(service.connect(noPassword)).errorCase(),
              SFTPServiceError::Case::missingPassword);
    SSHProfile unreadableKey = key;
    // The expected description carries the path as given, with the tilde unexpanded.
    unreadableKey.privateKeyPath = QStringLiteral("~/id_rsa");
    EXPECT_EQ(failureOf<SFTPServiceError>(service.connect(unreadableKey)).debugDescription(),
              QStringLiteral("privateKeyNotReadable(\"~/id_rsa\")"));
    SSHProfile passphrase = key;
    passphrase.authenticationMethod = AuthenticationMethod::privateKeyWithPassphrase;
    passphrase.privateKeyPath = sshd.clientKeyRsaEncrypted;
    // This error arrives as SSHClientAuthError rather than an SFTPServiceError case.
    EXPECT_EQ(failureOf<SSHClientAuthError>(service.connect(passphrase)).errorCase(),
              SSHClientAuthError::Case::missingPassphrase);
    keychain->setSecret(sshd.clientKeyPassphrase, KeychainService::passphraseAccount(passphrase.id));
    EXPECT_EQ(runTask(service.connect(passphrase)), QStringLiteral("/tmp"));
    service.disconnect();
    SSHProfile publicKey = key;
    // A public key file passed as the private key is expected to be rejected as unusable.
    publicKey.privateKeyPath = sshd.clientKeyEd25519 + QStringLiteral(".pub");
    EXPECT_EQ(failureOf<SSHClientAuthError>(service.connect(publicKey)).errorCase(),
              SSHClientAuthError::Case::privateKeyUnusable);

    SSHProfile wrongPassword = password;
    // The copy shares password's id, so this overwrites the secret that the final check needs
    // restored.
    keychain->setSecret(QStringLiteral("falsch"), KeychainService::passwordAccount(password.id));
    EXPECT_EQ(failureOf<ConnectionError>(service.connect(wrongPassword)).kind(),
              ConnectionError::Case::authenticationFailed);
    SSHProfile refused = password;
    refused.port = refusingPort();
    EXPECT_EQ(failureOf<ConnectionError>(service.connect(refused)).kind(), ConnectionError::Case::refused);

    SSHProfile hostList = password;
    // A comma-separated host list with a wildcard is rejected by host-key verification as
    // invalidHost.
    hostList.host = QStringLiteral("127.0.0.1,*");
    EXPECT_EQ(failureOf<HostKeyVerificationError>(service.connect(hostList)).kind(),
              HostKeyVerificationError::Case::invalidHost);

    // A key the mirror does not hold is refused with the host-key text before any login.
    writeFile(knownHosts.openSSHStoreURL(), QByteArray());
    // Restoring the correct password leaves the emptied store as the only cause of the failure.
    keychain->setSecret(sshd.password, KeychainService::passwordAccount(password.id));
    EXPECT_EQ(failureOf<ConnectionError>(service.connect(password)).errorDescription(),
              QStringLiteral("Der Host-Key muss zuerst akzeptiert werden."));
    // A failed connect is expected to leave no SFTP client behind.
    EXPECT_FALSE(service.sftpClient());
}
