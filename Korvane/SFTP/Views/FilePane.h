#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/FileSortKey.h"
#include "Korvane/SFTP/Model/DisplayedItems.h"

#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>

class DropOverlay;
class EmptyStateView;
class FileListView;
class FilePaneModel;
class FilePaneSortHeader;
class PathBreadcrumbs;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QStackedWidget;
class QToolButton;

// One pane of the SFTP page: a header with the title, "Nach oben" and "Aktualisieren", the path as breadcrumbs,
// the search field and the hidden-entries toggle, the sort header, and the entries or an empty state. It shows
// what it is given, in the given order, and changes nothing itself: the user's input leaves it through the
// callbacks and the change signals of the selection, the search text and the hidden-entries toggle, which are
// emitted for the user's changes only, never for values set from outside.
class FilePane : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumPaneWidth = 360;

    struct Callbacks {
        std::function<void()> onRefresh;
        std::function<void()> onUp;
        // A double click on a row.
        std::function<void(const FileItem &item)> onOpen;
        // A click on a crumb, with the crumb's path.
        std::function<void(const QString &path)> onJumpTo;
        // A click on a column title, with the column's key.
        std::function<void(FileSortKey key)> onToggleSort;
        // Fill the context menu of a row, or of the background and the empty state. A menu left empty is not shown.
        std::function<void(QMenu *menu, const FileItem &item)> rowMenu;
        std::function<void(QMenu *menu)> emptyMenu;
    };

    // The pane as a drop target, for its rows and its empty state alike. Every drop it takes answers Copy, whatever
    // the source proposes: an accepted Move would make a file manager delete its originals. A drag that does not
    // offer Copy is refused.
    struct DropTarget {
        // Whether a drag that carries `data` may be dropped; one that may not shows nothing and is refused.
        std::function<bool(const QMimeData *data)> accepts;
        // Takes the drop: what it needs of `data` it reads at once, since `data` ends with the drop. False
        // refuses the drop.
        std::function<bool(const QMimeData *data)> perform;
        // The hint shown at the top while an accepted drag hovers.
        std::function<QString()> hint;
    };

    FilePane(const QString &title, bool isRemote, Callbacks callbacks, QWidget *parent = nullptr);

    void setDropTarget(DropTarget target);
    // An accepted drag hovers over the pane.
    bool isDropTargeted() const { return m_isDropTargeted; }
    DropOverlay *dropOverlay() const { return m_dropOverlay; }

    void setPath(const QString &path);
    void setItems(const QList<FileItem> &items);
    void setItems(const DisplayedItems &items);
    // The paths of the selected entries. Entries that the given items do not hold (hidden by the search, say) stay
    // in the selection and are selected again when they come back.
    void setSelection(const QSet<QString> &paths);
    void setSearchQuery(const QString &query);
    void setShowHidden(bool showHidden);
    void setSort(FileSortKey key, bool ascending);
    void setCutItemIDs(const QSet<QString> &paths);
    void setEmptyTitle(const QString &title);

    QString title() const;
    bool isRemote() const { return m_isRemote; }
    const QString &path() const;
    const DisplayedItems &items() const;
    const QSet<QString> &selection() const { return m_selection; }
    QString searchQuery() const;
    bool showHidden() const { return m_showHidden; }

    // The parts, for tests and for the page that arranges the panes.
    FileListView *listView() const { return m_list; }
    FilePaneModel *model() const { return m_model; }
    PathBreadcrumbs *breadcrumbs() const { return m_breadcrumbs; }
    FilePaneSortHeader *sortHeader() const { return m_sortHeader; }
    QToolButton *upButton() const { return m_upButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }
    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *hiddenToggle() const { return m_hiddenToggle; }
    EmptyStateView *emptyState() const { return m_emptyState; }
    bool isShowingEmptyState() const;

Q_SIGNALS:
    void selectionChanged(const QSet<QString> &paths);
    void searchQueryChanged(const QString &query);
    void showHiddenChanged(bool showHidden);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeHeader(const QString &title);
    QWidget *makeFilterBar();
    void applySelection();
    void takeSelectionFromList();
    void updateHiddenToggle();
    void updateSortHeaderInset();
    void showMenu(const QModelIndex &index, const QPoint &globalPosition);
    void openRow(const QModelIndex &index);
    bool handleDragEvent(QEvent *event);
    void setDropTargeted(bool targeted);
    void placeDropOverlay();

    bool m_isRemote;
    Callbacks m_callbacks;
    DropTarget m_dropTarget;
    bool m_isDropTargeted = false;
    DropOverlay *m_dropOverlay = nullptr;
    QSet<QString> m_selection;
    bool m_showHidden = false;
    // Set while the list's selection is made to match m_selection, so its signals are not taken for the user's.
    bool m_applyingSelection = false;
    // Set when the path changed and the next rows are those of another folder.
    bool m_scrollToTopOnItems = false;

    QLabel *m_title = nullptr;
    QToolButton *m_upButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    PathBreadcrumbs *m_breadcrumbs = nullptr;
    QLabel *m_searchIcon = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_hiddenToggle = nullptr;
    FilePaneSortHeader *m_sortHeader = nullptr;
    QStackedWidget *m_content = nullptr;
    EmptyStateView *m_emptyState = nullptr;
    FilePaneModel *m_model = nullptr;
    FileListView *m_list = nullptr;
};
