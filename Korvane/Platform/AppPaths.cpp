/*
 * Resolves Korvane's folders and tool paths from environment variables, falling back to XDG
 * locations and fixed defaults. Each value is path-cleaned, and an empty one counts as unset.
 */
#include "Korvane/Platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString environmentPath(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString() : QDir::cleanPath(value);
}

QString xdgPath(const char *name, const char *fallbackBelowHome)
{
    QString value = environmentPath(name);
    // The XDG rules ignore relative paths.
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        value = QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackBelowHome);
    return value;
}

} // namespace

namespace AppPaths {

QString dataDirectory()
{
    if (const QString overridden = environmentPath("KORVANE_DATA_DIR"); !overridden.isEmpty())
        return overridden;
    return xdgPath("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Korvane");
}

QString askpassDirectory()
{
    if (const QString overridden = environmentPath("KORVANE_ASKPASS_DIR"); !overridden.isEmpty())
        return overridden;
    const QString runtime = environmentPath("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is absolute and private to the user. Otherwise the
    // askpass folder goes below the cache folder.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateDirectory(runtime))
        return runtime + QStringLiteral("/Korvane/askpass");
    return xdgPath("XDG_CACHE_HOME", ".cache") + QStringLiteral("/Korvane/askpass");
}

QString sshExecutable()
{
    const QString overridden = environmentPath("KORVANE_SSH");
    return overridden.isEmpty() ? QStringLiteral("/usr/bin/ssh") : overridden;
}

QString sshKeyscanExecutable()
{
    const QString overridden = environmentPath("KORVANE_SSH_KEYSCAN");
    return overridden.isEmpty() ? QStringLiteral("/usr/bin/ssh-keyscan") : overridden;
}

bool isPrivateDirectory(const QString &path)
{
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // The mask 077 covers every group and other permission bit, and all of them must be clear.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace AppPaths
