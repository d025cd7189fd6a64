#pragma once

#include "Korvane/SFTP/Engine/LocalFileIdentity.h"

#include <QByteArray>
#include <QString>

// The local twins of the remote file operations. Every entry below the folder a path names is reached relative to
// an opened folder and never through a link, so an entry swapped for a link meanwhile leads nowhere else. Failures
// throw SystemError with the system's English text.

struct LocalCopyResult {
    // The source entries copied, as they were when they were read.
    LocalFileIdentities copied;
    // Entries left out: special files (pipes, devices, sockets), and entries that changed between their look and
    // their open (a file swapped for a link or a pipe).
    int skipped = 0;
};

// Removes a file, a link (never followed) or a directory with everything in it.
void removeLocalItem(const QString &path);
// The same for the entry `name` in the open folder `folder`; `path` names it in errors.
void removeLocalEntryIn(int folder, const QByteArray &name, const QString &path);
// Removes of `path` only what `transferred` holds: a folder goes once it is empty, anything that is not in the set
// (an entry that appeared meanwhile) stays with the folders that hold it. True when `path` itself went.
bool removeLocalTransferred(const QString &path, const LocalFileIdentities &transferred);
// Copies a file, a link (as a link) or a whole directory; fails when `destination` exists. Only regular files are
// read, each opened without waiting for a writer. A folder is refused (SFTPServiceError folderIntoItself) when the
// destination's folder is it or lies in it, however that folder was reached.
LocalCopyResult copyLocalItem(const QString &source, const QString &destination);
// Renames within the parent directory; fails when the new name exists (a plain rename(2) would replace it).
// Returns the new path.
QString renameLocalItem(const QString &path, const QString &newName);
// Creates `directory`/`name`; the parent must exist and the path must be free. Returns the new path.
QString createLocalDirectoryNamed(const QString &name, const QString &directory);
// The first free name in `directory`: `wanted`, else its copy names. A dangling link counts as taken, so the
// name found can always be created.
QString uniqueLocalNameIn(const QString &wanted, const QString &directory);
// "directory/name" with exactly one slash between them.
QString appendLocalPath(const QString &directory, const QString &name);
