#include "Korvane/SFTP/Engine/DirectoryTransfer.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace {

struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

bool isPlainComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void walkLocal(const QByteArray &directory, const QString &relative, LocalTreeWalk &walk)
{
    std::unique_ptr<DIR, DirectoryCloser> handle(::opendir(directory.constData()));
    if (!handle)
        return;
    for (;;) {
        const dirent *entry = ::readdir(handle.get());
        if (!entry)
            return;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString relativePath =
            relative.isEmpty() ? QFile::decodeName(name) : relative + QLatin1Char('/') + QFile::decodeName(name);
        struct stat status {};
        if (::fstatat(::dirfd(handle.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ++walk.skipped;
        } else if (S_ISLNK(status.st_mode)) {
            ++walk.skipped;
        } else if (S_ISDIR(status.st_mode)) {
            walk.directories.insert(relativePath);
            walkLocal(directory + '/' + name, relativePath, walk);
        } else if (!S_ISREG(status.st_mode)) {
            ++walk.skipped;
        } else {
            walk.files.append(LocalTreeFile{relativePath, qint64(status.st_size)});
        }
    }
}

void requireSession(SSHJobContext &context)
{
    if (!context.session().isSftpOpen())
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
}

void makeLocalDirectories(const QString &path)
{
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw SystemError(QFileInfo::exists(path) ? EEXIST : EACCES, QStringLiteral("create the folder ") + path);
}

QString parentOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

} // namespace

QStringList sortPathsByLength(QStringList paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString &left, const QString &right) { return left.size() < right.size(); });
    return paths;
}

LocalTreeWalk enumerateLocalTree(const QString &root)
{
    LocalTreeWalk walk;
    walkLocal(QFile::encodeName(QDir::cleanPath(root)), QString(), walk);
    return walk;
}

QList<std::pair<QString, QString>> addRemoteListing(RemoteTreeWalk &walk, const QString &relativeDirectory,
                                                    const QList<FileItem> &listing)
{
    QList<std::pair<QString, QString>> next;
    for (const FileItem &entry : listing) {
        if (!isPlainComponent(entry.name)) {
            ++walk.skipped;
            Logger::sftp().error(
                QStringLiteral("remote tree walk: skipped an entry with the unusable name \"%1\" in %2")
                    .arg(QString(entry.name).replace(QChar(0), QStringLiteral("\\0")), relativeDirectory));
            continue;
        }
        const QString relativePath =
            relativeDirectory.isEmpty() ? entry.name : relativeDirectory + QLatin1Char('/') + entry.name;
        switch (entry.kind) {
        case FileItemKind::directory:
            walk.directories.append(relativePath);
            next.append({entry.path, relativePath});
            break;
        case FileItemKind::file:
            walk.files.append(RemoteTreeFile{relativePath, entry.size});
            break;
        case FileItemKind::symbolicLink:
        case FileItemKind::unknown:
            ++walk.skipped;
            break;
        }
    }
    return next;
}

std::optional<QString> localPathUnder(const QString &root, const QString &relativePath)
{
    const QStringList components = relativePath.split(QLatin1Char('/'));
    if (!std::all_of(components.begin(), components.end(), isPlainComponent))
        return std::nullopt;
    const QString cleanRoot = QDir::cleanPath(root);
    const QString path = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relativePath);
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return std::nullopt;
    return path;
}

RemoteTreeWalk collectRemoteTree(SSHJobContext &context, const QString &root, const QDateTime &now)
{
    RemoteTreeWalk walk;
    std::deque<std::pair<QString, QString>> queue{{root, QString()}};
    while (!queue.empty()) {
        const auto [path, relative] = queue.front();
        queue.pop_front();
        for (auto &next : addRemoteListing(walk, relative, readRemoteDirectory(context, path, now)))
            queue.push_back(std::move(next));
    }
    return walk;
}

DirectoryTransferResult uploadDirectoryTree(SSHJobContext &context, const QString &localDirectory,
                                            const QString &remoteDirectory, const DirectoryProgress &reportProgress)
{
    const DirectoryProgress progress = reportProgress ? reportProgress : [](const DirectoryTransferProgress &) {};
    const QString localRoot = QDir::cleanPath(localDirectory);
    const LocalTreeWalk walk = enumerateLocalTree(localRoot);
    requireSession(context);
    const QString remoteRoot = joinRemotePath(remoteDirectory, QFileInfo(localRoot).fileName());
    ensureRemoteDirectoryAt(context, remoteRoot);
    for (const QString &relative : sortPathsByLength(QStringList(walk.directories.begin(), walk.directories.end())))
        ensureRemoteDirectoryAt(context, remoteRoot + QLatin1Char('/') + relative);

    const int count = int(walk.files.size());
    for (int i = 0; i < count; ++i) {
        const LocalTreeFile &file = walk.files.at(i);
        progress({file.relativePath, i + 1, count, 0.0});
        requireSession(context);
        const QString parent = parentOf(file.relativePath);
        const QString remoteParent = parent.isEmpty() ? remoteRoot : remoteRoot + QLatin1Char('/') + parent;
        const QString remotePath = joinRemotePath(remoteParent, QFileInfo(file.relativePath).fileName());
        uploadFile(context, localRoot + QLatin1Char('/') + file.relativePath, remotePath, [&](double fraction) {
            progress({file.relativePath, i + 1, count, fraction});
        });
    }
    return {count, int(walk.directories.size()) + 1, walk.skipped};
}

DirectoryTransferResult downloadDirectoryTree(SSHJobContext &context, const FileItem &item,
                                              const QString &localDirectory, const DirectoryProgress &reportProgress,
                                              const QDateTime &now)
{
    const DirectoryProgress progress = reportProgress ? reportProgress : [](const DirectoryTransferProgress &) {};
    if (item.kind != FileItemKind::directory)
        throw SystemError(ENOTDIR, QStringLiteral("download the folder ") + item.path);
    const std::optional<QString> localRoot = localPathUnder(localDirectory, item.name);
    if (!localRoot)
        throw SystemError(EINVAL, QStringLiteral("download into a folder named \"%1\"").arg(item.name));
    RemoteTreeWalk walk = collectRemoteTree(context, item.path, now);

    makeLocalDirectories(*localRoot);
    for (const QString &relative : sortPathsByLength(walk.directories)) {
        // Every name passed the walk's check; this guards the joined path as a whole.
        const std::optional<QString> path = localPathUnder(*localRoot, relative);
        if (!path) {
            ++walk.skipped;
            continue;
        }
        makeLocalDirectories(*path);
    }

    const int count = int(walk.files.size());
    int transferred = 0;
    for (int i = 0; i < count; ++i) {
        const RemoteTreeFile &file = walk.files.at(i);
        progress({file.relativePath, i + 1, count, 0.0});
        const std::optional<QString> destination = localPathUnder(*localRoot, file.relativePath);
        if (!destination) {
            ++walk.skipped;
            continue;
        }
        requireSession(context);
        downloadFile(context, joinRemotePath(item.path, file.relativePath), file.size, *destination,
                     [&](double fraction) {
                         progress({file.relativePath, i + 1, count, fraction});
                     });
        ++transferred;
    }
    return {transferred, int(walk.directories.size()) + 1, walk.skipped};
}
