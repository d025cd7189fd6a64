#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Model/DisplayedItems.h"
#include "Korvane/SFTP/Model/PaneRules.h"

#include <QList>
#include <QString>
#include <vector>

// The display pipeline of one pane: what filteredItems() keeps of the listing (hidden names only when asked, names
// that contain the search text ignoring case), in the order sortedItems() gives it (folders on top, then by the
// column, ties in listing order).
//
// A folder may hold a hundred thousand entries, so the pipeline works on positions in the listing: it keeps the
// listing's order for the current column (names are ranked once per listing, so every sort compares numbers) and
// filters along that order. What it shows are positions in the listing, never copies of its entries. Filtering keeps
// the order of what it keeps and the sort is stable, so filtering the sorted listing gives the same list as sorting the
// filtered one.
class PaneDisplay {
public:
    // What the pane knows of a listing's order. The engine's listings come in the default order (folders first, then
    // by name): then the order by name needs no collation, and equal names are found among neighbours, mostly without
    // the collator, which costs some microseconds a pair (a hundred thousand of them would stall the GUI thread).
    enum class ListingOrder { unknown, byName };

    // The displayed list for these inputs. `itemsAssigned` says that the listing was assigned since the last call
    // (even an equal one): it is sorted anew then, and `listingOrder` describes it.
    DisplayedItems update(const QList<FileItem> &items, bool itemsAssigned, const QString &query, bool showHidden,
                          PaneRules::SortOrder order, ListingOrder listingOrder = ListingOrder::unknown);

private:
    void sort(const QList<FileItem> &items, PaneRules::SortOrder order);
    void rankNames(const QList<FileItem> &items);
    void rankByKeys(const QList<FileItem> &items);
    void convertDates(const QList<FileItem> &items);

    // Listing positions in the displayed order, hidden and filtered entries included. Positions and ranks take 32 bits:
    // they are kept for every entry of a listing as long as it is shown.
    std::vector<quint32> m_order;
    // Per listing position: the name begins with ".".
    std::vector<char> m_hidden;
    std::vector<quint32> m_nameRanks;
    bool m_nameRanksValid = false;
    ListingOrder m_listingOrder = ListingOrder::unknown;
    std::vector<qint64> m_instants;
    bool m_instantsValid = false;
    PaneRules::SortOrder m_sortedOrder;
    bool m_valid = false;
};
