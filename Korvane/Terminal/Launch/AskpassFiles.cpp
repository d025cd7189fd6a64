#include "Korvane/Terminal/Launch/AskpassFiles.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SecretWipe.h"
#include "Korvane/Profiles/AtomicFile.h"
#include "Korvane/Profiles/SystemError.h"

#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *passphraseSuffix = ".passphrase";
// OpenSSH's prompt when it needs the passphrase of a private key (sshkey_load_private / ssh-add).
constexpr const char *keyPassphrasePrompt = "Enter passphrase for key ";

// Escapes a text for use inside double quotes of a shell script.
QString doubleQuoted(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

void ensurePrivateDirectory(const QString &path)
{
    AtomicFile::createDirectories(path);
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(encoded.constData(), &info) != 0)
        throw SystemError::fromErrno(QStringLiteral("lstat ") + path);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw SystemError(EPERM, QStringLiteral("use the askpass folder ") + path);
    if ((info.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        throw SystemError::fromErrno(QStringLiteral("chmod ") + path);
}

// Removes the regular files and links of the askpass folder that `shouldRemove` picks. The folder may come from the
// environment or be replaced by a link: only a real folder of our own is touched, and nothing inside it is followed
// or entered, so a link can never lead the purge into the user's files.
void purgeEntries(const std::function<bool(const QString &name, const struct stat &info)> &shouldRemove)
{
    const QString folder = AskpassFiles::directory();
    const QByteArray encodedFolder = QFile::encodeName(folder);
    struct stat folderInfo {};
    if (::lstat(encodedFolder.constData(), &folderInfo) != 0)
        return;
    if (!S_ISDIR(folderInfo.st_mode) || folderInfo.st_uid != ::geteuid()) {
        Logger::security().error(QStringLiteral("Askpass purge skipped: ") + folder +
                                 QStringLiteral(" is not a folder of this user"));
        return;
    }
    FileDescriptor folderOwner(::open(encodedFolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folderOwner.isOpen())
        return;
    DIR *listing = ::fdopendir(folderOwner.get());
    if (!listing)
        return;
    // The listing owns the descriptor from here on and closes it with closedir().
    const int folderFd = folderOwner.release();
    // The folder opened must be the one checked, not a link put in its place in between.
    struct stat openedInfo {};
    if (::fstat(folderFd, &openedInfo) != 0 || openedInfo.st_dev != folderInfo.st_dev ||
        openedInfo.st_ino != folderInfo.st_ino) {
        ::closedir(listing);
        return;
    }
    while (const struct dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            continue;
        if (shouldRemove(QFile::decodeName(name), info))
            ::unlinkat(folderFd, name.constData(), 0);
    }
    ::closedir(listing);
}

} // namespace

QString AskpassFiles::directory()
{
    return AppPaths::askpassDirectory();
}

QString AskpassFiles::baseName(const QString &account)
{
    QString base = account;
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    return base;
}

QByteArray AskpassFiles::scriptText(const QString &secretPath, bool isPassphrase)
{
    QStringList lines = {QStringLiteral("#!/bin/bash"), QStringLiteral("# Korvane askpass helper")};
    if (isPassphrase) {
        // Answer only the key's passphrase prompt: when the server refuses the key, ssh falls back to password
        // prompts, and the passphrase must never be sent to the server as a password.
        lines << QStringLiteral("case \"$1\" in \"%1\"*) ;; *) exit 1 ;; esac").arg(QLatin1String(keyPassphrasePrompt));
    }
    lines << QStringLiteral("if [ -n \"$KORVANE_SECRET_FILE\" ] && [ -r \"$KORVANE_SECRET_FILE\" ]; then")
          << QStringLiteral("  cat \"$KORVANE_SECRET_FILE\"") << QStringLiteral("else")
          << QStringLiteral("  cat ") + doubleQuoted(secretPath) << QStringLiteral("fi");
    return lines.join(QLatin1Char('\n')).toUtf8();
}

AskpassFiles::Paths AskpassFiles::write(const QString &secret, const QString &account, const QDateTime &now)
{
    purgeStale(staleAgeSeconds, now);
    const QString folder = directory();
    ensurePrivateDirectory(folder);
    const QString base = folder + QLatin1Char('/') + baseName(account);
    Paths paths{base + QStringLiteral(".sh"), base + QStringLiteral(".secret")};

    QByteArray secretBytes = secret.toUtf8();
    try {
        AtomicFile::write(paths.secretPath, secretBytes, 0600);
    } catch (...) {
        wipeSecret(secretBytes);
        throw;
    }
    wipeSecret(secretBytes);
    AtomicFile::write(paths.scriptPath, scriptText(paths.secretPath, account.endsWith(QLatin1String(passphraseSuffix))),
                      0700);
    return paths;
}

void AskpassFiles::purgeStale(int ageSeconds, const QDateTime &now)
{
    const qint64 cutOffMs = now.toMSecsSinceEpoch() - qint64(ageSeconds) * 1000;
    purgeEntries([cutOffMs](const QString &name, const struct stat &info) {
        const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        return !name.startsWith(QLatin1Char('.')) && modifiedMs <= cutOffMs;
    });
}

void AskpassFiles::purgeAll()
{
    purgeEntries([](const QString &, const struct stat &) { return true; });
}
