/*
 * Runs the context-menu entries and keyboard shortcuts of one file pane against the shared view
 * model and page. Menus and shortcuts both take their entry list from SFTPPaneMenus with the
 * current facts(), so a shortcut is enabled exactly when the matching menu entry would be. trigger
 * finds the entry in that list and hands it to run. run dispatches to the model's operations, the
 * page's prompts and delete confirmations, the system clipboard or the file manager reveal. Row
 * entries act on rowItems: the pane's selection when the row is part of it, else the row alone.
 * run does nothing once the model or page is gone.
 */
#include "Korvane/SFTP/Views/SFTPPaneActions.h"

#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FileManagerReveal.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

using namespace SFTPPaneMenus;

namespace {

// The browser's operations run on by themselves and publish their own outcome.
void start(QCoro::Task<> task)
{
    // The task is moved into a named local that is dropped when the function returns, and nothing
    // here waits for it. [[maybe_unused]] marks that the local is never read.
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

// These entries act on the list's folder, not on a row: paste, paste-overwrite, new folder,
// refresh and the separator. Every other entry needs a row, and trigger ignores it when there is
// none.
bool needsRow(Entry entry)
{
    switch (entry) {
    case Entry::paste:
    case Entry::pasteOverwrite:
    case Entry::newFolder:
    case Entry::refresh:
    case Entry::separator:
        return false;
    default:
        return true;
    }
}

} // namespace

// The pane is the QObject parent, so these actions are deleted with the pane. The shortcuts are
// installed at once, so the pane must already have its list view and empty state.
SFTPPaneActions::SFTPPaneActions(SFTPView *page, SFTPViewModel *viewModel, FilePane *pane, bool isRemote,
                                 FileManagerReveal *reveal)
    : QObject(pane)
    , m_page(page)
    , m_viewModel(viewModel)
    , m_pane(pane)
    , m_isRemote(isRemote)
    , m_reveal(reveal)
{
    addShortcuts();
}

// Without a model, every fact is false. That disables paste and the remote-only entries, while
// local new folder and refresh stay enabled, although run then does nothing.
Facts SFTPPaneActions::facts() const
{
    Facts facts;
    if (!m_viewModel)
        return facts;
    facts.isBusy = m_viewModel->isBusy();
    facts.isRemoteConnected = m_viewModel->isRemoteConnected();
    // The paste rule depends on which pane this is, because the model answers separately for each
    // side.
    facts.canPaste = m_isRemote ? m_viewModel->canPasteRemote() : m_viewModel->canPasteLocal();
    return facts;
}

// Facts are read once per fill, so the menu shows the state at the moment it opens. Each action
// captures the entry and a copy of the row, so a later click still acts on that row.
void SFTPPaneActions::fillRowMenu(QMenu *menu, const FileItem &item)
{
    for (const Item &entry : rowMenu(m_isRemote, item, facts())) {
        if (entry.entry == Entry::separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.text);
        action->setShortcuts(entry.shortcuts);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, [this, e = entry.entry, item] { run(e, item); });
    }
}

// Background entries never need a row, so each action runs with nullopt.
void SFTPPaneActions::fillBackgroundMenu(QMenu *menu)
{
    for (const Item &entry : backgroundMenu(m_isRemote, facts())) {
        if (entry.entry == Entry::separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.text);
        action->setShortcuts(entry.shortcuts);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, [this, e = entry.entry] { run(e, std::nullopt); });
    }
}

// Installs two sets of actions: eight on the list and, on the empty state, only the three that
// need no row. Entries such as open or rename get no action here; shortcuts() has no keys for them
// anyway.
void SFTPPaneActions::addShortcuts()
{
    FileListView *list = m_pane->listView();
    for (const Entry entry : {Entry::cut, Entry::copy, Entry::paste, Entry::pasteOverwrite, Entry::duplicate,
                              Entry::remove, Entry::copyPath, Entry::refresh}) {
        auto *action = new QAction(list);
        action->setShortcuts(shortcuts(entry));
        // Only while the list has the focus: the search field's own keys stay its own.
        action->setShortcutContext(Qt::WidgetShortcut);
        // The row is looked up when the key is pressed, not when the action is created.
        connect(action, &QAction::triggered, this, [this, entry] { trigger(entry, currentRow()); });
        list->addAction(action);
    }
    // The empty state has no list: its shortcuts are those of the background.
    for (const Entry entry : {Entry::paste, Entry::pasteOverwrite, Entry::refresh}) {
        auto *action = new QAction(m_pane->emptyState());
        action->setShortcuts(shortcuts(entry));
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, [this, entry] { trigger(entry, std::nullopt); });
        m_pane->emptyState()->addAction(action);
    }
}

// Falls back to the selected row with the lowest number. Example: the current row 5 is not
// selected and rows 7 and 2 are, so row 2 is used. An index past the model's items gives nullopt.
std::optional<FileItem> SFTPPaneActions::currentRow() const
{
    // The current row when it is selected, else the first selected row: a key acts on the selection, never on a
    // row the user took out of it.
    FileListView *list = m_pane->listView();
    const QModelIndex current = list->currentIndex();
    QModelIndex index;
    if (current.isValid() && list->selectionModel()->isSelected(current)) {
        index = current;
    } else {
        const QModelIndexList selected = list->selectionModel()->selectedRows();
        for (const QModelIndex &row : selected) {
            if (!index.isValid() || row.row() < index.row())
                index = row;
        }
    }
    if (!index.isValid() || index.row() >= m_pane->model()->items().size())
        return std::nullopt;
    return m_pane->model()->itemAt(index.row());
}

// Rebuilds the list the matching menu would show, so a shortcut follows the same enabling. An
// entry missing from that list, such as upload on the remote pane or open on a file row, does
// nothing. Entries that need no row are checked against the background menu even when a row is
// given. Example: Ctrl+V with a row selected is checked against the background menu's paste,
// enabled only when canPaste is true.
void SFTPPaneActions::trigger(Entry entry, const std::optional<FileItem> &row)
{
    if (needsRow(entry) && !row)
        return;
    const QList<Item> items =
        row && needsRow(entry) ? rowMenu(m_isRemote, *row, facts()) : backgroundMenu(m_isRemote, facts());
    for (const Item &item : items) {
        if (item.entry == entry) {
            if (item.enabled)
                run(entry, row);
            return;
        }
    }
}

// Row entries dereference row without a check. trigger and the row menu supply a row for every
// entry that needsRow marks, and the background menu only holds entries that need none.
void SFTPPaneActions::run(Entry entry, const std::optional<FileItem> &row)
{
    if (!m_viewModel || !m_page)
        return;
    SFTPViewModel *model = m_viewModel;
    switch (entry) {
    // Remote folders and files open through the model's task. Local rows go to the page, which
    // ignores anything but a directory.
    case Entry::open:
        if (m_isRemote)
            start(model->openRemote(*row));
        else
            m_page->openLocalItem(*row);
        break;
    // Only runs when a reveal helper was given. Only the local row menu offers this entry.
    case Entry::revealInFileManager:
        if (m_reveal)
            m_reveal->reveal(row->path);
        break;
    case Entry::upload:
    case Entry::download:
        // The selection the row belongs to, else the row alone becomes the selection, whether or not the transfer
        // can run now.
        if (m_isRemote) {
            if (!model->selectedRemoteItemIDs().contains(row->path))
                model->setSelectedRemoteItemIDs({row->path});
            start(model->downloadSelected());
        } else {
            if (!model->selectedLocalItemIDs().contains(row->path))
                model->setSelectedLocalItemIDs({row->path});
            start(model->uploadSelected());
        }
        break;
    case Entry::cut:
    case Entry::copy:
        // cut decides whether the clipboard entry is a move or a copy. Both act on rowItems, not
        // just the clicked row.
        putOnClipboard(*row, entry == Entry::cut);
        break;
    case Entry::paste:
    case Entry::pasteOverwrite:
        if (m_isRemote)
            start(model->pasteRemote(entry == Entry::pasteOverwrite));
        else
            start(model->pasteLocal(entry == Entry::pasteOverwrite));
        break;
    case Entry::duplicate:
        start(model->duplicate(*row, m_isRemote));
        break;
    case Entry::rename:
        m_page->openNamePrompt(m_isRemote ? NamePrompt::rename(*row, SFTPViewsTexts::rename())
                                          : NamePrompt::renameLocal(*row, SFTPViewsTexts::rename()));
        break;
    // Each pending request gets a fresh QUuid.
    case Entry::remove: {
        // Several selected rows ask the tool bar's question about all of them.
        const FilePaneSource source = m_isRemote ? FilePaneSource::remote : FilePaneSource::local;
        const QList<FileItem> items = rowItems(*row);
        if (items.size() > 1)
            m_page->setPendingBulkDelete(PendingBulkDelete{QUuid::createUuid(), items, source});
        else
            m_page->setPendingDelete(PendingDelete{QUuid::createUuid(), *row, source});
        break;
    }
    case Entry::copyPath: {
        // The path as text and nothing else: the browser's own clipboard stays as it is.
        auto *data = new QMimeData;
        data->setText(row->path);
        QGuiApplication::clipboard()->setMimeData(data);
        break;
    }
    // The prompt differs by side: a remote folder prompt or a local one, each with its own title.
    case Entry::newFolder:
        m_page->openNamePrompt(m_isRemote ? NamePrompt::newFolder(SFTPViewsTexts::newRemoteFolderTitle())
                                          : NamePrompt::newLocalFolder(SFTPViewsTexts::newLocalFolderTitle()));
        break;
    // The remote refresh is an asynchronous task, while the local one is a direct call on the
    // model.
    case Entry::refresh:
        if (m_isRemote)
            start(model->refreshRemote());
        else
            model->refreshLocal();
        break;
    case Entry::separator:
        break;
    }
}

// Reads both the id set and the item list from the pane's side of the model. clipboardItems then
// chooses between them by the row's path.
QList<FileItem> SFTPPaneActions::rowItems(const FileItem &row) const
{
    const QSet<QString> &selection =
        m_isRemote ? m_viewModel->selectedRemoteItemIDs() : m_viewModel->selectedLocalItemIDs();
    const QList<FileItem> selected =
        m_isRemote ? m_viewModel->selectedRemoteItems() : m_viewModel->selectedLocalItems();
    return clipboardItems(row, selection, selected);
}

// An empty result leaves the clipboard as it was. Otherwise the model's entry is replaced, and the
// page's banner and the dimming of cut rows follow through clipboardEntryChanged.
void SFTPPaneActions::putOnClipboard(const FileItem &row, bool cut)
{
    const QList<FileItem> items = rowItems(row);
    if (items.isEmpty())
        return;
    ClipboardEntry entry;
    entry.items = items;
    entry.source = m_isRemote ? FilePaneSource::remote : FilePaneSource::local;
    entry.operation = cut ? ClipboardEntry::Operation::cut : ClipboardEntry::Operation::copy;
    m_viewModel->setClipboardEntry(entry);
}
