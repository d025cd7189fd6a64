#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QList>
#include <QString>

// The order in which file names are shown: case-insensitive, numbers by value ("a9" before "a10"), by the
// rules of the user's language. Negative when `a` comes first, zero when the two are equal in this order.
// Safe to call from any thread.
int localizedStandardCompare(const QString &a, const QString &b);

// The default order of every listing: directories first, then by name. Stable: entries that compare equal
// keep their incoming order.
void sortForDisplay(QList<FileItem> &items);
