/*
 * Runs the launch configurations that SSHService builds against a private sshd, using the real ssh
 * binary and the desktop keyring. A password login and a plain key login must succeed, and a wrong
 * stored password must fail. A passphrase-protected key must log in through askpass, and its
 * passphrase must never be answered to a password prompt. Each test stops through
 * KORVANE_REQUIRE_SSHD when no such server is available, stores the secret under the profile's
 * keychain account, and then checks ssh's exit code and what the post-login command printed.
 */
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "SSHServiceTestSupport.h"
#include "support/SshdEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The launch against the private sshd, end to end: real ssh, the desktop's keyring, askpass.
namespace {

// Runs the built configuration as the terminal session would, but without a terminal.
int runSsh(const SSHLaunchConfiguration &configuration, QByteArray *output)
{
    // The child gets only the configuration's environment, with each entry split at its first '=',
    // so none of the test runner's own variables reach ssh.
    QProcess process;
    QProcessEnvironment environment;
    for (const QString &entry : *configuration.environment) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    // With stdin on the null device, ssh cannot read a secret from a terminal, so any secret must
    // come through askpass.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(configuration.executablePath, configuration.arguments);
    // EXPECT rather than ASSERT, so a timeout after 30 seconds still collects the output and
    // returns an exit code.
    EXPECT_TRUE(process.waitForFinished(30000));
    *output = process.readAllStandardOutput();
    return process.exitCode();
}

} // namespace

TEST(SSHService, RealSshLogsInThroughAskpassAndWithAKey)
{
    KORVANE_REQUIRE_SSHD(sshd);
    auto keychain = std::make_shared<KeychainService>();
    SSHService service(knownHosts(), keychain);

    SSHProfile password = makeProfile(AuthenticationMethod::password);
    password.host = sshd.host;
    password.port = sshd.port;
    password.username = sshd.passwordUser;
    // The remote side prints the account it runs as, which proves which user logged in, and "exit
    // 0" makes ssh's own exit code 0.
    password.postLoginCommand = QStringLiteral("echo LOGIN-$(id -un); exit 0");
    keychain->setSecret(sshd.password, KeychainService::passwordAccount(password.id));
    QByteArray output;
    EXPECT_EQ(runSsh(service.makeLaunchConfiguration(password), &output), 0);
    EXPECT_TRUE(output.contains("LOGIN-" + sshd.passwordUser.toUtf8())) << output.toStdString();

    SSHProfile key = makeProfile(AuthenticationMethod::privateKey, sshd.clientKeyEd25519);
    key.host = sshd.host;
    key.port = sshd.port;
    key.username = sshd.keyUser;
    key.postLoginCommand = QStringLiteral("echo KEY-OK; exit 0");
    EXPECT_EQ(runSsh(service.makeLaunchConfiguration(key), &output), 0);
    EXPECT_TRUE(output.contains("KEY-OK")) << output.toStdString();

    // Same profile and id, but the keychain now answers with a wrong password, so ssh exits with
    // 255 once authentication fails.
    keychain->setSecret(QStringLiteral("wrong"), KeychainService::passwordAccount(password.id));
    EXPECT_EQ(runSsh(service.makeLaunchConfiguration(password), &output), 255);
}

TEST(SSHService, PassphraseIsNeverSentAsPassword)
{
    KORVANE_REQUIRE_SSHD(sshd);
    auto keychain = std::make_shared<KeychainService>();
    SSHService service(knownHosts(), keychain);
    // The encrypted key is accepted for the key user; the passphrase unlocks it through askpass.
    SSHProfile profile = makeProfile(AuthenticationMethod::privateKeyWithPassphrase, sshd.clientKeyRsaEncrypted);
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.keyUser;
    profile.postLoginCommand = QStringLiteral("echo PASSPHRASE-OK; exit 0");
    // Stored under the passphrase account, not the password account, so only the key's passphrase
    // prompt can receive it.
    keychain->setSecret(sshd.clientKeyPassphrase, KeychainService::passphraseAccount(profile.id));
    QByteArray output;
    EXPECT_EQ(runSsh(service.makeLaunchConfiguration(profile), &output), 0);
    EXPECT_TRUE(output.contains("PASSPHRASE-OK")) << output.toStdString();

    // A key the server does not know makes ssh fall back to password prompts. The passphrase here equals the
    // account's password, so a script that answered every prompt would log in.
    const QString foreignKey = QDir::homePath() + QStringLiteral("/id_foreign");
    // ssh-keygen creates a new key the server does not know, quietly, and protects it with the
    // account's password as its passphrase.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ssh-keygen"),
                                {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                 QStringLiteral("-N"), sshd.password, QStringLiteral("-f"), foreignKey}),
              0);
    SSHProfile foreign = makeProfile(AuthenticationMethod::privateKeyWithPassphrase, foreignKey);
    foreign.host = sshd.host;
    foreign.port = sshd.port;
    foreign.username = sshd.passwordUser;
    foreign.postLoginCommand = QStringLiteral("echo LEAKED; exit 0");
    keychain->setSecret(sshd.password, KeychainService::passphraseAccount(foreign.id));
    // Exit 255 and no "LEAKED" show that the stored secret went only to the key's passphrase
    // prompt, never to the password prompts that followed.
    EXPECT_EQ(runSsh(service.makeLaunchConfiguration(foreign), &output), 255);
    EXPECT_FALSE(output.contains("LEAKED"));
}
