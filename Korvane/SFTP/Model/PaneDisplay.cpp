#include "Korvane/SFTP/Model/PaneDisplay.h"

#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Model/PanePaths.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace {

// The kinds in the order their raw values collate, as sortedItems() compares them.
const std::array<int, 4> &kindRanks()
{
    static const std::array<int, 4> ranks = [] {
        std::array<FileItemKind, 4> kinds = {FileItemKind::file, FileItemKind::directory, FileItemKind::symbolicLink,
                                             FileItemKind::unknown};
        std::sort(kinds.begin(), kinds.end(), [](FileItemKind a, FileItemKind b) {
            return localizedStandardCompare(FileItemKinds::rawValue(a), FileItemKinds::rawValue(b)) < 0;
        });
        std::array<int, 4> made{};
        for (int rank = 0; rank < 4; ++rank)
            made[size_t(kinds[size_t(rank)])] = rank;
        return made;
    }();
    return ranks;
}

int threeWay(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// An absent date counts as the distant past.
int compareDates(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

} // namespace

void PaneDisplay::makeNameKeys(const QList<FileItem> &items)
{
    if (m_nameKeysValid)
        return;
    m_nameKeys.clear();
    m_nameKeys.reserve(size_t(items.size()));
    for (const FileItem &item : items)
        m_nameKeys.push_back(localizedStandardSortKey(item.name));
    m_nameKeysValid = true;
}

void PaneDisplay::sort(const QList<FileItem> &items, PaneRules::SortOrder order)
{
    if (order.key == FileSortKey::name)
        makeNameKeys(items);
    const std::array<int, 4> &ranks = kindRanks();
    const auto compareByKey = [&](qsizetype a, qsizetype b) {
        const FileItem &left = items.at(a);
        const FileItem &right = items.at(b);
        switch (order.key) {
        case FileSortKey::name:
            return m_nameKeys[size_t(a)].compare(m_nameKeys[size_t(b)]);
        case FileSortKey::size:
            return threeWay(left.size, right.size);
        case FileSortKey::modified:
            return compareDates(left.modifiedAt, right.modifiedAt);
        case FileSortKey::kind:
            return threeWay(ranks[size_t(left.kind)], ranks[size_t(right.kind)]);
        }
        return 0;
    };
    // Folders first in both directions; positions break ties, which makes the sort stable.
    const auto before = [&](qsizetype a, qsizetype b) {
        const bool aIsDirectory = items.at(a).kind == FileItemKind::directory;
        const bool bIsDirectory = items.at(b).kind == FileItemKind::directory;
        if (aIsDirectory != bIsDirectory)
            return aIsDirectory;
        const int compared = compareByKey(a, b);
        if (compared != 0)
            return order.ascending ? compared < 0 : compared > 0;
        return a < b;
    };
    m_order.resize(size_t(items.size()));
    std::iota(m_order.begin(), m_order.end(), qsizetype(0));
    // Listings arrive in the default order: checking that costs one comparison per entry.
    if (!std::is_sorted(m_order.begin(), m_order.end(), before))
        std::sort(m_order.begin(), m_order.end(), before);
}

QList<FileItem> PaneDisplay::update(const QList<FileItem> &items, bool itemsAssigned, const QString &query,
                                    bool showHidden, PaneRules::SortOrder order)
{
    if (itemsAssigned)
        m_nameKeysValid = false;
    if (itemsAssigned || !m_valid || order != m_sortedOrder) {
        sort(items, order);
        m_sortedOrder = order;
        m_valid = true;
    }
    const QString needle = PanePaths::trimmedBlanksAndTabs(query);
    QList<FileItem> shown;
    shown.reserve(needle.isEmpty() ? items.size() : 0);
    for (const qsizetype index : m_order) {
        const FileItem &item = items.at(index);
        if (!showHidden && item.name.startsWith(QLatin1Char('.')))
            continue;
        if (!needle.isEmpty() && !item.name.contains(needle, Qt::CaseInsensitive))
            continue;
        shown.append(item);
    }
    return shown;
}
