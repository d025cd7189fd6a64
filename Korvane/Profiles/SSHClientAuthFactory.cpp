#include "Korvane/Profiles/SSHClientAuthFactory.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHPrivateKey.h"
#include "Korvane/Platform/SecretWipe.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/SSHClientAuthError.h"

#include <QFile>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

[[noreturn]] void fail(SSHClientAuthError::Case errorCase, const QString &path, const QString &detail)
{
    Logger::ssh().error(QStringLiteral("private key \"") + path + QStringLiteral("\" not used: ") + detail);
    throw SSHClientAuthError(errorCase, path);
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The whole key file. Opened once and checked on the open descriptor: a regular file (a folder, a pipe or a device
// is no key file; O_NONBLOCK keeps a pipe from holding the open up) of at most largestKeyFile bytes.
QByteArray readKeyFile(const QString &path)
{
    using Case = SSHClientAuthError::Case;
    if (path.isEmpty())
        fail(Case::privateKeyNotReadable, path, QStringLiteral("no key file is set"));
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.isOpen())
        fail(Case::privateKeyNotReadable, path, QStringLiteral("open: ") + systemErrorText(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail(Case::privateKeyNotReadable, path, QStringLiteral("fstat: ") + systemErrorText(errno));
    if (!S_ISREG(info.st_mode))
        fail(Case::privateKeyNotReadable, path, QStringLiteral("not a regular file"));
    if (info.st_size > SSHClientAuthFactory::largestKeyFile)
        fail(Case::privateKeyUnusable, path,
             QString::number(info.st_size) + QStringLiteral(" bytes, larger than any key file"));
    // One byte more than the size, so that a file that grew since shows as such instead of being cut.
    QByteArray text(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    const ssize_t count = DescriptorIO::readFull(file.get(), text.data(), size_t(text.size()));
    if (count < 0) {
        const int error = errno;
        wipeSecret(text);
        fail(Case::privateKeyNotReadable, path, QStringLiteral("read: ") + systemErrorText(error));
    }
    if (count > info.st_size) {
        wipeSecret(text);
        fail(Case::privateKeyNotReadable, path, QStringLiteral("the file changed while it was read"));
    }
    text.resize(qsizetype(count));
    return text;
}

} // namespace

SSHClientAuthFactory::SSHClientAuthFactory(std::shared_ptr<const KeychainService> keychainService)
    : m_keychainService(std::move(keychainService))
{}

SSHClientAuthMethod SSHClientAuthFactory::makeAuthenticationMethod(const SSHProfile &profile) const
{
    switch (profile.authenticationMethod) {
    case AuthenticationMethod::password: {
        std::optional<QString> secret = m_keychainService->secret(KeychainService::passwordAccount(profile.id));
        if (!secret || secret->isEmpty())
            throw SSHClientAuthError(SSHClientAuthError::Case::missingPassword);
        return SSHClientAuthMethod::password(profile.username, std::move(*secret));
    }
    case AuthenticationMethod::privateKey:
    case AuthenticationMethod::privateKeyWithPassphrase:
        return keyLogin(profile);
    }
    Q_UNREACHABLE();
}

SSHClientAuthMethod SSHClientAuthFactory::keyLogin(const SSHProfile &profile) const
{
    using Case = SSHClientAuthError::Case;
    using Outcome = SSHPrivateKey::Outcome;
    // No tilde expansion and no other change: the path is taken as the user wrote it.
    const QString path = profile.privateKeyPath.trimmed();
    QByteArray text = readKeyFile(path);
    const auto wipeText = qScopeGuard([&text] { wipeSecret(text); });

    SSHPrivateKey::Import import = SSHPrivateKey::fromText(text);
    if (import.outcome == Outcome::needsPassphrase) {
        // A key without passphrase logs in on either method, as it does in the terminal; the keyring is read only
        // for a key that needs it.
        if (profile.authenticationMethod != AuthenticationMethod::privateKeyWithPassphrase)
            fail(Case::privateKeyEncrypted, path, QStringLiteral("the key is encrypted"));
        std::optional<QString> secret = m_keychainService->secret(KeychainService::passphraseAccount(profile.id));
        if (!secret || secret->isEmpty())
            fail(Case::missingPassphrase, path, QStringLiteral("the keyring holds no passphrase for the profile"));
        QByteArray passphrase = secret->toUtf8();
        wipeSecret(*secret);
        import = SSHPrivateKey::fromText(text, passphrase);
        wipeSecret(passphrase);
    }
    switch (import.outcome) {
    case Outcome::imported:
        Logger::ssh().info(QStringLiteral("private key \"") + path + QStringLiteral("\" read: ") +
                           import.key.typeName());
        return SSHClientAuthMethod::importedPrivateKey(profile.username, path, import.key);
    case Outcome::wrongPassphrase:
        fail(Case::wrongPassphrase, path, import.detail);
    case Outcome::needsPassphrase:
    case Outcome::unusable:
        break;
    }
    fail(Case::privateKeyUnusable, path, import.detail);
}
