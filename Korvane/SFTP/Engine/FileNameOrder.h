#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QCollatorSortKey>
#include <QList>
#include <QString>

// The order in which file names are shown: case-insensitive, numbers by value ("a9" before "a10"), by the
// rules of the user's language. Negative when `a` comes first, zero when the two are equal in this order.
// Safe to call from any thread.
int localizedStandardCompare(const QString &a, const QString &b);
// The same order as a key made once per name: comparing two keys gives what localizedStandardCompare gives for
// their names, far faster when one listing is sorted again and again. Safe to call from any thread.
QCollatorSortKey localizedStandardSortKey(const QString &name);

// The default order of every listing: directories first, then by name. Stable: entries that compare equal
// keep their incoming order.
void sortForDisplay(QList<FileItem> &items);
