#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/FileSortKey.h"

#include <QList>
#include <QString>

// What a pane shows of its listing: hidden entries ("." names) only when asked, and only names that contain
// the search text, ignoring case. Entries keep their incoming order.
QList<FileItem> filteredItems(QList<FileItem> items, const QString &query, bool showHidden);

// The pane's listing in the chosen column order. Directories stay on top in both directions; entries the key
// does not separate keep their incoming order, so the listing's own order breaks ties.
QList<FileItem> sortedItems(QList<FileItem> items, FileSortKey key, bool ascending);
