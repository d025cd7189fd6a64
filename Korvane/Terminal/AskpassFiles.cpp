/*
 * Writes a secret file and a bash askpass script per account into a directory kept private to the
 * current user, and removes old or all such files. write first purges stale entries, checks the
 * directory, writes the secret with mode 0600 and then the script with mode 0700. The script
 * prints the file named by an environment variable when that is usable, else the secret path
 * embedded in its text and quoted for the shell.
 */
#include "Korvane/Terminal/AskpassFiles.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Profiles/AtomicFile.h"
#include "Korvane/Profiles/SystemError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *passphraseSuffix = ".passphrase";
// OpenSSH's prompt when it needs the passphrase of a private key (sshkey_load_private / ssh-add).
constexpr const char *keyPassphrasePrompt = "Enter passphrase for key ";

// Escapes a text for use inside double quotes of a shell script.
QString doubleQuoted(const QString &text)
{
    // Backslash, double quote, dollar and backtick, the characters bash still interprets inside
    // double quotes, each get a backslash before them; for a"b$c the result is "a\"b\$c".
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
    // lstat does not follow a symlink, so a link in place of the folder fails the directory test
    // instead of being judged by its target.
    if (::lstat(encoded.constData(), &info) != 0)
        throw SystemError::fromErrno(QStringLiteral("lstat ") + path);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw SystemError(EPERM, QStringLiteral("use the askpass folder ") + path);
    // Only the permission bits are compared: a folder with mode 0755 is reset to 0700, one already
    // at 0700 is left as it is.
    if ((info.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        throw SystemError::fromErrno(QStringLiteral("chmod ") + path);
}

} // namespace

QString AskpassFiles::directory()
{
    return AppPaths::askpassDirectory();
}

QString AskpassFiles::baseName(const QString &account)
{
    QString base = account;
    // Slashes become underscores so the account yields a single file name inside the folder, e.g.
    // a/b gives a_b.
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
    // The environment variable, when set and readable, wins over the path written into the script.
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
        // The UTF-8 copy of the secret is zeroed both when writing fails and when it succeeds.
        secretBytes.fill('\0');
        throw;
    }
    secretBytes.fill('\0');
    // An account name ending in .passphrase gets the script that answers only the key's passphrase
    // prompt.
    AtomicFile::write(paths.scriptPath, scriptText(paths.secretPath, account.endsWith(QLatin1String(passphraseSuffix))),
                      0700);
    return paths;
}

void AskpassFiles::purgeStale(int ageSeconds, const QDateTime &now)
{
    const QString folder = directory();
    if (!QFileInfo(folder).isDir())
        return;
    // With the <= test an entry modified exactly ageSeconds before now is removed; entries with an
    // invalid modification time are kept, and hidden entries are not listed at all.
    const QDateTime cutOff = now.addSecs(-ageSeconds);
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QDateTime modified = entry.fileTime(QFileDevice::FileModificationTime);
        if (modified.isValid() && modified <= cutOff)
            QFile::remove(entry.absoluteFilePath());
    }
}

void AskpassFiles::purgeAll()
{
    const QString folder = directory();
    if (!QFileInfo(folder).isDir())
        return;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // Real subdirectories are removed with their contents; a symlink, even one to a directory,
        // is removed itself and its target is left alone.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}
