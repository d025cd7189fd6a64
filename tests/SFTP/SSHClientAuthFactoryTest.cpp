#include "Korvane/SFTP/Engine/SSHClientAuthFactory.h"

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Engine/SSHClientAuthError.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SshTestPeers;

namespace {

SSHProfile profileFor(AuthenticationMethod method, const QString &username = QStringLiteral("alice"))
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Test"), QDateTime::currentDateTime());
    profile.host = QStringLiteral("127.0.0.1");
    profile.username = username;
    profile.authenticationMethod = method;
    return profile;
}

void runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error("failed: " + program.toStdString() + " " + arguments.join(' ').toStdString());
}

// The fixture's RSA client key (PEM) rewritten into OpenSSH's own private-key format, unencrypted.
QString openSSHFormatRSAKey(const SshdEnvironment &sshd, const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("id_rsa_openssh"));
    QFile::copy(sshd.clientKeyRsa, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    runTool(QStringLiteral("/usr/bin/ssh-keygen"),
            {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(), QStringLiteral("-N"),
             QString(), QStringLiteral("-f"), path});
    return path;
}

template<typename Error, typename Operation> Error errorOf(Operation operation)
{
    try {
        operation();
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("the expected error was not thrown");
}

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

TEST(SSHClientAuthFactory, ErrorTexts)
{
    using Case = SSHClientAuthError::Case;
    EXPECT_EQ(SSHClientAuthError(Case::privateKeyNotReadable, QStringLiteral("/k")).errorDescription(),
              QStringLiteral("Der Private Key konnte nicht gelesen werden: /k"));
    EXPECT_EQ(SSHClientAuthError(Case::missingPassword).errorDescription(),
              QStringLiteral("Für dieses Profil ist kein Passwort im Schlüsselbund gespeichert."));
    EXPECT_EQ(SSHClientAuthError(Case::privateKeyPassphraseUnsupported).errorDescription(),
              QStringLiteral("Verschlüsselte Private Keys werden aktuell noch nicht geöffnet. Nutze vorerst "
                             "Passwort-Login oder einen unverschlüsselten RSA-Key."));
    EXPECT_EQ(SSHClientAuthError(Case::privateKeyNotReadable, QStringLiteral("/k")).debugDescription(),
              QStringLiteral("privateKeyNotReadable(\"/k\")"));
}

TEST(SSHClientAuthFactory, PasswordsComeFromTheKeyring)
{
    const auto keychain = std::make_shared<KeychainService>();
    const SSHClientAuthFactory factory(keychain);

    const SSHProfile noItem = profileFor(AuthenticationMethod::password);
    EXPECT_EQ(errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(noItem); }).errorCase(),
              SSHClientAuthError::Case::missingPassword);

    const SSHProfile emptyItem = profileFor(AuthenticationMethod::password);
    keychain->setSecret(QString(), KeychainService::passwordAccount(emptyItem.id));
    EXPECT_EQ(errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(emptyItem); }).errorCase(),
              SSHClientAuthError::Case::missingPassword);

    const SSHProfile stored = profileFor(AuthenticationMethod::password, QStringLiteral("  bob "));
    keychain->setSecret(QStringLiteral("geheim wort"), KeychainService::passwordAccount(stored.id));
    EXPECT_EQ(factory.makeAuthenticationMethod(stored),
              SSHClientAuthMethod::password(QStringLiteral("  bob "), QStringLiteral("geheim wort")));

    // A stored passphrase changes nothing: encrypted keys are refused before anything is read.
    const SSHProfile withPassphrase = profileFor(AuthenticationMethod::privateKeyWithPassphrase);
    keychain->setSecret(QStringLiteral("pp"), KeychainService::passphraseAccount(withPassphrase.id));
    EXPECT_EQ(errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(withPassphrase); }).errorCase(),
              SSHClientAuthError::Case::privateKeyPassphraseUnsupported);
}

TEST(SSHClientAuthFactory, OnlyUnencryptedOpenSSHFormatRSAKeys)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const SSHClientAuthFactory factory(std::make_shared<KeychainService>());
    const QString rsaKey = openSSHFormatRSAKey(sshd, folder);
    const QString notUtf8 = folder.filePath(QStringLiteral("binary_key"));
    writeFile(notUtf8, QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\n\xff\xfe\n"));

    SSHProfile profile = profileFor(AuthenticationMethod::privateKey, QStringLiteral(" carol"));
    profile.privateKeyPath = rsaKey + QStringLiteral("\n");
    const SSHClientAuthMethod method = factory.makeAuthenticationMethod(profile);
    EXPECT_EQ(method.kind(), SSHClientAuthMethod::Kind::privateKey);
    EXPECT_EQ(method.username(), QStringLiteral(" carol"));
    EXPECT_EQ(method.privateKeyPath(), rsaKey);
    EXPECT_FALSE(method.privateKeyText().isEmpty());
    EXPECT_TRUE(method.withoutSecrets().privateKeyText().isEmpty());

    struct Row {
        QString path;
        QString expectedPath;
    };
    const QList<Row> unreadable = {
        {QStringLiteral("~/.ssh/id_rsa"), QStringLiteral("~/.ssh/id_rsa")},
        {QStringLiteral(" ") + folder.filePath(QStringLiteral("missing")) + QStringLiteral("\n"),
         folder.filePath(QStringLiteral("missing"))},
        {folder.path(), folder.path()},
        {notUtf8, notUtf8},
        {QStringLiteral("  "), QString()},
    };
    for (const Row &row : unreadable) {
        profile.privateKeyPath = row.path;
        const SSHClientAuthError error =
            errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(profile); });
        EXPECT_EQ(error.errorCase(), SSHClientAuthError::Case::privateKeyNotReadable) << row.path.toStdString();
        EXPECT_EQ(error.path(), row.expectedPath);
    }

    // The parser's own error, not the factory's: another type, an encrypted key, the PEM format.
    for (const QString &path : {sshd.clientKeyEd25519, sshd.clientKeyRsaEncrypted, sshd.clientKeyRsa}) {
        profile.privateKeyPath = path;
        const SSHClientError error = errorOf<SSHClientError>([&] { factory.makeAuthenticationMethod(profile); });
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::privateKeyInvalid) << path.toStdString();
        EXPECT_EQ(error.subject(), path);
    }
}

TEST(SSHClientAuthFactory, DefaultServiceLogsInWithTheKeyringPasswordAndTheKeyFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const KnownHostsService knownHosts;
    knownHosts.ensureOpenSSHStoreExists();
    writeKnownHosts(sshd, knownHosts.openSSHStoreURL());
    const auto keychain = std::make_shared<KeychainService>();

    SFTPService service(SFTPService::defaultDependencies(keychain));
    SSHProfile password = profileFor(AuthenticationMethod::password, sshd.passwordUser);
    password.port = sshd.port;
    keychain->setSecret(sshd.password, KeychainService::passwordAccount(password.id));
    EXPECT_EQ(runTask(service.connect(password)), sshd.passwordUserHome);

    SSHProfile key = profileFor(AuthenticationMethod::privateKey, sshd.keyUser);
    key.port = sshd.port;
    key.privateKeyPath = openSSHFormatRSAKey(sshd, folder);
    key.sftpStartDirectory = QStringLiteral("/tmp");
    EXPECT_EQ(runTask(service.connect(key)), QStringLiteral("/tmp"));
    service.disconnect();

    // The factory's errors arrive mapped, the parser's unchanged, network failures classified.
    SSHProfile noPassword = profileFor(AuthenticationMethod::password, sshd.passwordUser);
    noPassword.port = sshd.port;
    EXPECT_EQ(failureOf<SFTPServiceError>(service.connect(noPassword)).errorCase(),
              SFTPServiceError::Case::missingPassword);
    SSHProfile unreadableKey = key;
    unreadableKey.privateKeyPath = QStringLiteral("~/id_rsa");
    EXPECT_EQ(failureOf<SFTPServiceError>(service.connect(unreadableKey)).debugDescription(),
              QStringLiteral("privateKeyNotReadable(\"~/id_rsa\")"));
    SSHProfile passphrase = key;
    passphrase.authenticationMethod = AuthenticationMethod::privateKeyWithPassphrase;
    EXPECT_EQ(failureOf<SFTPServiceError>(service.connect(passphrase)).errorDescription(),
              QStringLiteral("Verschlüsselte Private Keys werden in SFTP aktuell noch nicht geöffnet. Nutze vorerst "
                             "einen unverschlüsselten RSA-Key oder Passwort-Login."));
    SSHProfile ed25519 = key;
    ed25519.privateKeyPath = sshd.clientKeyEd25519;
    failureOf<SSHClientError>(service.connect(ed25519));

    SSHProfile wrongPassword = password;
    keychain->setSecret(QStringLiteral("falsch"), KeychainService::passwordAccount(password.id));
    EXPECT_EQ(failureOf<ConnectionError>(service.connect(wrongPassword)).kind(),
              ConnectionError::Case::authenticationFailed);
    SSHProfile refused = password;
    refused.port = refusingPort();
    EXPECT_EQ(failureOf<ConnectionError>(service.connect(refused)).kind(), ConnectionError::Case::refused);

    SSHProfile hostList = password;
    hostList.host = QStringLiteral("127.0.0.1,*");
    EXPECT_EQ(failureOf<HostKeyVerificationError>(service.connect(hostList)).kind(),
              HostKeyVerificationError::Case::invalidHost);

    // A key the mirror does not hold is refused with the host-key text before any login.
    writeFile(knownHosts.openSSHStoreURL(), QByteArray());
    keychain->setSecret(sshd.password, KeychainService::passwordAccount(password.id));
    EXPECT_EQ(failureOf<ConnectionError>(service.connect(password)).errorDescription(),
              QStringLiteral("Der Host-Key muss zuerst akzeptiert werden."));
    EXPECT_FALSE(service.sftpClient());
}
