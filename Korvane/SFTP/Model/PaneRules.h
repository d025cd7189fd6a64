#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/FileSortKey.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// The derivations of a pane's state that the browser's panes and tool bar show: sort toggling, selection
// queries and the enabling of transfers.
namespace PaneRules {

struct SortOrder {
    FileSortKey key = FileSortKey::name;
    bool ascending = true;

    friend bool operator==(const SortOrder &, const SortOrder &) = default;
};

// A click on a column header: another column sorts ascending by it, the current column flips its direction.
SortOrder toggledSort(SortOrder current, FileSortKey clicked);

// The first entry of `items` (the full listing, in its order) whose path is selected, so the same selection
// always acts on the same entry.
std::optional<FileItem> selectedItem(const QList<FileItem> &items, const QSet<QString> &selection);
// Every entry of `items` whose path is selected, in listing order.
QList<FileItem> selectedItems(const QList<FileItem> &items, const QSet<QString> &selection);

// Upload and download take one selected entry that is not a folder, over a connection that is idle.
bool canTransfer(bool connected, bool busy, const std::optional<FileItem> &selected);
// Actions on the remote selection need one selected entry of any kind, over a connection that is idle.
bool canActOnSelection(bool connected, bool busy, const std::optional<FileItem> &selected);

// A typed name stays in its folder: one path component, so not empty, not "." or "..", without "/" and without NUL.
bool isPlainName(const QString &name);

} // namespace PaneRules
