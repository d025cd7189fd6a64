#pragma once

#include <QString>

// The local twins of the remote file operations. Failures throw SystemError with the system's English text.

// Removes a file, a link (never followed) or a directory with everything in it.
void removeLocalItem(const QString &path);
// Copies a file, a link (as a link) or a whole directory; fails when `destination` exists.
void copyLocalItem(const QString &source, const QString &destination);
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
