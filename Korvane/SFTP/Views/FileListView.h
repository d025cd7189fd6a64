#pragma once

#include <QListView>
#include <QPersistentModelIndex>

class FilePaneModel;

// The rows of a pane, with the habits of Linux file managers: a right press on a row that is not selected selects it
// alone and makes it current, on a selected row it keeps the selection (the row menu then acts on the selection);
// Return opens the current row, Backspace and Alt+Up go to the parent folder. A drag carries only the row it
// started on, with Copy as the one action offered.
class FileListView : public QListView {
    Q_OBJECT

public:
    FileListView(bool isRemote, QWidget *parent = nullptr);

    // Backspace or Alt+Up: the keys that go to the parent folder, in the list and wherever it stands in for it.
    static bool isUpKey(const QKeyEvent *event);

    void setFileModel(FilePaneModel *model);
    FilePaneModel *fileModel() const { return m_model; }

Q_SIGNALS:
    // A context menu for a row (valid index) or for the background below the rows (invalid index).
    void menuRequested(const QModelIndex &index, const QPoint &globalPosition);
    // Return or Enter on the current row, as a double click on it.
    void openRequested(const QModelIndex &index);
    // Backspace or Alt+Up.
    void upRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool m_isRemote;
    FilePaneModel *m_model = nullptr;
    QPersistentModelIndex m_pressedIndex;
    QPoint m_pressPosition;
};
