/*
 * Holds the pane's entries and answers each cell's text per role only when a view asks, so nothing
 * is formatted ahead. setItems swaps the whole list through a model reset, while setCutItemIDs
 * only announces the cut flag again for every row. Kind icons are built on first request and kept
 * per kind.
 */
#include "Korvane/SFTP/Views/FilePaneModel.h"

#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"
#include "Korvane/SFTP/Views/FileItemRow.h"

FilePaneModel::FilePaneModel(QObject *parent, const QLocale &locale)
    : QAbstractListModel(parent)
    , m_locale(FileItemRow::dateLocale(locale))
    , m_dateFormat(FileItemRow::dateFormat(locale))
{}

void FilePaneModel::setItems(const QList<FileItem> &items)
{
    setItems(DisplayedItems(items));
}

void FilePaneModel::setItems(const DisplayedItems &items)
{
    // A reset, not row inserts: views drop every index they hold, the list view's selection
    // included, and ask for all rows anew.
    beginResetModel();
    m_items = items;
    endResetModel();
}

void FilePaneModel::setCutItemIDs(const QSet<QString> &paths)
{
    // An equal set returns early, so no row is repainted for nothing.
    if (paths == m_cutItemIDs)
        return;
    m_cutItemIDs = paths;
    // An empty list has no row 0 to name; otherwise every row is announced, for IsCutRole alone.
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1), {IsCutRole});
}

int FilePaneModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant FilePaneModel::data(const QModelIndex &index, int role) const
{
    // Refuses an index that no longer points into the list.
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const FileItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameTextRole:
        return OutsideText::oneLine(item.name);
    case Qt::DecorationRole: {
        // `data` is const, hence the mutable cache, indexed by the kind's value and filled the
        // first time that kind is drawn.
        QIcon &icon = m_kindIcons[int(item.kind)];
        if (icon.isNull())
            icon = SymbolIcons::icon(FileItemRow::kindSymbol(item.kind));
        return icon;
    }
    case SizeTextRole:
        return FileItemRow::sizeText(item);
    case PermissionsTextRole:
        return OutsideText::oneLine(item.permissions);
    case DateTextRole:
        return FileItemRow::dateText(item.modifiedAt, m_locale, m_dateFormat);
    case KindSymbolRole:
        return FileItemRow::kindSymbol(item.kind);
    case IsCutRole:
        return m_cutItemIDs.contains(item.path);
    case PathRole:
        return item.path;
    default:
        return {};
    }
}

Qt::ItemFlags FilePaneModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

Qt::DropActions FilePaneModel::supportedDragActions() const
{
    // Drags out of the pane offer Copy only.
    return Qt::CopyAction;
}
