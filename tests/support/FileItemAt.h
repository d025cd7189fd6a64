#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

// The item a pane would show for the entry at `path`, as far as a test needs one.
inline FileItem fileItemAt(const QString &path, FileItemKind kind = FileItemKind::file, qint64 size = 0)
{
    FileItem item;
    item.path = path;
    item.name = QFileInfo(path).fileName();
    item.kind = kind;
    item.size = size;
    return item;
}

// The names of `items`, sorted.
inline QStringList sortedNamesOf(const QList<FileItem> &items)
{
    QStringList names;
    for (const FileItem &item : items)
        names.append(item.name);
    names.sort();
    return names;
}
