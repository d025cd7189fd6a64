#include "Korvane/Profiles/SSHClientAuthFactory.h"

#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "support/LogCapture.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace SshTestPeers;
using Case = SSHClientAuthError::Case;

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

// A copy of the key file `source` (unencrypted, or encrypted with `oldPassphrase`) as ssh-keygen rewrites it:
// in `format` ("PEM", "PKCS8", or empty for OpenSSH's own format), encrypted with `passphrase` unless it is empty.
QString rewrittenKey(const QString &source, const QTemporaryDir &folder, const QString &name, const QString &format,
                     const QString &passphrase = {}, const QString &oldPassphrase = {})
{
    const QString path = folder.filePath(name);
    QFile::remove(path);
    if (!QFile::copy(source, path))
        throw std::runtime_error("cannot copy " + source.toStdString());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QStringList arguments = {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), oldPassphrase,
                             QStringLiteral("-N"), passphrase,           QStringLiteral("-f"), path};
    if (!format.isEmpty())
        arguments << QStringLiteral("-m") << format;
    runTool(QStringLiteral("/usr/bin/ssh-keygen"), arguments);
    return path;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SSHClientAuthFactory, ErrorTexts)
{
    const QList<std::pair<SSHClientAuthError, QString>> texts = {
        {SSHClientAuthError(Case::privateKeyNotReadable, QStringLiteral("/k")),
         QStringLiteral("Der Private Key konnte nicht gelesen werden: /k")},
        {SSHClientAuthError(Case::missingPassword),
         QStringLiteral("Für dieses Profil ist kein Passwort im Schlüsselbund gespeichert.")},
        {SSHClientAuthError(Case::privateKeyUnusable, QStringLiteral("/k")),
         QStringLiteral("Die Datei enthält keinen verwendbaren Private Key: /k")},
        {SSHClientAuthError(Case::privateKeyEncrypted, QStringLiteral("/k")),
         QStringLiteral("Der Private Key ist mit einer Passphrase verschlüsselt, das Profil sieht aber keine vor. "
                        "Wähle „Private Key + Passphrase“: /k")},
        {SSHClientAuthError(Case::missingPassphrase, QStringLiteral("/k")),
         QStringLiteral("Für dieses Profil ist keine Passphrase des Private Keys im Schlüsselbund gespeichert.")},
        {SSHClientAuthError(Case::wrongPassphrase, QStringLiteral("/k")),
         QStringLiteral("Die gespeicherte Passphrase entschlüsselt den Private Key nicht: /k")},
    };
    for (const auto &[error, text] : texts) {
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_FALSE(text.contains(QStringLiteral("geöffnet")));
    }
    EXPECT_EQ(SSHClientAuthError(Case::privateKeyNotReadable, QStringLiteral("/k")).debugDescription(),
              QStringLiteral("privateKeyNotReadable(\"/k\")"));
    EXPECT_EQ(SSHClientAuthError(Case::missingPassphrase, QStringLiteral("/k")).debugDescription(),
              QStringLiteral("missingPassphrase"));

    // The path is the user's own text: a word in it that the error mapping looks for changes nothing.
    const SSHClientAuthError named(Case::privateKeyNotReadable, QStringLiteral("/keys/not found/connection refused"));
    EXPECT_EQ(userFacingMessage(named), named.errorDescription());
}

TEST(SSHClientAuthFactory, PasswordsComeFromTheKeyring)
{
    const auto keychain = std::make_shared<KeychainService>();
    const SSHClientAuthFactory factory(keychain);

    const SSHProfile noItem = profileFor(AuthenticationMethod::password);
    EXPECT_EQ(errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(noItem); }).errorCase(),
              Case::missingPassword);

    const SSHProfile emptyItem = profileFor(AuthenticationMethod::password);
    keychain->setSecret(QString(), KeychainService::passwordAccount(emptyItem.id));
    EXPECT_EQ(errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(emptyItem); }).errorCase(),
              Case::missingPassword);

    const SSHProfile stored = profileFor(AuthenticationMethod::password, QStringLiteral("  bob "));
    keychain->setSecret(QStringLiteral("geheim wort"), KeychainService::passwordAccount(stored.id));
    EXPECT_EQ(factory.makeAuthenticationMethod(stored),
              SSHClientAuthMethod::password(QStringLiteral("  bob "), QStringLiteral("geheim wort")));
}

// Every key type and format that the terminal's ssh takes, through the factory and a login at the private sshd,
// and each key that cannot log in with its German text.
TEST(SSHClientAuthFactory, KeysOfEveryTypeAndFormatLogInOrFailWithTheirText)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString knownHosts = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    const auto keychain = std::make_shared<KeychainService>();
    const SSHClientAuthFactory factory(keychain);
    const QString passphrase = sshd.clientKeyPassphrase;

    const QString ed25519Encrypted =
        rewrittenKey(sshd.clientKeyEd25519, folder, QStringLiteral("ed25519_encrypted"), {}, passphrase);
    const QString publicKey = sshd.clientKeyEd25519 + QStringLiteral(".pub");
    const QString garbage = folder.filePath(QStringLiteral("garbage"));
    writeFile(garbage, QByteArray("\x8f\x02 kein Schlüssel \xff\xfe\x00\x01", 20));
    const QString notUtf8 = folder.filePath(QStringLiteral("not_utf8"));
    writeFile(notUtf8,
              QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\n\xff\xfe\n-----END OPENSSH PRIVATE KEY-----\n"));
    const QString empty = folder.filePath(QStringLiteral("empty"));
    writeFile(empty, QByteArray());
    const QString oversized = folder.filePath(QStringLiteral("oversized"));
    writeFile(oversized, fileContent(sshd.clientKeyEd25519).leftJustified(SSHClientAuthFactory::largestKeyFile + 1));

    struct Row {
        const char *name;
        QString key;
        AuthenticationMethod method = AuthenticationMethod::privateKey;
        std::optional<QString> storedPassphrase;
        // None: the key logs in.
        std::optional<Case> failure;
    };
    using Method = AuthenticationMethod;
    const QList<Row> rows = {
        {"Ed25519", sshd.clientKeyEd25519},
        {"ECDSA P-256", sshd.clientKeyEcdsa256},
        {"ECDSA P-384 in PEM",
         rewrittenKey(sshd.clientKeyEcdsa384, folder, QStringLiteral("ecdsa384_pem"), QStringLiteral("PEM"))},
        {"ECDSA P-521 in PKCS#8",
         rewrittenKey(sshd.clientKeyEcdsa521, folder, QStringLiteral("ecdsa521"), QStringLiteral("PKCS8"))},
        {"RSA in OpenSSH's format", openSSHFormatRSAKey(sshd, folder)},
        {"RSA in PEM", sshd.clientKeyRsa},
        {"RSA in PKCS#8",
         rewrittenKey(sshd.clientKeyRsa, folder, QStringLiteral("rsa_pkcs8"), QStringLiteral("PKCS8"))},
        {"encrypted Ed25519 with its passphrase", ed25519Encrypted, Method::privateKeyWithPassphrase, passphrase},
        {"encrypted RSA in OpenSSH's format", sshd.clientKeyRsaEncrypted, Method::privateKeyWithPassphrase, passphrase},
        {"encrypted RSA in PEM",
         rewrittenKey(sshd.clientKeyRsa, folder, QStringLiteral("rsa_pem_encrypted"), QStringLiteral("PEM"),
                      passphrase),
         Method::privateKeyWithPassphrase, passphrase},
        {"encrypted RSA in PKCS#8",
         rewrittenKey(sshd.clientKeyRsa, folder, QStringLiteral("rsa_pkcs8_encrypted"), QStringLiteral("PKCS8"),
                      passphrase),
         Method::privateKeyWithPassphrase, passphrase},
        // As in the terminal, a key without passphrase logs in whatever the profile says about one.
        {"unencrypted key on a profile with passphrase", sshd.clientKeyEd25519, Method::privateKeyWithPassphrase},

        {"encrypted Ed25519 with a wrong passphrase", ed25519Encrypted, Method::privateKeyWithPassphrase,
         QStringLiteral("falsche Passphrase"), Case::wrongPassphrase},
        {"encrypted Ed25519 without a stored passphrase", ed25519Encrypted, Method::privateKeyWithPassphrase,
         std::nullopt, Case::missingPassphrase},
        {"encrypted Ed25519 with an empty stored passphrase", ed25519Encrypted, Method::privateKeyWithPassphrase,
         QString(), Case::missingPassphrase},
        {"encrypted Ed25519 on a profile without passphrase", ed25519Encrypted, Method::privateKey, passphrase,
         Case::privateKeyEncrypted},
        {"a public key", publicKey, Method::privateKey, std::nullopt, Case::privateKeyUnusable},
        {"garbage", garbage, Method::privateKey, std::nullopt, Case::privateKeyUnusable},
        {"a key block that is not UTF-8", notUtf8, Method::privateKey, std::nullopt, Case::privateKeyUnusable},
        {"an empty file", empty, Method::privateKey, std::nullopt, Case::privateKeyUnusable},
        {"a file larger than any key", oversized, Method::privateKey, std::nullopt, Case::privateKeyUnusable},
    };

    LogCapture log;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SSHProfile profile = profileFor(row.method, sshd.keyUser);
        profile.privateKeyPath = row.key + QStringLiteral(" \n");
        if (row.storedPassphrase)
            keychain->setSecret(*row.storedPassphrase, KeychainService::passphraseAccount(profile.id));

        if (row.failure) {
            const SSHClientAuthError error =
                errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(profile); });
            EXPECT_EQ(error.errorCase(), *row.failure);
            EXPECT_EQ(error.errorDescription(), SSHClientAuthError(*row.failure, row.key).errorDescription());
            continue;
        }
        SSHConnectionOptions options = passwordOptions(sshd, knownHosts);
        options.authentication = factory.makeAuthenticationMethod(profile);
        EXPECT_EQ(options.authentication.kind(), SSHClientAuthMethod::Kind::privateKey);
        EXPECT_EQ(options.authentication.username(), sshd.keyUser);
        EXPECT_EQ(options.authentication.privateKeyPath(), row.key);
        EXPECT_FALSE(options.authentication.importedKey().isNull());
        EXPECT_TRUE(options.authentication.withoutSecrets().importedKey().isNull());
        SSHSession session(options);
        EXPECT_NO_THROW(session.connect());
        EXPECT_TRUE(session.isConnected());
    }

    // The parser's finding goes to the log, with the path; no passphrase and no line of a key's text does.
    const QList<LogRecord> records = log.records();
    EXPECT_TRUE(std::any_of(records.cbegin(), records.cend(), [&](const LogRecord &record) {
        return record.message.contains(publicKey) && record.message.contains(QStringLiteral("public key line")) &&
               record.message.contains(QStringLiteral("libssh:"));
    }));
    const QList<QByteArray> keyLines = fileContent(sshd.clientKeyEd25519).split('\n');
    ASSERT_GT(keyLines.size(), 2);
    for (const LogRecord &record : records) {
        EXPECT_FALSE(record.message.contains(passphrase)) << record.message.toStdString();
        EXPECT_FALSE(record.message.contains(QStringLiteral("falsche Passphrase"))) << record.message.toStdString();
        EXPECT_FALSE(record.message.contains(QString::fromLatin1(keyLines.at(1)))) << record.message.toStdString();
    }
}

TEST(SSHClientAuthFactory, KeyFilesAreReadAnewAndOnlyRegularFilesCount)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const SSHClientAuthFactory factory(std::make_shared<KeychainService>());
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    SSHProfile profile = profileFor(AuthenticationMethod::privateKey, QStringLiteral(" carol"));
    struct Row {
        QString path;
        QString expectedPath;
    };
    const QList<Row> unreadable = {
        // No tilde expansion: the path is taken as written.
        {QStringLiteral("~/.ssh/id_ed25519"), QStringLiteral("~/.ssh/id_ed25519")},
        {QStringLiteral(" ") + folder.filePath(QStringLiteral("missing")) + QStringLiteral("\n"),
         folder.filePath(QStringLiteral("missing"))},
        {folder.path(), folder.path()},
        // A pipe would hold the read up for as long as nobody writes to it.
        {fifo, fifo},
        {QStringLiteral("  "), QString()},
    };
    for (const Row &row : unreadable) {
        profile.privateKeyPath = row.path;
        const SSHClientAuthError error =
            errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(profile); });
        EXPECT_EQ(error.errorCase(), Case::privateKeyNotReadable) << row.path.toStdString();
        EXPECT_EQ(error.path(), row.expectedPath);
    }

    // Nothing is cached: the same profile after the file changed gets what the file now holds. The user name
    // is passed with its blanks.
    const QString key = folder.filePath(QStringLiteral("key"));
    writeFile(key, fileContent(sshd.clientKeyEd25519));
    profile.privateKeyPath = key;
    const SSHClientAuthMethod method = factory.makeAuthenticationMethod(profile);
    EXPECT_EQ(method.username(), QStringLiteral(" carol"));
    EXPECT_EQ(method.importedKey().typeName(), QStringLiteral("ssh-ed25519"));
    writeFile(key, QByteArray("kein Schlüssel mehr"));
    EXPECT_EQ(errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(profile); }).errorCase(),
              Case::privateKeyUnusable);
    QFile::remove(key);
    EXPECT_EQ(errorOf<SSHClientAuthError>([&] { factory.makeAuthenticationMethod(profile); }).errorCase(),
              Case::privateKeyNotReadable);
}
