/*
 * Builds one file pane: a header with the title and the up and refresh buttons, path breadcrumbs,
 * a filter bar, a sort header, and a stack showing either the rows or an empty-state view. User
 * actions go out through the Callbacks struct or signals, and the owner pushes state back through
 * setPath, setItems, setSelection, setSort and the other setters. The selection is held as a set
 * of paths so it survives changes of rows; applySelection writes it into the list while
 * m_applyingSelection is set, so takeSelectionFromList ignores the echo. Drags over the rows or
 * the empty state are judged by the DropTarget, and a DropOverlay covers the pane while one is
 * accepted.
 */
#include "Korvane/SFTP/Views/FilePane.h"

#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"
#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/SFTP/Views/DropOverlay.h"
#include "Korvane/SFTP/Views/FileItemRow.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"
#include "Korvane/SFTP/Views/FilePaneSortHeader.h"
#include "Korvane/SFTP/Views/PathBreadcrumbs.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// This is a one-pixel horizontal rule drawn in the palette's Mid colour.
QFrame *makeDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

// An icon-only button whose title is its accessible name only: no tooltip.
QToolButton *makeIconButton(const LabelledIcon &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    label.applyTo(button);
    // The tooltip is cleared after applyTo, so the button ends with none, whatever applyTo set.
    button->setToolTip(QString());
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setAccessibleName(label.title);
    return button;
}

// While a menu is open its own entries take their shortcuts, so that a key acts on the menu's rows and not on
// whatever has the focus behind it.
class MenuShortcuts : public QObject {
public:
    explicit MenuShortcuts(QMenu *menu)
        : QObject(menu)
        , m_menu(menu)
    {
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only ShortcutOverride and KeyPress events sent to this menu are examined; every other
        // event passes on unchanged.
        if (watched != m_menu || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // The whole key combination with its modifiers is compared against each action's
        // shortcuts.
        QAction *action = actionFor(QKeySequence(key->keyCombination()));
        if (!action)
            return false;
        // Accepting the ShortcutOverride keeps a shortcut behind the menu from firing and lets the
        // key arrive here as a KeyPress. Only that KeyPress closes the menu and runs the action.
        key->accept();
        if (event->type() == QEvent::KeyPress) {
            m_menu->close();
            action->trigger();
        }
        return true;
    }

private:
    QAction *actionFor(const QKeySequence &pressed) const
    {
        for (QAction *action : m_menu->actions()) {
            // Disabled actions never match, and when two actions share a key the first in menu
            // order wins.
            if (action->isEnabled() && action->shortcuts().contains(pressed))
                return action;
        }
        return nullptr;
    }

    QMenu *m_menu;
};

} // namespace

FilePane::FilePane(const QString &title, bool isRemote, Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_isRemote(isRemote)
    , m_callbacks(std::move(callbacks))
{
    setMinimumWidth(minimumPaneWidth);

    // Each callback may be empty and is checked before every call, so an action without one simply
    // does nothing.
    m_breadcrumbs = new PathBreadcrumbs(
        isRemote,
        [this](const QString &path) {
            if (m_callbacks.onJumpTo)
                m_callbacks.onJumpTo(path);
        },
        this);
    m_sortHeader = new FilePaneSortHeader(
        [this](FileSortKey key) {
            if (m_callbacks.onToggleSort)
                m_callbacks.onToggleSort(key);
        },
        this);

    m_model = new FilePaneModel(this);
    m_list = new FileListView(isRemote, this);
    // The delegate is parented to the list, so it lives exactly as long as the view that uses it.
    m_list->setItemDelegate(new FileItemRow(m_list));
    m_list->setFileModel(m_model);
    m_list->setAccessibleName(title);
    // This must come after setFileModel, because setting a model gives the list a new selection
    // model; an earlier connection would watch one no longer in use.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FilePane::takeSelectionFromList);
    // A double click and Return on the current row both end in openRow.
    connect(m_list, &QAbstractItemView::doubleClicked, this, &FilePane::openRow);
    connect(m_list, &FileListView::menuRequested, this, &FilePane::showMenu);
    connect(m_list, &FileListView::openRequested, this, &FilePane::openRow);
    connect(m_list, &FileListView::upRequested, this, [this] {
        if (m_callbacks.onUp)
            m_callbacks.onUp();
    });
    // When the scroll bar appears or goes, the sort header's trailing inset follows, so its
    // columns stay above the row columns.
    connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, &FilePane::updateSortHeaderInset);

    m_emptyState = new EmptyStateView(QString(), QStringLiteral("folder"), QString(), this);
    m_emptyState->setAutoFillBackground(true);
    m_emptyState->setBackgroundRole(QPalette::Base);
    // It takes the list's place, in the Tab order too, and the list's keys that need no rows: a folder opened
    // from the list turns out empty with the focus here, and the way back up is the same keys.
    m_emptyState->setFocusPolicy(Qt::StrongFocus);
    m_emptyState->setContextMenuPolicy(Qt::CustomContextMenu);
    // The empty state has no rows, so its menu is the background menu, reached with an invalid
    // index.
    connect(m_emptyState, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { showMenu(QModelIndex(), m_emptyState->mapToGlobal(position)); });

    m_content = new QStackedWidget(this);
    m_content->addWidget(m_emptyState);
    m_content->addWidget(m_list);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader(title));
    layout->addWidget(m_breadcrumbs);
    layout->addWidget(makeFilterBar());
    layout->addWidget(makeDivider(this));
    layout->addWidget(m_sortHeader);
    layout->addWidget(makeDivider(this));
    layout->addWidget(m_content, 1);

    // The pane shows the empty state until the first setItems brings rows.
    m_content->setCurrentWidget(m_emptyState);

    // The overlay is created outside the layout so it floats over the other children;
    // placeDropOverlay sizes it to the whole pane.
    m_dropOverlay = new DropOverlay(this);
    m_dropOverlay->hide();
    // Only one of these two is visible at a time. Each takes drops, and this pane's filter routes
    // their drag events to handleDragEvent.
    for (QWidget *target : {static_cast<QWidget *>(m_list->viewport()), static_cast<QWidget *>(m_emptyState)}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

void FilePane::setDropTarget(DropTarget target)
{
    m_dropTarget = std::move(target);
}

bool FilePane::eventFilter(QObject *watched, QEvent *event)
{
    // On the empty state the up keys are handled here, so the same keys go up whether the folder
    // has rows or not.
    if (watched == m_emptyState && event->type() == QEvent::KeyPress &&
        FileListView::isUpKey(static_cast<QKeyEvent *>(event))) {
        if (m_callbacks.onUp)
            m_callbacks.onUp();
        return true;
    }
    if (watched == m_list->viewport() || watched == m_emptyState) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            return handleDragEvent(event);
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool FilePane::handleDragEvent(QEvent *event)
{
    // A leave carries no data to judge; it only hides the overlay.
    if (event->type() == QEvent::DragLeave) {
        setDropTargeted(false);
        event->accept();
        return true;
    }
    // DragEnter and DragMove events derive from QDropEvent, so one cast serves all three remaining
    // types.
    auto *drop = static_cast<QDropEvent *>(event);
    // The answer is always Copy; a source that does not offer it would take the refusal of its action for a Move.
    const bool accepted =
        (drop->possibleActions() & Qt::CopyAction) && m_dropTarget.accepts && m_dropTarget.accepts(drop->mimeData());
    if (event->type() == QEvent::Drop) {
        setDropTargeted(false);
        // A drop is accepted only when perform reports success; otherwise it is ignored and the
        // source gets no action back.
        if (accepted && m_dropTarget.perform && m_dropTarget.perform(drop->mimeData())) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    // A refused enter or move is ignored, and the overlay goes away if it was up.
    if (!accepted) {
        drop->ignore();
        setDropTargeted(false);
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    setDropTargeted(true);
    return true;
}

void FilePane::setDropTargeted(bool targeted)
{
    // The hint is refreshed on every accepted move, before the early return, so a hint that
    // changes while the drag hovers is shown.
    if (targeted && m_dropTarget.hint)
        m_dropOverlay->setHint(m_dropTarget.hint());
    // Placing, raising and showing happen only when the state actually changes.
    if (targeted == m_isDropTargeted)
        return;
    m_isDropTargeted = targeted;
    if (targeted) {
        placeDropOverlay();
        // Raising puts the overlay above every other child of the pane before it appears.
        m_dropOverlay->raise();
    }
    m_dropOverlay->setVisible(targeted);
}

void FilePane::placeDropOverlay()
{
    // The overlay covers the whole pane, header included, which is where its capsule is drawn.
    m_dropOverlay->setGeometry(rect());
}

void FilePane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay is kept sized as the pane resizes, whether it is shown or not.
    placeDropOverlay();
}

QWidget *FilePane::makeHeader(const QString &title)
{
    auto *header = new QWidget(this);
    m_title = new QLabel(title, header);
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);

    m_upButton = makeIconButton(labelledIcon(SFTPViewsTexts::goUp(), QStringLiteral("arrow.up.to.line")), header);
    m_refreshButton =
        makeIconButton(labelledIcon(SFTPViewsTexts::refresh(), QStringLiteral("arrow.clockwise")), header);
    connect(m_upButton, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onUp)
            m_callbacks.onUp();
    });
    connect(m_refreshButton, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onRefresh)
            m_callbacks.onRefresh();
    });

    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(m_title);
    row->addStretch(1);
    row->addWidget(m_upButton);
    row->addWidget(m_refreshButton);
    return header;
}

QWidget *FilePane::makeFilterBar()
{
    auto *bar = new QWidget(this);
    m_searchIcon = new QLabel(bar);

    m_searchField = new QLineEdit(bar);
    m_searchField->setPlaceholderText(SFTPViewsTexts::searchPlaceholder());
    m_searchField->setAccessibleName(SFTPViewsTexts::searchPlaceholder());
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setFont(FileItemRow::captionFont(m_searchField->font()));
    // The connection uses textEdited, not textChanged, so setText from setSearchQuery sends no
    // searchQueryChanged back to the owner.
    connect(m_searchField, &QLineEdit::textEdited, this, &FilePane::searchQueryChanged);

    m_hiddenToggle = new QToolButton(bar);
    m_hiddenToggle->setCheckable(true);
    m_hiddenToggle->setAutoRaise(true);
    m_hiddenToggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_hiddenToggle->setIconSize(QSize(14, 14));
    // A click updates the pane's own state and icons before telling the owner. If the owner
    // answers with setShowHidden and the same value, that call returns early.
    connect(m_hiddenToggle, &QToolButton::clicked, this, [this](bool checked) {
        m_showHidden = checked;
        updateHiddenToggle();
        Q_EMIT showHiddenChanged(checked);
    });

    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    row->addWidget(m_searchIcon);
    row->addWidget(m_searchField, 1);
    row->addWidget(m_hiddenToggle);
    // This first call gives the toggle and the search icon their look; changeEvent repeats it on
    // palette and style changes.
    updateHiddenToggle();
    return bar;
}

void FilePane::setPath(const QString &path)
{
    // The same path changes nothing, so a refresh of the folder keeps its scroll position.
    if (path == m_breadcrumbs->path())
        return;
    m_breadcrumbs->setPath(path);
    // Another folder opens at its top, whether its rows come before or after its path.
    m_list->scrollToTop();
    // The flag makes the next setItems scroll to the top as well, for rows that arrive after the
    // path; setItems clears it.
    m_scrollToTopOnItems = true;
}

void FilePane::setItems(const QList<FileItem> &items)
{
    setItems(DisplayedItems(items));
}

void FilePane::setItems(const DisplayedItems &items)
{
    // Any selectionChanged the list emits while the model changes is dropped by
    // takeSelectionFromList.
    m_applyingSelection = true;
    m_model->setItems(items);
    m_applyingSelection = false;
    // The empty state stands in whenever items is empty.
    m_content->setCurrentWidget(items.isEmpty() ? static_cast<QWidget *>(m_emptyState) : m_list);
    // The list may have just been shown or hidden, and that decides whether its scroll bar counts
    // for the inset.
    updateSortHeaderInset();
    // The stored paths are written onto the new rows. Paths with no row select nothing but stay in
    // m_selection.
    applySelection();
    // std::exchange reads the flag and clears it in one step.
    if (std::exchange(m_scrollToTopOnItems, false))
        m_list->scrollToTop();
}

void FilePane::setSelection(const QSet<QString> &paths)
{
    if (paths == m_selection)
        return;
    m_selection = paths;
    applySelection();
}

void FilePane::setSearchQuery(const QString &query)
{
    // Text is set only when it differs, so the owner echoing the query back does not move the
    // cursor to the end while the user types.
    if (m_searchField->text() != query)
        m_searchField->setText(query);
}

void FilePane::setShowHidden(bool showHidden)
{
    if (showHidden == m_showHidden)
        return;
    m_showHidden = showHidden;
    updateHiddenToggle();
}

void FilePane::setSort(FileSortKey key, bool ascending)
{
    m_sortHeader->setSort(key, ascending);
}

void FilePane::setCutItemIDs(const QSet<QString> &paths)
{
    m_model->setCutItemIDs(paths);
}

void FilePane::setEmptyTitle(const QString &title)
{
    m_emptyState->setTitle(title);
}

QString FilePane::title() const
{
    return m_title->text();
}

const QString &FilePane::path() const
{
    return m_breadcrumbs->path();
}

const DisplayedItems &FilePane::items() const
{
    return m_model->items();
}

QString FilePane::searchQuery() const
{
    return m_searchField->text();
}

bool FilePane::isShowingEmptyState() const
{
    return m_content->currentWidget() == m_emptyState;
}

void FilePane::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The toggle's icon and the tinted search icon depend on palette colours, so a palette or
    // style change rebuilds them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateHiddenToggle();
}

void FilePane::applySelection()
{
    // A reset of the rows drops the list's selection; the pane's own is put back, and no signal goes out for it.
    QItemSelection selection;
    int firstSelected = -1;
    if (!m_selection.isEmpty()) {
        const DisplayedItems &items = m_model->items();
        int runStart = -1;
        // The loop runs one step past the last row to close a run that reaches the end. Each run
        // of adjacent selected rows becomes one range; e.g. rows 1, 2, 3 and 6 of 8 give the
        // ranges 1–3 and 6–6, and row 1 becomes current.
        for (int row = 0; row <= int(items.size()); ++row) {
            const bool selected = row < items.size() && m_selection.contains(items.at(row).path);
            if (selected && runStart < 0)
                runStart = row;
            if (!selected && runStart >= 0) {
                selection.select(m_model->index(runStart), m_model->index(row - 1));
                if (firstSelected < 0)
                    firstSelected = runStart;
                runStart = -1;
            }
        }
    }
    m_applyingSelection = true;
    QItemSelectionModel *selectionModel = m_list->selectionModel();
    // ClearAndSelect replaces whatever the list had, and an empty selection clears it.
    selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
    if (firstSelected >= 0)
        selectionModel->setCurrentIndex(m_model->index(firstSelected), QItemSelectionModel::NoUpdate);
    m_applyingSelection = false;
}

void FilePane::takeSelectionFromList()
{
    // The echo is ignored while setItems or applySelection writes the selection, so the owner
    // hears only changes the user made.
    if (m_applyingSelection)
        return;
    // The user chose among the shown rows: the selection is what the list shows selected now.
    QSet<QString> paths;
    for (const QModelIndex &index : m_list->selectionModel()->selectedRows())
        paths.insert(m_model->itemAt(index.row()).path);
    // When the set of paths is the same, e.g. the same rows selected again, no signal goes out.
    if (paths == m_selection)
        return;
    m_selection = paths;
    Q_EMIT selectionChanged(m_selection);
}

void FilePane::updateHiddenToggle()
{
    m_hiddenToggle->setChecked(m_showHidden);
    m_hiddenToggle->setIcon(SymbolIcons::icon(m_showHidden ? QStringLiteral("eye.fill") : QStringLiteral("eye.slash")));
    m_hiddenToggle->setToolTip(m_showHidden ? SFTPViewsTexts::hideHiddenEntries()
                                            : SFTPViewsTexts::showHiddenEntries());
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5);
    // The magnifying glass is as tall as the caption font, which is also the search field's font.
    const int size = QFontMetrics(FileItemRow::captionFont(font())).height();
    // The device pixel ratio keeps the symbol sharp on high-density screens.
    m_searchIcon->setPixmap(tintedSymbol(QStringLiteral("magnifyingglass"), secondary, size, devicePixelRatioF()));
}

void FilePane::updateSortHeaderInset()
{
    QScrollBar *bar = m_list->verticalScrollBar();
    // The inset is the scroll bar's width only while the list is shown and can scroll; e.g. a few
    // rows in a tall pane give minimum == maximum and no inset.
    const bool shown = m_list->isVisible() && bar->maximum() > bar->minimum();
    m_sortHeader->setTrailingInset(shown ? bar->sizeHint().width() : 0);
}

void FilePane::showMenu(const QModelIndex &index, const QPoint &globalPosition)
{
    auto *menu = new QMenu(this);
    // popup returns at once, so WA_DeleteOnClose frees the menu once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (index.isValid()) {
        if (m_callbacks.rowMenu)
            m_callbacks.rowMenu(menu, m_model->itemAt(index.row()));
    } else if (m_callbacks.emptyMenu) {
        m_callbacks.emptyMenu(menu);
    }
    // When the callbacks added no entries, nothing pops up and the menu is deleted at once.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // The filter is parented to the menu, so it is destroyed along with it.
    new MenuShortcuts(menu);
    menu->popup(globalPosition);
}

void FilePane::openRow(const QModelIndex &index)
{
    // The row is checked against the model's items before itemAt is called; without an onOpen
    // callback nothing happens.
    if (!index.isValid() || index.row() >= m_model->items().size() || !m_callbacks.onOpen)
        return;
    m_callbacks.onOpen(m_model->itemAt(index.row()));
}
