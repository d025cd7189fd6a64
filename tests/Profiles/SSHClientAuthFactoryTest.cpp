#include "Korvane/Profiles/SSHClientAuthFactory.h"

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QFile>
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

template<typename Error, typename Operation> Error errorOf(Operation operation)
{
    try {
        operation();
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("the expected error was not thrown");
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
