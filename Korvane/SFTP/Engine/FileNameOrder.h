#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QCollatorSortKey>
#include <QList>
#include <QString>
#include <algorithm>
#include <numeric>
#include <vector>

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

// The positions 0 to count - 1 of a listing in the default order, for entries whose kind and name the two functions
// give by position. Each name is collated once, into a key; the sort then moves positions only.
template<typename IsDirectory, typename NameAt>
std::vector<qsizetype> displayOrder(qsizetype count, IsDirectory isDirectory, NameAt nameAt)
{
    std::vector<QCollatorSortKey> keys;
    std::vector<char> directories;
    keys.reserve(size_t(count));
    directories.reserve(size_t(count));
    for (qsizetype index = 0; index < count; ++index) {
        keys.push_back(localizedStandardSortKey(nameAt(index)));
        directories.push_back(isDirectory(index) ? 1 : 0);
    }
    std::vector<qsizetype> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), qsizetype(0));
    const auto before = [&](qsizetype a, qsizetype b) {
        if (directories[size_t(a)] != directories[size_t(b)])
            return directories[size_t(a)] > directories[size_t(b)];
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    };
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
    return order;
}
