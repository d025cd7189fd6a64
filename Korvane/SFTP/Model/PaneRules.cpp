/*
 * Pane rules computed from plain values: sort toggling, selection lookups by path over the listing
 * in its order, and the enabling of transfers and remote actions, with the name check handed to
 * the platform's plain-name test.
 */
#include "Korvane/SFTP/Model/PaneRules.h"

#include "Korvane/Platform/PlainFileName.h"

namespace PaneRules {

SortOrder toggledSort(SortOrder current, FileSortKey clicked)
{
    if (clicked != current.key)
        return SortOrder{clicked, true};
    return SortOrder{current.key, !current.ascending};
}

std::optional<FileItem> selectedItem(const QList<FileItem> &items, const QSet<QString> &selection)
{
    // An empty selection returns at once, without scanning the listing.
    if (selection.isEmpty())
        return std::nullopt;
    for (const FileItem &item : items) {
        if (selection.contains(item.path))
            return item;
    }
    return std::nullopt;
}

QList<FileItem> selectedItems(const QList<FileItem> &items, const QSet<QString> &selection)
{
    QList<FileItem> selected;
    if (selection.isEmpty())
        return selected;
    for (const FileItem &item : items) {
        if (selection.contains(item.path))
            selected.append(item);
    }
    return selected;
}

bool canTransfer(bool connected, bool busy, const std::optional<FileItem> &selected)
{
    // The order of the && matters: `selected` is dereferenced only after canActOnSelection has
    // found that it holds a value.
    return canActOnSelection(connected, busy, selected) && selected->kind != FileItemKind::directory;
}

bool canActOnSelection(bool connected, bool busy, const std::optional<FileItem> &selected)
{
    return connected && !busy && selected.has_value();
}

bool isPlainName(const QString &name)
{
    return isPlainFileName(name);
}

} // namespace PaneRules
