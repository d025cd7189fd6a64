#include "Korvane/SFTP/Engine/DirectoryTransfer.h"

#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/PlainFileName.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/LocalFolderAccess.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/OrderedTreeProgress.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Engine/TreeDownload.h"
#include "Korvane/SFTP/Engine/TreeUpload.h"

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
#include <unistd.h>
#include <utility>

namespace {

// Folders that cannot be opened as the walk saw them: gone, a link now, or another folder.
bool changedSinceLook(int error)
{
    return error == ELOOP || error == ENOTDIR || error == ENOENT || error == ESTALE;
}

void walkLocal(int folder, const QString &path, const QString &relative, LocalTreeWalk &walk)
{
    std::vector<QByteArray> names;
    try {
        names = LocalFolderAccess::entryNames(folder, path);
    } catch (const SystemError &error) {
        // What the folder holds is left out: the transfer must not read as complete.
        ++walk.skipped;
        Logger::sftp().notice(
            QStringLiteral("tree walk: skipped what %1 holds: %2").arg(path, error.debugDescription()));
        return;
    }
    for (const QByteArray &name : names) {
        const QString decoded = FileNameBytes::decode(name);
        const QString relativePath = relative.isEmpty() ? decoded : relative + QLatin1Char('/') + decoded;
        const QString entryPath = path + QLatin1Char('/') + decoded;
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ++walk.skipped;
        } else if (S_ISLNK(status.st_mode)) {
            ++walk.skipped;
        } else if (S_ISDIR(status.st_mode)) {
            FileDescriptor opened;
            try {
                LocalRaceHook::reach(LocalRaceHook::Point::folderOpen, entryPath);
                opened = LocalFolderAccess::openSeenFolder(folder, name, status, entryPath);
            } catch (const SystemError &error) {
                ++walk.skipped;
                if (changedSinceLook(error.code())) {
                    Logger::sftp().notice(
                        QStringLiteral("tree walk: skipped %1, changed while it was looked at").arg(entryPath));
                    continue;
                }
                // The folder stays part of the tree, without what it holds.
                Logger::sftp().notice(
                    QStringLiteral("tree walk: skipped what %1 holds: %2").arg(entryPath, error.debugDescription()));
            }
            walk.directories.insert(relativePath, LocalFileIdentity::of(status));
            if (opened.isOpen())
                walkLocal(opened.get(), entryPath, relativePath, walk);
        } else if (!S_ISREG(status.st_mode)) {
            ++walk.skipped;
        } else {
            walk.files.append(LocalTreeFile{relativePath, qint64(status.st_size), LocalFileIdentity::of(status)});
        }
    }
}

// The folders of one upload, each reached from the root's descriptor one component at a time, never through a link,
// and each only while it is the folder the walk found.
class UploadFolders {
public:
    UploadFolders(int root, const LocalTreeWalk &walk)
        : m_root(root)
        , m_walk(walk)
    {}

    // The descriptor of the folder at `relative` ("" for the root); -1 when it is not the walk's folder any more.
    // The last one stays open for the next call.
    int open(const QString &relative)
    {
        if (relative.isEmpty())
            return m_root;
        if (m_lastRelative && *m_lastRelative == relative)
            return m_last.get();
        m_lastRelative.reset();
        m_last.reset();
        FileDescriptor holder;
        int parent = m_root;
        QString walked;
        for (const QString &component : relative.split(QLatin1Char('/'))) {
            walked = walked.isEmpty() ? component : walked + QLatin1Char('/') + component;
            const auto expected = m_walk.directories.constFind(walked);
            if (expected == m_walk.directories.cend())
                return -1;
            FileDescriptor next(::openat(parent, FileNameBytes::encode(component).constData(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat status {};
            if (!next.isOpen() || ::fstat(next.get(), &status) != 0 || LocalFileIdentity::of(status) != *expected)
                return -1;
            holder = std::move(next);
            parent = holder.get();
        }
        m_last = std::move(holder);
        m_lastRelative = relative;
        return m_last.get();
    }

private:
    int m_root;
    const LocalTreeWalk &m_walk;
    FileDescriptor m_last;
    std::optional<QString> m_lastRelative;
};

void requireSession(SSHJobContext &context)
{
    if (!context.session().isSftpOpen())
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
}

// What became of a folder of a download below its root.
enum class FolderState { open, link };

// Opens the folder `name` in `parent`, making it first when it is missing, without following a link at the name.
// A link there gives FolderState::link (its target is never touched); any other failure throws with the system's
// own error.
FolderState openFolderIn(int parent, const QString &name, const QString &path, FileDescriptor &opened)
{
    const QByteArray bytes = FileNameBytes::encode(name);
    if (::mkdirat(parent, bytes.constData(), 0777) != 0 && errno != EEXIST)
        throw SystemError::fromErrno(QStringLiteral("create the folder ") + path);
    const int descriptor = ::openat(parent, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor >= 0) {
        opened = FileDescriptor(descriptor);
        return FolderState::open;
    }
    const int error = errno;
    struct stat status {};
    if (::fstatat(parent, bytes.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        return FolderState::link;
    throw SystemError(error == ELOOP ? ENOTDIR : error, QStringLiteral("open the folder ") + path);
}

// The folders of one download, each reached from the root's descriptor one component at a time, never through a
// link. Entries below a link are left out.
class DownloadFolders {
public:
    DownloadFolders(FileDescriptor root, QString rootPath)
        : m_root(std::move(root))
        , m_rootPath(std::move(rootPath))
    {}

    // Makes (or finds) the folder at `relative` below the root. False when a link stands on its way.
    bool make(const QString &relative) { return open(relative) >= 0; }

    // The descriptor of the folder at `relative` ("" for the root); -1 when a link stands on its way. The last one
    // stays open for the next call.
    int open(const QString &relative)
    {
        if (relative.isEmpty())
            return m_root.get();
        if (m_lastRelative && *m_lastRelative == relative)
            return m_last.get();
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        const QString parentRelative = slash < 0 ? QString() : relative.left(slash);
        if (m_links.contains(parentRelative) || m_links.contains(relative))
            return markLink(relative);
        FileDescriptor parentHolder;
        int parent = m_root.get();
        QString walked = m_rootPath;
        if (!parentRelative.isEmpty()) {
            // Walks down again from the root: holding a descriptor per folder could run out of them.
            for (const QString &component : parentRelative.split(QLatin1Char('/'))) {
                walked += QLatin1Char('/') + component;
                FileDescriptor next;
                if (openFolderIn(parent, component, walked, next) == FolderState::link)
                    return markLink(relative);
                parentHolder = std::move(next);
                parent = parentHolder.get();
            }
        }
        FileDescriptor opened;
        if (openFolderIn(parent, relative.mid(slash + 1), m_rootPath + QLatin1Char('/') + relative, opened) ==
            FolderState::link)
            return markLink(relative);
        m_last = std::move(opened);
        m_lastRelative = relative;
        return m_last.get();
    }

private:
    int markLink(const QString &relative)
    {
        m_links.insert(relative);
        return -1;
    }

    FileDescriptor m_root;
    QString m_rootPath;
    QSet<QString> m_links;
    FileDescriptor m_last;
    std::optional<QString> m_lastRelative;
};

QString parentOf(const QString &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relativePath.left(slash);
}

// Makes the remote root and the walk's folders below it, parents first, where they are missing; gives the relative
// paths of those made here ("" for the root). A folder inside one made here cannot be there yet: its mkdir goes out
// without a look first, together with the others of its kind, since the server takes requests in their order.
QSet<QString> makeRemoteFolders(SSHJobContext &context, const QString &remoteRoot, const LocalTreeWalk &walk)
{
    QSet<QString> madeHere;
    if (ensureRemoteDirectoryAt(context, remoteRoot))
        madeHere.insert(QString());
    struct Pending {
        uint32_t id;
        QString path;
    };
    std::vector<Pending> pending;
    const auto alive = [&context] { context.progress(); };
    const auto awaitPending = [&] {
        if (pending.empty())
            return;
        SFTPRequestChannel &channel = context.session().requestChannel();
        std::vector<std::optional<SSHClientError>> refusals(pending.size());
        for (size_t answered = 0; answered < pending.size(); ++answered) {
            const SFTPRequestChannel::Answer answer = channel.takeAnswer(alive);
            const auto found = std::find_if(pending.begin(), pending.end(),
                                            [&answer](const Pending &folder) { return folder.id == answer.id; });
            if (found == pending.end()) {
                channel.markBroken();
                throw SSHClientError(SSHClientError::Case::protocolError, remoteRoot,
                                     QStringLiteral("mkdir: an answer to no request"));
            }
            try {
                channel.expectOk(answer, QStringLiteral("mkdir"), found->path);
            } catch (const SSHClientError &error) {
                if (channel.broken())
                    throw;
                refusals[size_t(found - pending.begin())] = error;
            }
        }
        pending.clear();
        // The first folder in order that failed, as one after another would have.
        for (const std::optional<SSHClientError> &refusal : refusals) {
            if (refusal)
                throw *refusal;
        }
    };
    for (const QString &relative : sortPathsByLength(walk.directories.keys())) {
        const QString path = remoteRoot + QLatin1Char('/') + relative;
        if (madeHere.contains(parentOf(relative))) {
            pending.push_back(Pending{context.session().requestChannel().queueMakeDirectory(path), path});
            madeHere.insert(relative);
            continue;
        }
        awaitPending();
        if (ensureRemoteDirectoryAt(context, path))
            madeHere.insert(relative);
    }
    awaitPending();
    return madeHere;
}

} // namespace

QStringList sortPathsByLength(QStringList paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString &left, const QString &right) { return left.size() < right.size(); });
    return paths;
}

LocalTreeWalk enumerateLocalTree(int root, const QString &rootPath)
{
    LocalTreeWalk walk;
    struct stat status {};
    if (::fstat(root, &status) == 0)
        walk.root = LocalFileIdentity::of(status);
    walkLocal(root, rootPath, QString(), walk);
    return walk;
}

QString remoteTreeFolderPath(const QList<RemoteTreeFolder> &folders, qsizetype folder)
{
    std::vector<const QString *> names;
    qsizetype length = 0;
    for (qsizetype index = folder; index >= 0; index = folders.at(index).parent) {
        names.push_back(&folders.at(index).name);
        length += folders.at(index).name.size() + 1;
    }
    QString path;
    path.reserve(length);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.isEmpty())
            path.append(QLatin1Char('/'));
        path.append(**name);
    }
    return path;
}

QString RemoteTreeWalk::relativePath(const RemoteTreeFile &file) const
{
    const QString folder = relativePath(file.folder);
    return folder.isEmpty() ? file.name : folder + QLatin1Char('/') + file.name;
}

QStringList RemoteTreeWalk::directories() const
{
    QStringList paths;
    paths.reserve(folders.size());
    for (qsizetype index = 0; index < folders.size(); ++index)
        paths.append(relativePath(index));
    return paths;
}

void addRemoteListing(RemoteTreeWalk &walk, qsizetype folder, const QList<FileItem> &listing)
{
    const int depth = folder < 0 ? 1 : walk.folders.at(folder).depth + 1;
    for (const FileItem &entry : listing) {
        if (!isPlainFileName(entry.name)) {
            ++walk.skipped;
            Logger::sftp().error(
                QStringLiteral("remote tree walk: skipped an entry with the unusable name \"%1\" in %2")
                    .arg(QString(entry.name).replace(QChar(0), QStringLiteral("\\0")), walk.relativePath(folder)));
            continue;
        }
        // A listing's names share its blocks of storage (see RemoteListingBuilder), paths included: the walk keeps a
        // copy of its own, sized to fit, for every entry.
        QString name(entry.name.constData(), entry.name.size());
        switch (entry.kind) {
        case FileItemKind::directory:
            walk.folders.append(RemoteTreeFolder{folder, std::move(name), depth});
            break;
        case FileItemKind::file:
            walk.files.append(RemoteTreeFile{folder, std::move(name), entry.size,
                                             RemoteEntryLook::of(entry).modifiedAt.value_or(RemoteTreeFile::noTime)});
            break;
        case FileItemKind::symbolicLink:
        case FileItemKind::unknown:
            ++walk.skipped;
            break;
        }
    }
}

std::optional<QString> localPathUnder(const QString &root, const QString &relativePath)
{
    const QStringList components = relativePath.split(QLatin1Char('/'));
    if (!std::all_of(components.begin(), components.end(), isPlainFileName))
        return std::nullopt;
    const QString cleanRoot = QDir::cleanPath(root);
    const QString path = QDir::cleanPath(cleanRoot + QLatin1Char('/') + relativePath);
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot : cleanRoot + QLatin1Char('/');
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return std::nullopt;
    return path;
}

RemoteTreeWalk collectRemoteTree(SSHJobContext &context, const QString &root, const QDateTime &now,
                                 const RemoteTreeLimits &limits)
{
    RemoteTreeWalk walk;
    RemoteTreeBudget budget(limits, root);
    addRemoteListing(walk, -1, readRemoteDirectory(context, root, now, limits.listingEntries, &budget));
    const QString prefix = joinRemotePath(root, QString());
    // walk.folders is the queue: each folder is listed in its turn, and its own folders join the end.
    for (qsizetype next = 0; next < walk.folders.size(); ++next) {
        const QString path = prefix + walk.relativePath(next);
        budget.checkPath(path);
        const qsizetype known = walk.folders.size();
        addRemoteListing(walk, next, readRemoteDirectory(context, path, now, limits.listingEntries, &budget));
        if (walk.folders.size() > known && walk.folders.at(next).depth >= limits.depth)
            throw SFTPServiceError(SFTPServiceError::Case::remoteTreeTooDeep, root, limits.depth);
    }
    return walk;
}

DirectoryTransferResult uploadDirectoryTree(SSHJobContext &context, UploadTemporaries &temporaries,
                                            const QString &localDirectory, const QString &remoteDirectory,
                                            const DirectoryProgress &reportProgress, const QString &remoteName,
                                            LocalFileIdentities *transferred)
{
    const DirectoryProgress progress = reportProgress ? reportProgress : [](const DirectoryTransferProgress &) {};
    const QString localRoot = QDir::cleanPath(localDirectory);
    if (localRoot == QStringLiteral("/"))
        throw SFTPServiceError(SFTPServiceError::Case::rootNotUploaded);
    // The chosen folder itself, not a link to one.
    const FileDescriptor root(
        ::open(FileNameBytes::encode(localRoot).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.isOpen())
        throw SystemError::fromErrno(QStringLiteral("open the folder ") + localRoot);
    struct stat rootStatus {};
    struct stat fileSystemRoot {};
    if (::fstat(root.get(), &rootStatus) != 0 || ::stat("/", &fileSystemRoot) != 0)
        throw SystemError::fromErrno(QStringLiteral("inspect the folder ") + localRoot);
    if (LocalFileIdentity::of(rootStatus) == LocalFileIdentity::of(fileSystemRoot))
        throw SFTPServiceError(SFTPServiceError::Case::rootNotUploaded);
    const LocalTreeWalk walk = enumerateLocalTree(root.get(), localRoot);
    requireSession(context);
    const QString remoteRoot =
        joinRemotePath(remoteDirectory, remoteName.isEmpty() ? QFileInfo(localRoot).fileName() : remoteName);
    // A folder made by this upload holds no file that an upload could damage: its files go up directly, without the
    // temporary name and the rename that cost two round trips each.
    const QSet<QString> madeHere = makeRemoteFolders(context, remoteRoot, walk);

    const int count = int(walk.files.size());
    int skipped = walk.skipped;
    LocalFileIdentities sent;
    UploadFolders folders(root.get(), walk);
    // Once the connection closes, nothing is reported any more: whoever was told may be gone.
    OrderedTreeProgress ordered(count, [&context, &progress](const DirectoryTransferProgress &value) {
        if (!context.stopRequested())
            progress(value);
    });
    TreeUpload pipeline(context, ordered);
    try {
        for (int i = 0; i < count && !pipeline.failed(); ++i) {
            const LocalTreeFile &file = walk.files.at(i);
            ordered.report(i + 1, file.relativePath, 0.0);
            const QString parent = parentOf(file.relativePath);
            const QString name = file.relativePath.mid(file.relativePath.lastIndexOf(QLatin1Char('/')) + 1);
            const QString remoteParent = parent.isEmpty() ? remoteRoot : remoteRoot + QLatin1Char('/') + parent;
            const QString remotePath = joinRemotePath(remoteParent, name);
            const QString localPath = localRoot + QLatin1Char('/') + file.relativePath;
            // A large file goes alone, over several channels; a file that replaces another needs requests of its
            // own around its upload.
            const bool alone =
                uint64_t(std::max<qint64>(file.size, 0)) >= parallelTransferMinimum || !madeHere.contains(parent);
            while (alone ? !pipeline.idle() : !pipeline.hasRoom())
                pipeline.step();
            if (pipeline.failed())
                break;
            requireSession(context);
            LocalRaceHook::reach(LocalRaceHook::Point::walkedFileOpen, localPath);
            const int folder = folders.open(parent);
            FileDescriptor local = folder < 0 ? FileDescriptor()
                                              : LocalFolderAccess::openRegularFileIn(
                                                    folder, FileNameBytes::encode(name), file.identity, localPath);
            if (!local.isOpen()) {
                ++skipped;
                Logger::sftp().notice(QStringLiteral("upload of %1: skipped %2, not the regular file the walk found")
                                          .arg(localRoot, file.relativePath));
                ordered.finish(i + 1);
                continue;
            }
            sent.insert(file.identity);
            if (!alone) {
                pipeline.start(TreeUpload::File{i + 1, file.relativePath, localPath, remotePath, std::move(local)});
                continue;
            }
            const TransferProgress fileProgress = [&](double fraction) {
                ordered.report(i + 1, file.relativePath, fraction);
            };
            if (madeHere.contains(parent)) {
                uploadOpenedFile(context, local.get(), localPath, remotePath, fileProgress);
            } else {
                try {
                    uploadOpenedFileReplacing(context, temporaries, local.get(), localPath, remotePath, fileProgress);
                } catch (...) {
                    // A file that took its place while its old version stays stands; the folder does not.
                    std::rethrow_exception(SFTPServiceError::insideFolder(remoteRoot, std::current_exception()));
                }
            }
            ordered.finish(i + 1);
        }
        pipeline.drain();
    } catch (...) {
        pipeline.endWith(std::current_exception());
    }
    pipeline.throwFirstFailure();
    if (transferred) {
        *transferred = sent;
        transferred->insert(walk.root);
        for (const LocalFileIdentity &identity : walk.directories)
            transferred->insert(identity);
    }
    return {count - (skipped - walk.skipped), int(walk.directories.size()) + 1, skipped};
}

DirectoryTransferResult downloadDirectoryTree(SSHJobContext &context, const FileItem &item,
                                              const QString &localDirectory, const DirectoryProgress &reportProgress,
                                              const QDateTime &now, const QString &localName,
                                              const RemoteTreeLimits &limits, RemoteTreeTransferred *transferred)
{
    const DirectoryProgress progress = reportProgress ? reportProgress : [](const DirectoryTransferProgress &) {};
    if (item.kind != FileItemKind::directory)
        throw SystemError(ENOTDIR, QStringLiteral("download the folder ") + item.path);
    const QString rootName = localName.isEmpty() ? item.name : localName;
    const std::optional<QString> localRoot = localPathUnder(localDirectory, rootName);
    if (!localRoot)
        throw SystemError(EINVAL, QStringLiteral("download into a folder named \"") + rootName + QLatin1Char('"'));
    RemoteTreeWalk walk = collectRemoteTree(context, item.path, now, limits);

    // The chosen folder is taken as it is, a link included; below it nothing is reached through a link.
    FileDescriptor target(
        ::open(FileNameBytes::encode(localDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.get() < 0)
        throw SystemError::fromErrno(QStringLiteral("open the folder ") + localDirectory);
    FileDescriptor root;
    if (openFolderIn(target.get(), rootName, *localRoot, root) == FolderState::link)
        throw SystemError(ELOOP, QStringLiteral("download into the folder ") + *localRoot +
                                     QStringLiteral(", which is a symbolic link"));
    DownloadFolders folders(std::move(root), *localRoot);

    RemoteTreeTransferred arrived;
    // Breadth-first, parents before their folders; each path made in its turn.
    for (qsizetype index = 0; index < walk.folders.size(); ++index) {
        const QString relative = walk.relativePath(index);
        // Every name passed the walk's check; this guards the joined path as a whole.
        if (!localPathUnder(*localRoot, relative) || !folders.make(relative)) {
            ++walk.skipped;
            Logger::sftp().notice(
                QStringLiteral("download of %1: skipped the folder %2 (a link, below one, or outside the target)")
                    .arg(item.path, relative));
            continue;
        }
        arrived.directories.insert(index);
    }
    // A temporary file never takes the name of an entry of the tree: another file's rename would land on it. The
    // entries are held as (folder, name), as the walk holds them.
    QSet<RemoteTreeEntry> treeEntries;
    for (const RemoteTreeFolder &folder : walk.folders)
        treeEntries.insert({folder.parent, folder.name});
    for (const RemoteTreeFile &file : walk.files)
        treeEntries.insert({file.folder, file.name});

    const int count = int(walk.files.size());
    OrderedTreeProgress ordered(count, progress);
    TreeDownload pipeline(context, ordered);
    try {
        for (int i = 0; i < count && !pipeline.failed(); ++i) {
            const RemoteTreeFile &file = walk.files.at(i);
            const QString relativePath = walk.relativePath(file);
            ordered.report(i + 1, relativePath, 0.0);
            const std::optional<QString> destination = localPathUnder(*localRoot, relativePath);
            const int folder = destination ? folders.open(parentOf(relativePath)) : -1;
            if (folder < 0) {
                ++walk.skipped;
                ordered.finish(i + 1);
                continue;
            }
            const QString name = relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
            const QString remotePath = joinRemotePath(item.path, relativePath);
            ReservedNames reserved = [&treeEntries, folderIndex = file.folder](const QString &candidate) {
                return treeEntries.contains({folderIndex, candidate});
            };
            // A large file goes alone, over several channels, with its progress as it comes.
            const bool alone = uint64_t(std::max<qint64>(file.size, 0)) >= parallelTransferMinimum;
            while (alone ? !pipeline.idle() : !pipeline.hasRoom(file.size))
                pipeline.step();
            if (pipeline.failed())
                break;
            requireSession(context);
            LocalRaceHook::reach(LocalRaceHook::Point::downloadedFileCreate, *destination);
            if (alone) {
                const qint64 size = downloadFileInto(
                    context, remotePath, file.size, folder, name, *destination,
                    [&](double fraction) { ordered.report(i + 1, relativePath, fraction); }, reserved);
                ordered.finish(i + 1);
                arrived.files.insert({file.folder, file.name}, RemoteFileVersion{size, file.listedTime()});
                continue;
            }
            FileDescriptor held(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
            if (!held.isOpen())
                throw SystemError::fromErrno(QStringLiteral("open the folder of ") + *destination);
            pipeline.start(TreeDownload::File{i + 1, relativePath, remotePath, file.size, std::move(held), name,
                                              *destination, std::move(reserved)});
        }
        pipeline.drain();
    } catch (...) {
        pipeline.endWith(std::current_exception());
    }
    pipeline.throwFirstFailure();
    for (const TreeDownload::Completed &done : pipeline.completedFiles()) {
        const RemoteTreeFile &file = walk.files.at(done.index - 1);
        arrived.files.insert({file.folder, file.name}, RemoteFileVersion{done.size, file.listedTime()});
    }
    const DirectoryTransferResult result{int(arrived.files.size()), int(walk.folders.size()) + 1, walk.skipped};
    if (transferred) {
        arrived.folders = std::move(walk.folders);
        *transferred = std::move(arrived);
    }
    return result;
}
