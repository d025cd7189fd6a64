#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Model/PaneRules.h"

#include <QList>
#include <QString>

// The display pipeline of one pane: the listing filtered by the search text and the hidden flag
// (filteredItems), then sorted by the chosen column (sortedItems). It keeps the whole listing sorted in the
// current order, so a keystroke in the search field only filters: filtering keeps the order of what it keeps,
// and the sort is stable, so filtering the sorted listing gives the same list as sorting the filtered one.
class PaneDisplay {
public:
    // The displayed list for these inputs. `itemsAssigned` says that the listing was assigned since the last call
    // (even an equal one): it is sorted again then.
    QList<FileItem> update(const QList<FileItem> &items, bool itemsAssigned, const QString &query, bool showHidden,
                           PaneRules::SortOrder order);

private:
    QList<FileItem> m_sorted;
    PaneRules::SortOrder m_sortedOrder;
    bool m_valid = false;
};
