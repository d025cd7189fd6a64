#include "Korvane/SFTP/Model/PaneDisplay.h"

#include "Korvane/SFTP/Engine/FileListOrdering.h"

QList<FileItem> PaneDisplay::update(const QList<FileItem> &items, bool itemsAssigned, const QString &query,
                                    bool showHidden, PaneRules::SortOrder order)
{
    if (itemsAssigned || !m_valid || order != m_sortedOrder) {
        m_sorted = sortedItems(items, order.key, order.ascending);
        m_sortedOrder = order;
        m_valid = true;
    }
    return filteredItems(m_sorted, query, showHidden);
}
