/*
 * Narrows and orders the entries of a pane's listing. filteredItems drops dot names unless hidden
 * entries are shown, then keeps only names that contain the query without its outer blanks and
 * tabs. sortedItems stable-sorts with directories first and lets compareByKey order the rest.
 */
#include "Korvane/SFTP/Engine/FileListOrdering.h"

#include "Korvane/SFTP/Engine/FileNameOrder.h"

#include <algorithm>

namespace {

bool isBlankOrTab(QChar character)
{
    return character == QLatin1Char(' ') || character == QLatin1Char('\t');
}

// Line breaks stay part of the query: a query that ends in one finds only names with that line break.
QString trimmedBlanksAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only spaces and tabs are cut from both ends, so " \tlog " becomes "log"; a query of blanks
    // alone leaves an empty range.
    while (begin < end && isBlankOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isBlankOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

int compareByKey(const FileItem &a, const FileItem &b, FileSortKey key)
{
    switch (key) {
    case FileSortKey::name:
        return localizedStandardCompare(a.name, b.name);
    case FileSortKey::size:
        return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    case FileSortKey::modified: {
        // An absent date counts as the distant past.
        if (!a.modifiedAt || !b.modifiedAt)
            return a.modifiedAt ? 1 : (b.modifiedAt ? -1 : 0);
        return *a.modifiedAt < *b.modifiedAt ? -1 : (*b.modifiedAt < *a.modifiedAt ? 1 : 0);
    }
    case FileSortKey::kind:
        // Kinds are compared by their raw text, using the same collation as names.
        return localizedStandardCompare(FileItemKinds::rawValue(a.kind), FileItemKinds::rawValue(b.kind));
    }
    Q_UNREACHABLE();
}

} // namespace

QList<FileItem> filteredItems(QList<FileItem> items, const QString &query, bool showHidden)
{
    if (!showHidden)
        items.removeIf([](const FileItem &item) { return item.name.startsWith(QLatin1Char('.')); });
    const QString needle = trimmedBlanksAndTabs(query);
    // With an empty or blank-only query, only the hidden-entry rule applies.
    if (needle.isEmpty())
        return items;
    items.removeIf([&](const FileItem &item) { return !item.name.contains(needle, Qt::CaseInsensitive); });
    return items;
}

QList<FileItem> sortedItems(QList<FileItem> items, FileSortKey key, bool ascending)
{
    std::stable_sort(items.begin(), items.end(), [&](const FileItem &a, const FileItem &b) {
        const bool aIsDirectory = a.kind == FileItemKind::directory;
        const bool bIsDirectory = b.kind == FileItemKind::directory;
        if (aIsDirectory != bIsDirectory)
            return aIsDirectory;
        const int order = compareByKey(a, b, key);
        // Equal keys give false both ways, so stable_sort keeps their incoming order even when
        // descending.
        return ascending ? order < 0 : order > 0;
    });
    return items;
}
