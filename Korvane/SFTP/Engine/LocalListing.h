#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QList>
#include <QString>

// The entries of a local directory, hidden ones included, in the display order. Each entry is described as
// itself: a symbolic link is a `symbolicLink` with the link's own size and date, never its target's.
// An entry removed between the reading of the folder and the reading of its details is left out. Throws
// LocalFileError when the directory or one of its entries cannot be read. It may take long (a network mount that
// hangs): callers on the GUI thread run it elsewhere.
QList<FileItem> listLocalDirectory(const QString &directory);

// The access bits of the item itself (a link is not followed) as three octal digits ("755"), "---" when they
// cannot be read.
QString localPermissions(const QString &path);
