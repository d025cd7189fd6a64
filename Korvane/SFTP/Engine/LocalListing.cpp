/*
 * Lists a local folder by reading names from a DIR stream and looking at each one with fstatat,
 * relative to the stream's descriptor and without following links. Each status becomes a FileItem,
 * and the list is sorted for display. localPermissions gives the same three-digit text for a
 * single path through lstat.
 */
#include "Korvane/SFTP/Engine/LocalListing.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Engine/LocalFileError.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"

#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

// Keeps only the nine access bits, so a mode of 0104755 gives "755" and the setuid, setgid and
// sticky bits are dropped.
QString permissionsText(mode_t mode)
{
    return QString::asprintf("%03o", static_cast<unsigned>(mode & 0777));
}

FileItem itemFromStatus(const QString &name, const QString &path, const struct stat &status)
{
    FileItem item;
    item.name = name;
    item.path = path;
    if (S_ISLNK(status.st_mode))
        item.kind = FileItemKind::symbolicLink;
    else if (S_ISDIR(status.st_mode))
        item.kind = FileItemKind::directory;
    else
        item.kind = FileItemKind::file;
    // Directories, devices, pipes and sockets have no content size of their own.
    if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))
        item.size = status.st_size;
    // Seconds and nanoseconds become milliseconds: 12 s and 345678901 ns give 12345 ms.
    item.modifiedAt =
        QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000);
    item.permissions = permissionsText(status.st_mode);
    return item;
}

} // namespace

QList<FileItem> listLocalDirectory(const QString &directory)
{
    std::unique_ptr<DIR, DirectoryCloser> handle(::opendir(FileNameBytes::encode(directory).constData()));
    if (!handle)
        throw LocalFileError(LocalFileError::Case::readDirectoryFailed, directory, errno);
    // Adds a slash only when one is missing, so "/" gives "/name" rather than "//name".
    const QString prefix = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');

    QList<FileItem> items;
    for (;;) {
        errno = 0;
        const struct dirent *entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0)
                throw LocalFileError(LocalFileError::Case::readDirectoryFailed, directory, errno);
            break;
        }
        const QByteArray encodedName(entry->d_name);
        if (encodedName == "." || encodedName == "..")
            continue;
        const QString name = FileNameBytes::decode(encodedName);
        // A test hook can change the entry here, between reading its name and its details, for
        // example by removing it to reach the ENOENT case below.
        LocalRaceHook::reach(LocalRaceHook::Point::listedEntryRead, prefix + name);
        struct stat status {};
        // AT_SYMLINK_NOFOLLOW describes a link itself, never its target.
        if (::fstatat(::dirfd(handle.get()), encodedName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Removed since the folder was read: it is no entry any more.
            if (errno == ENOENT)
                continue;
            throw LocalFileError(LocalFileError::Case::readAttributesFailed, prefix + name, errno);
        }
        items.append(itemFromStatus(name, prefix + name, status));
    }
    sortForDisplay(items);
    return items;
}

QString localPermissions(const QString &path)
{
    struct stat status {};
    // Any lstat failure, a missing path included, gives "---" instead of throwing.
    if (::lstat(FileNameBytes::encode(path).constData(), &status) != 0)
        return QStringLiteral("---");
    return permissionsText(status.st_mode);
}
