#include "Korvane/SFTP/Model/PaneDisplay.h"

#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Model/PanePaths.h"

#include <QCollatorSortKey>
#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

namespace {

// The kinds in the order their raw values collate, as sortedItems() compares them.
const std::array<qint64, 4> &kindRanks()
{
    static const std::array<qint64, 4> ranks = [] {
        std::array<FileItemKind, 4> kinds = {FileItemKind::file, FileItemKind::directory, FileItemKind::symbolicLink,
                                             FileItemKind::unknown};
        std::sort(kinds.begin(), kinds.end(), [](FileItemKind a, FileItemKind b) {
            return localizedStandardCompare(FileItemKinds::rawValue(a), FileItemKinds::rawValue(b)) < 0;
        });
        std::array<qint64, 4> made{};
        for (size_t rank = 0; rank < kinds.size(); ++rank)
            made[size_t(kinds[rank])] = qint64(rank);
        return made;
    }();
    return ranks;
}

// One entry as the sort sees it: folders first, then the column's value, then the listing position.
struct SortEntry {
    bool isFile;
    qint64 value;
    qsizetype index;
};

} // namespace

// Names are ranked once per listing: entries whose names collate equal share a rank, so a sort by name compares
// numbers, like the other columns. Ranks are compared only between entries on the same side of the folders-first
// split, so each side may count on its own.
void PaneDisplay::rankNames(const QList<FileItem> &items)
{
    if (m_nameRanksValid)
        return;
    m_nameRanks.assign(size_t(items.size()), 0);
    m_nameRanksValid = true;
    // Listings arrive in the display order (folders first, then by name): then each name is compared with the one
    // before it, once, far cheaper than a collation key per name.
    qint64 rank = 0;
    for (qsizetype index = 1; index < items.size(); ++index) {
        const FileItem &previous = items.at(index - 1);
        const FileItem &current = items.at(index);
        const bool previousIsDirectory = previous.kind == FileItemKind::directory;
        const bool currentIsDirectory = current.kind == FileItemKind::directory;
        // From the last folder to the first other entry the order goes on; a folder after another entry breaks it.
        int order = -1;
        if (previousIsDirectory == currentIsDirectory)
            order = localizedStandardCompare(previous.name, current.name);
        else if (currentIsDirectory)
            order = 1;
        if (order > 0) {
            rankByKeys(items);
            return;
        }
        rank += order < 0 ? 1 : 0;
        m_nameRanks[size_t(index)] = rank;
    }
}

void PaneDisplay::rankByKeys(const QList<FileItem> &items)
{
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(items.size()));
    for (const FileItem &item : items)
        keys.push_back(localizedStandardSortKey(item.name));
    std::vector<qsizetype> byName(size_t(items.size()));
    std::iota(byName.begin(), byName.end(), qsizetype(0));
    const auto before = [&](qsizetype a, qsizetype b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; };
    std::sort(byName.begin(), byName.end(), before);
    m_nameRanks.assign(size_t(items.size()), 0);
    qint64 rank = 0;
    for (size_t position = 1; position < byName.size(); ++position) {
        if (keys[size_t(byName[position - 1])].compare(keys[size_t(byName[position])]) != 0)
            ++rank;
        m_nameRanks[size_t(byName[position])] = rank;
    }
}

// A date's instant is worked out from its local time on each call: once per listing is enough.
void PaneDisplay::convertDates(const QList<FileItem> &items)
{
    if (m_instantsValid)
        return;
    m_instants.clear();
    m_instants.reserve(size_t(items.size()));
    for (const FileItem &item : items) {
        // An absent date counts as the distant past.
        m_instants.push_back(item.modifiedAt ? item.modifiedAt->toMSecsSinceEpoch()
                                             : std::numeric_limits<qint64>::min());
    }
    m_instantsValid = true;
}

void PaneDisplay::sort(const QList<FileItem> &items, PaneRules::SortOrder order)
{
    if (order.key == FileSortKey::name)
        rankNames(items);
    if (order.key == FileSortKey::modified)
        convertDates(items);
    const std::array<qint64, 4> &ranks = kindRanks();
    std::vector<SortEntry> entries;
    entries.reserve(size_t(items.size()));
    for (qsizetype index = 0; index < items.size(); ++index) {
        const FileItem &item = items.at(index);
        qint64 value = 0;
        switch (order.key) {
        case FileSortKey::name:
            value = m_nameRanks[size_t(index)];
            break;
        case FileSortKey::size:
            value = item.size;
            break;
        case FileSortKey::modified:
            value = m_instants[size_t(index)];
            break;
        case FileSortKey::kind:
            value = ranks[size_t(item.kind)];
            break;
        }
        entries.push_back({item.kind != FileItemKind::directory, value, index});
    }
    // Folders first in both directions; positions break ties, which makes the sort stable.
    const bool ascending = order.ascending;
    const auto before = [ascending](const SortEntry &a, const SortEntry &b) {
        if (a.isFile != b.isFile)
            return !a.isFile;
        if (a.value != b.value)
            return ascending ? a.value < b.value : a.value > b.value;
        return a.index < b.index;
    };
    if (!std::is_sorted(entries.begin(), entries.end(), before))
        std::sort(entries.begin(), entries.end(), before);
    m_order.resize(entries.size());
    for (size_t position = 0; position < entries.size(); ++position)
        m_order[position] = entries[position].index;
}

QList<FileItem> PaneDisplay::update(const QList<FileItem> &items, bool itemsAssigned, const QString &query,
                                    bool showHidden, PaneRules::SortOrder order)
{
    if (itemsAssigned) {
        m_nameRanksValid = false;
        m_instantsValid = false;
        m_hidden.assign(size_t(items.size()), 0);
        for (qsizetype index = 0; index < items.size(); ++index)
            m_hidden[size_t(index)] = items.at(index).name.startsWith(QLatin1Char('.')) ? 1 : 0;
    }
    if (itemsAssigned || !m_valid || order != m_sortedOrder) {
        sort(items, order);
        m_sortedOrder = order;
        m_valid = true;
    }
    // The positions first, then the copies, into a list of the right size.
    const QString needle = PanePaths::trimmedBlanksAndTabs(query);
    m_shown.clear();
    for (const qsizetype index : m_order) {
        if (!showHidden && m_hidden[size_t(index)])
            continue;
        if (!needle.isEmpty() && !items.at(index).name.contains(needle, Qt::CaseInsensitive))
            continue;
        m_shown.push_back(index);
    }
    QList<FileItem> shown;
    shown.reserve(qsizetype(m_shown.size()));
    for (const qsizetype index : m_shown)
        shown.append(items.at(index));
    return shown;
}
