#include "Korvane/SFTP/Model/PaneDisplay.h"

#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Model/PanePaths.h"

#include <QCollatorSortKey>
#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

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

// Whether a run of digits and another one have the same value: leading zeros count for nothing. Undecided (none) for
// runs far longer than any number the collator reads whole.
std::optional<bool> sameNumber(QStringView a, QStringView b)
{
    if (a.size() > 100 || b.size() > 100)
        return std::nullopt;
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.sliced(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.sliced(1);
    return a == b;
}

qsizetype digitRunEnd(const QString &text, qsizetype from)
{
    while (from < text.size() && text.at(from) >= QLatin1Char('0') && text.at(from) <= QLatin1Char('9'))
        ++from;
    return from;
}

// Whether two names of printable ASCII characters collate equal. In the names' collation (case-insensitive, digits
// by value) they do exactly when they are equal ignoring case, each run of digits read as a number; none of these
// characters is ignored. Undecided (none) when either name holds another character.
std::optional<bool> asciiNamesCollateEqual(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(j).unicode();
        if (x < 0x20 || x > 0x7E || y < 0x20 || y > 0x7E)
            return std::nullopt;
        const bool xIsDigit = x >= u'0' && x <= u'9';
        const bool yIsDigit = y >= u'0' && y <= u'9';
        if (xIsDigit && yIsDigit) {
            const qsizetype iEnd = digitRunEnd(a, i);
            const qsizetype jEnd = digitRunEnd(b, j);
            const std::optional<bool> same =
                sameNumber(QStringView(a).sliced(i, iEnd - i), QStringView(b).sliced(j, jEnd - j));
            if (!same || !*same)
                return same;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (QChar::toLower(x) != QChar::toLower(y))
            return false;
        ++i;
        ++j;
    }
    // What is left of the longer name is printable and so never ignored.
    for (qsizetype k = i; k < a.size(); ++k) {
        if (a.at(k).unicode() < 0x20 || a.at(k).unicode() > 0x7E)
            return std::nullopt;
    }
    for (qsizetype k = j; k < b.size(); ++k) {
        if (b.at(k).unicode() < 0x20 || b.at(k).unicode() > 0x7E)
            return std::nullopt;
    }
    return i == a.size() && j == b.size();
}

bool namesCollateEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    if (const std::optional<bool> equal = asciiNamesCollateEqual(a, b))
        return *equal;
    return localizedStandardCompare(a, b) == 0;
}

// A character as a case-insensitive comparison of texts sees it. Surrogates stay as they are: no character outside
// the Basic Multilingual Plane folds to one inside it.
char16_t foldedUnit(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit;
    return char16_t(QChar::toCaseFolded(char32_t(unit)));
}

// The search text folded, when it is of ASCII characters only (as nearly every typed search is); none otherwise.
std::optional<std::u16string> foldedAsciiNeedle(const QString &needle)
{
    std::u16string folded;
    folded.reserve(size_t(needle.size()));
    for (const QChar character : needle) {
        if (character.unicode() >= 0x80)
            return std::nullopt;
        folded.push_back(foldedUnit(character.unicode()));
    }
    return folded;
}

// What QString::contains(needle, Qt::CaseInsensitive) answers, for a folded ASCII needle: that call prepares its search
// anew for every name, which costs more than the search in a name of a few dozen characters.
bool containsFolded(const QString &name, const std::u16string &needle)
{
    const qsizetype length = qsizetype(needle.size());
    const char16_t *text = reinterpret_cast<const char16_t *>(name.constData());
    for (qsizetype start = 0; start + length <= name.size(); ++start) {
        qsizetype matched = 0;
        while (matched < length && foldedUnit(text[start + matched]) == needle[size_t(matched)])
            ++matched;
        if (matched == length)
            return true;
    }
    return false;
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
    const bool known = m_listingOrder == ListingOrder::byName;
    // In the display order (folders first, then by name) each name only needs comparing with the one before it, once,
    // far cheaper than a collation key per name; a listing out of that order is ranked through keys.
    quint32 rank = 0;
    for (qsizetype index = 1; index < items.size(); ++index) {
        const FileItem &previous = items.at(index - 1);
        const FileItem &current = items.at(index);
        const bool previousIsDirectory = previous.kind == FileItemKind::directory;
        const bool currentIsDirectory = current.kind == FileItemKind::directory;
        // From the last folder to the first other entry the order goes on; a folder after another entry breaks it.
        int order = -1;
        if (previousIsDirectory == currentIsDirectory)
            order = known ? (namesCollateEqual(previous.name, current.name) ? 0 : -1)
                          : localizedStandardCompare(previous.name, current.name);
        else if (currentIsDirectory)
            order = 1;
        if (order > 0) {
            rankByKeys(items);
            return;
        }
        rank += order < 0 ? 1u : 0u;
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
    quint32 rank = 0;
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
    if (order.key == FileSortKey::name && order.ascending && m_listingOrder == ListingOrder::byName) {
        m_order.resize(size_t(items.size()));
        std::iota(m_order.begin(), m_order.end(), quint32(0));
        return;
    }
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
        m_order[position] = quint32(entries[position].index);
}

DisplayedItems PaneDisplay::update(const QList<FileItem> &items, bool itemsAssigned, const QString &query,
                                   bool showHidden, PaneRules::SortOrder order, ListingOrder listingOrder)
{
    if (itemsAssigned) {
        m_listingOrder = listingOrder;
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
    const QString needle = PanePaths::trimmedBlanksAndTabs(query);
    const std::optional<std::u16string> folded = foldedAsciiNeedle(needle);
    const auto matches = [&](const QString &name) {
        if (needle.isEmpty())
            return true;
        return folded ? containsFolded(name, *folded) : name.contains(needle, Qt::CaseInsensitive);
    };
    QList<quint32> positions;
    // Without a search nearly every entry is shown.
    if (needle.isEmpty())
        positions.reserve(qsizetype(m_order.size()));
    for (const quint32 index : m_order) {
        if (!showHidden && m_hidden[index])
            continue;
        if (!matches(items.at(index).name))
            continue;
        positions.append(index);
    }
    return DisplayedItems::atPositions(items, std::move(positions));
}
