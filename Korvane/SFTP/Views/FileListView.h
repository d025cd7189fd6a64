#pragma once

#include <QListView>
#include <QPersistentModelIndex>

class FilePaneModel;

// The rows of a pane. Two things differ from a plain list view: a right press leaves the selection alone (the
// menus decide from the pressed row and the selection, and Qt would select the pressed row first), and a drag
// carries only the row it started on, with Copy as the one action offered.
class FileListView : public QListView {
    Q_OBJECT

public:
    FileListView(bool isRemote, QWidget *parent = nullptr);

    void setFileModel(FilePaneModel *model);
    FilePaneModel *fileModel() const { return m_model; }

Q_SIGNALS:
    // A context menu for a row (valid index) or for the background below the rows (invalid index).
    void menuRequested(const QModelIndex &index, const QPoint &globalPosition);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool m_isRemote;
    FilePaneModel *m_model = nullptr;
    QPersistentModelIndex m_pressedIndex;
    QPoint m_pressPosition;
};
