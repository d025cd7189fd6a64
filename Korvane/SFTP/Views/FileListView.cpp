#include "Korvane/SFTP/Views/FileListView.h"

#include "Korvane/SFTP/Views/FileDragModifier.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

FileListView::FileListView(bool isRemote, QWidget *parent)
    : QListView(parent)
    , m_isRemote(isRemote)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setLayoutMode(QListView::SinglePass);
}

void FileListView::setFileModel(FilePaneModel *model)
{
    m_model = model;
    setModel(model);
}

void FileListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        // The context menu event follows on its own; the selection stays as the user made it.
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    m_pressPosition = event->position().toPoint();
    m_pressedIndex = indexAt(m_pressPosition);
    QListView::mousePressEvent(event);
}

void FileListView::contextMenuEvent(QContextMenuEvent *event)
{
    QModelIndex index;
    QPoint position = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = indexAt(event->pos());
    } else if (currentIndex().isValid() && selectionModel()->isSelected(currentIndex())) {
        index = currentIndex();
        position = viewport()->mapToGlobal(visualRect(index).bottomLeft());
    }
    Q_EMIT menuRequested(index, position);
    event->accept();
}

void FileListView::startDrag(Qt::DropActions)
{
    // Qt would drag the whole selection; the row under the press is the one the user took.
    const QModelIndex index = m_pressedIndex;
    if (!m_model || !index.isValid())
        return;
    const FileDragModifier modifier{m_isRemote, m_model->itemAt(index.row())};
    auto *drag = new QDrag(this);
    drag->setMimeData(modifier.makeMimeData());
    drag->setPixmap(viewport()->grab(visualRect(index)));
    drag->setHotSpot(m_pressPosition - visualRect(index).topLeft());
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
