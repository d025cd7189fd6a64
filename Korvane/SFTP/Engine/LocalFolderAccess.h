#pragma once

#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/SFTP/Engine/LocalFileIdentity.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/stat.h>
#include <vector>

// The steps of local file work that reach entries relative to opened folders, so that a name swapped for a link or
// another file between a look and a use is never followed. Failures throw SystemError naming `path`.
namespace LocalFolderAccess {

// Opens the folder holding `path` (links on the way to it are followed: it is the folder the user works in) and
// gives the last component's bytes in `name`. A path without a last component ("/", "") fails with EINVAL.
FileDescriptor openParent(const QString &path, QByteArray &name);

// Opens the folder `name` in `parent` that a look without following links saw as `seen`: never through a link
// (ELOOP), and only when it is still that folder (ESTALE otherwise).
FileDescriptor openSeenFolder(int parent, const QByteArray &name, const struct stat &seen, const QString &path);

// The names in the open folder, without "." and "..".
std::vector<QByteArray> entryNames(int folder, const QString &path);

// The open folder is the folder `identity`, or lies somewhere below it (found by walking up through "..").
bool isOrLiesIn(int folder, const LocalFileIdentity &identity);

// Opens the file `name` in `folder` for reading: without following a link and without waiting for a writer, then
// blocking again. Not open when the entry is gone, is no regular file, or is another file than `expected`.
FileDescriptor openRegularFileIn(int folder, const QByteArray &name, const std::optional<LocalFileIdentity> &expected,
                                 const QString &path);

} // namespace LocalFolderAccess
