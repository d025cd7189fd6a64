#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/LocalFileIdentity.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemoteTreeLimits.h"
#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

class SSHJobContext;
class UploadTemporaries;

struct LocalTreeFile {
    // Below the walked root, components joined with "/".
    QString relativePath;
    qint64 size = 0;
    // The file the walk found; only that file is sent.
    LocalFileIdentity identity;
    friend bool operator==(const LocalTreeFile &, const LocalTreeFile &) = default;
};

struct RemoteTreeFile {
    // No time in the listing. (An optional would take 8 bytes more for every file of a walk.)
    static constexpr qint64 noTime = std::numeric_limits<qint64>::min();

    // Its folder's index in RemoteTreeWalk::folders, -1 for the walked root.
    qsizetype folder = -1;
    QString name;
    qint64 size = 0;
    // Seconds since 1970-01-01 UTC, as the listing gave them.
    qint64 modifiedAt = noTime;

    std::optional<qint64> listedTime() const
    {
        return modifiedAt == noTime ? std::nullopt : std::optional<qint64>(modifiedAt);
    }
    friend bool operator==(const RemoteTreeFile &, const RemoteTreeFile &) = default;
};

struct RemoteTreeFolder {
    // The parent's index in RemoteTreeWalk::folders, -1 for the walked root.
    qsizetype parent = -1;
    QString name;
    // Levels below the root: 1 for the root's own folders.
    int depth = 1;
    friend bool operator==(const RemoteTreeFolder &, const RemoteTreeFolder &) = default;
};

struct LocalTreeWalk {
    QList<LocalTreeFile> files;
    // The folders below the root by relative path, each as the walk found it.
    QHash<QString, LocalFileIdentity> directories;
    LocalFileIdentity root;
    int skipped = 0;
};

// Below a walked root, the names from the root down to `folder` (an index in `folders`) joined with "/"; "" for the
// root (-1).
QString remoteTreeFolderPath(const QList<RemoteTreeFolder> &folders, qsizetype folder);

// A remote tree as names, each with its folder: what a walk holds grows with the entries, not with their depth.
// Paths are made when they are needed.
struct RemoteTreeWalk {
    QList<RemoteTreeFile> files;
    // Breadth-first, so every folder comes after its parent.
    QList<RemoteTreeFolder> folders;
    int skipped = 0;

    // Below the walked root, the names joined with "/"; "" for the root (-1).
    QString relativePath(qsizetype folder) const { return remoteTreeFolderPath(folders, folder); }
    QString relativePath(const RemoteTreeFile &file) const;
    // Every folder's relative path, breadth-first.
    QStringList directories() const;
};

// An entry of a remote tree as a walk holds it: its folder's index (-1 for the root) and its name.
using RemoteTreeEntry = std::pair<qsizetype, QString>;

// What a tree download brought over, held as its walk holds the tree, so that it grows with the entries and not with
// their depth: the walk's folders, those of them made or found locally, and the files that arrived whole, each with
// the size that arrived and the time the walk listed.
struct RemoteTreeTransferred {
    // The walk's folders, breadth-first; the indices below point into it.
    QList<RemoteTreeFolder> folders;
    QSet<qsizetype> directories;
    QHash<RemoteTreeEntry, RemoteFileVersion> files;

    QString relativePath(qsizetype folder) const { return remoteTreeFolderPath(folders, folder); }
};

struct DirectoryTransferProgress {
    QString relativePath;
    // 1-based position among the tree's files, and their number.
    int index = 0;
    int count = 0;
    double fraction = 0;
    friend bool operator==(const DirectoryTransferProgress &, const DirectoryTransferProgress &) = default;
};

struct DirectoryTransferResult {
    int files = 0;
    // The directories below the root, plus the root.
    int directories = 0;
    int skipped = 0;
    friend bool operator==(const DirectoryTransferResult &, const DirectoryTransferResult &) = default;
};

using DirectoryProgress = std::function<void(const DirectoryTransferProgress &)>;

// Ascending by length, ties in their earlier order: parents before their children.
QStringList sortPathsByLength(QStringList paths);

// Walks the local tree in the open folder `root` (named `rootPath` in the log) through folder descriptors, never
// through a link: links, special files, entries that cannot be read and folders that changed between their look
// and their open are counted as skipped. A folder that cannot be opened or read is one of the walk's folders, left
// empty, and counted as skipped too: what it holds is left out. Never throws.
LocalTreeWalk enumerateLocalTree(int root, const QString &rootPath);

// Adds the listing of `folder` (an index in walk.folders, -1 for the root) to a walk: its folders go to the end of
// walk.folders. An entry becomes part of the tree only when its name is one plain path component (not empty, not
// "." or "..", without "/" or NUL); others, links and entries of unknown kind are counted as skipped.
void addRemoteListing(RemoteTreeWalk &walk, qsizetype folder, const QList<FileItem> &listing);

// `root` + the relative path's components when every component is a plain name and the result lies below `root`;
// nothing otherwise.
std::optional<QString> localPathUnder(const QString &root, const QString &relativePath);

// Lists the remote tree breadth-first, one listing per directory. Throws the first listing error, SFTPServiceError
// (remoteTreeTooDeep) for a tree deeper than `limits.depth`, and past the other `limits` or remotePathLengthLimit as
// RemoteTreeBudget says.
RemoteTreeWalk collectRemoteTree(SSHJobContext &context, const QString &root, const QDateTime &now,
                                 const RemoteTreeLimits &limits = {});

// The local directory `localDirectory` into `remoteDirectory`/<its name> (or `remoteName` when given): walk,
// directories (parents first), then the files in walk order, the small ones into folders made here many at a time
// (TreeUpload), the others one by one, the progress file by file (OrderedTreeProgress). Each file is opened, when
// its turn to start comes, relative to its folder, reached again
// from the root one folder at a time, never through a link and only while every folder is the one the walk found;
// it is sent only when it is a regular file and the very file the walk found. Anything else is skipped and counted
// like a link. The files and folders sent go to `transferred` when given. "/" is refused (rootNotUploaded). Throws
// the first error (SFTPServiceError::notConnected when the session died). A file that replaces another goes through
// a temporary of `temporaries`; where it took the place but its old version stays, the error is folderNotWhole, as
// the folder did not arrive whole.
DirectoryTransferResult uploadDirectoryTree(SSHJobContext &context, UploadTemporaries &temporaries,
                                            const QString &localDirectory, const QString &remoteDirectory,
                                            const DirectoryProgress &progress, const QString &remoteName = {},
                                            LocalFileIdentities *transferred = nullptr);

// The remote directory `item` into `localDirectory`/<its name> (or `localName` when given), merging into what exists
// there. Entries whose local path would leave the target are skipped and counted. Files under 8 MiB come down many
// at a time (TreeDownload), larger ones alone over several channels; the progress goes file by file in order. Each
// file comes through a temporary file of its own, whose name none of the tree's entries can take; no entry that was
// in the target before is removed. The first file that fails ends the download with its error; the files before it
// stay, and no temporary file stays. The walk is collectRemoteTree()'s, within `limits`. What arrived goes to
// `transferred` when given.
DirectoryTransferResult downloadDirectoryTree(SSHJobContext &context, const FileItem &item,
                                              const QString &localDirectory, const DirectoryProgress &progress,
                                              const QDateTime &now, const QString &localName = {},
                                              const RemoteTreeLimits &limits = {},
                                              RemoteTreeTransferred *transferred = nullptr);
