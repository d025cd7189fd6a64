#include "Korvane/SFTP/Engine/LocalMove.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool isFolder(const QByteArray &path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const QByteArray &path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

} // namespace

void moveLocalItem(const QString &source, const QString &destination)
{
    const QByteArray from = FileNameBytes::encode(source);
    const QByteArray to = FileNameBytes::encode(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EXDEV)
        throw SystemError::fromErrno(QStringLiteral("move ") + source + QStringLiteral(" to ") + destination);
    // Another file system: the source goes only once its copy is complete, and a copy that failed goes again (the
    // destination was free: the copy refuses an existing one).
    try {
        copyLocalItem(source, destination);
    } catch (const SystemError &error) {
        if (error.code() != EEXIST && exists(to)) {
            try {
                removeLocalItem(destination);
            } catch (...) {
            }
        }
        throw;
    }
    removeLocalItem(source);
}

void replaceLocalItem(const QString &staged, const QString &destination)
{
    const QByteArray from = FileNameBytes::encode(staged);
    const QByteArray to = FileNameBytes::encode(destination);
    if (exists(to) && (isFolder(from) || isFolder(to)))
        removeLocalItem(destination);
    if (::rename(from.constData(), to.constData()) != 0)
        throw SystemError::fromErrno(QStringLiteral("move ") + staged + QStringLiteral(" to ") + destination);
}

QString temporaryLocalPath(const QString &directory)
{
    for (;;) {
        const QString name = QStringLiteral(".korvane-") +
                             QString::number(QRandomGenerator::system()->generate64(), 16) + QStringLiteral(".part");
        const QString path = appendLocalPath(directory, name);
        if (!exists(FileNameBytes::encode(path)))
            return path;
    }
}
