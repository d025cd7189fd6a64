/*
 * List view for one pane that turns key presses, right presses and drags into its own signals and
 * drag payload. mousePressEvent records the row and point of a left press, and startDrag later
 * uses them, not the selection, to build a FileDragModifier payload and a picture of that row.
 * contextMenuEvent and keyPressEvent only emit menuRequested, openRequested and upRequested,
 * leaving the action to the pane. startDrag reads items through the model given to setFileModel
 * and does nothing before one is set.
 */
#include "Korvane/SFTP/Views/FileListView.h"

#include "Korvane/SFTP/Views/FileDragModifier.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

FileListView::FileListView(bool isRemote, QWidget *parent)
    : QListView(parent)
    , m_isRemote(isRemote)
{
    // FileItemRow::sizeHint ignores the index, so all rows really are the same height and the view
    // can skip measuring each one.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    // The view accepts no drops itself; the pane takes drag events on the viewport through its
    // event filter.
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setLayoutMode(QListView::SinglePass);
}

bool FileListView::isUpKey(const QKeyEvent *event)
{
    // The keypad flag is dropped so that a key reported with it still matches.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier) ||
           (event->key() == Qt::Key_Up && modifiers == Qt::AltModifier);
}

void FileListView::setFileModel(FilePaneModel *model)
{
    m_model = model;
    setModel(model);
}

void FileListView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        // The context menu event follows on its own. A selected row keeps the selection it belongs to; another row
        // becomes the selection, so that the highlight shows what the menu acts on.
        setFocus(Qt::MouseFocusReason);
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid()) {
            const QItemSelectionModel::SelectionFlags flags =
                selectionModel()->isSelected(index) ? QItemSelectionModel::NoUpdate
                                                    : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
            // NoUpdate moves only the current row and leaves a selection that already contains it
            // as it is.
            selectionModel()->setCurrentIndex(index, flags);
        }
        // The base class never sees a right press, so it starts no rubber band or drag and does
        // not change the selection any further.
        event->accept();
        return;
    }
    m_pressPosition = event->position().toPoint();
    // A persistent index follows its row if rows move before the drag begins.
    m_pressedIndex = indexAt(m_pressPosition);
    QListView::mousePressEvent(event);
}

void FileListView::contextMenuEvent(QContextMenuEvent *event)
{
    QModelIndex index;
    QPoint position = event->globalPos();
    // From the mouse, the index is the row under the pointer, or invalid over the background. From
    // the keyboard, it is the current row only if that row is selected, with the menu at the row's
    // lower left corner; otherwise the index is invalid and the menu opens at the event's
    // position.
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = indexAt(event->pos());
    } else if (currentIndex().isValid() && selectionModel()->isSelected(currentIndex())) {
        index = currentIndex();
        position = viewport()->mapToGlobal(visualRect(index).bottomLeft());
    }
    Q_EMIT menuRequested(index, position);
    event->accept();
}

void FileListView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        if (currentIndex().isValid())
            Q_EMIT openRequested(currentIndex());
        event->accept();
        return;
    }
    if (isUpKey(event)) {
        Q_EMIT upRequested();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// supportedActions is ignored, and Copy is the only action offered.
void FileListView::startDrag(Qt::DropActions)
{
    // Qt would drag the whole selection; the row under the press is the one the user took.
    const QModelIndex index = m_pressedIndex;
    if (!m_model || !index.isValid())
        return;
    const FileDragModifier modifier{m_isRemote, m_model->itemAt(index.row())};
    auto *drag = new QDrag(this);
    drag->setMimeData(modifier.makeMimeData());
    // The picture is the row as drawn, and the hot spot keeps the pointer where the press landed
    // inside it.
    drag->setPixmap(viewport()->grab(visualRect(index)));
    drag->setHotSpot(m_pressPosition - visualRect(index).topLeft());
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}
