// The page's name prompts (new folder, rename) and its confirmations before deleting one entry or several.
#include "Korvane/Platform/Widgets/AlertBox.h"
#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/NamePromptView.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "Korvane/SFTP/Views/SFTPViewParts.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QMessageBox>
#include <QPushButton>

using namespace SFTPPagePresentation;
using namespace SFTPViewParts;

// Turns the remote selection into a name prompt or a pending delete, and runs the model's
// operation once the user answers. openNamePrompt, showDeleteAlert and showBulkDeleteDialog each
// keep at most one dialog: they close the one shown before, and each finished handler acts only if
// the stored pointer is still its own dialog, so a replaced dialog finishing late changes nothing.
// Confirming a delete or committing a name hands the model's coroutine to start and returns at
// once. Store a pending value before showing it, because the show functions read it and only close
// the old box when it is empty.
void SFTPView::promptNewFolder()
{
    openNamePrompt(NamePrompt::newFolder(SFTPViewsTexts::newFolder()));
}

void SFTPView::promptRenameSelection()
{
    if (!m_viewModel)
        return;
    // Nothing opens when the model reports no selected item. The prompt carries that item, so the
    // rename still targets it even if the selection changes while the prompt is open.
    if (const std::optional<FileItem> item = m_viewModel->selectedRemoteItem())
        openNamePrompt(NamePrompt::rename(*item, SFTPViewsTexts::rename()));
}

void SFTPView::requestDeleteSelection()
{
    if (!m_viewModel)
        return;
    // No selected item does nothing. One item gets the single alert, which names it. Two or more
    // get the bulk dialog, which shows a count and lists the names in its details.
    const QList<FileItem> items = m_viewModel->selectedRemoteItems();
    if (items.isEmpty())
        return;
    if (items.size() == 1) {
        PendingDelete pending;
        pending.item = items.first();
        pending.source = FilePaneSource::remote;
        setPendingDelete(pending);
        return;
    }
    PendingBulkDelete pending;
    pending.items = items;
    pending.source = FilePaneSource::remote;
    setPendingBulkDelete(pending);
}

void SFTPView::openNamePrompt(const NamePrompt &prompt)
{
    // The pointer is cleared before close, so if the old prompt's finished handler runs, it sees
    // another pointer and leaves m_namePrompt alone for the new prompt.
    if (m_namePromptView) {
        NamePromptView *outdated = m_namePromptView;
        m_namePromptView = nullptr;
        outdated->close();
    }
    m_namePrompt = prompt;
    // The lambda holds its own copy of the prompt, so a commit uses the prompt that opened this
    // view even after m_namePrompt has been replaced or reset.
    auto *view = new NamePromptView(
        prompt, [this, prompt](const QString &name) { commitNamePrompt(prompt, name); }, this);
    m_namePromptView = view;
    connect(view, &QDialog::finished, this, [this, view] {
        if (m_namePromptView != view)
            return;
        m_namePromptView = nullptr;
        m_namePrompt.reset();
    });
    // open() returns at once; cleanup waits for finished.
    view->open();
}

void SFTPView::commitNamePrompt(const NamePrompt &prompt, const QString &value)
{
    if (!m_viewModel)
        return;
    // Both rename modes need the prompt's item; without one, nothing runs.
    switch (prompt.mode) {
    case NamePrompt::Mode::rename:
        if (prompt.item)
            start(m_viewModel->renameRemote(*prompt.item, value));
        break;
    case NamePrompt::Mode::renameLocal:
        if (prompt.item)
            start(m_viewModel->renameLocal(*prompt.item, value));
        break;
    case NamePrompt::Mode::newFolder:
        start(m_viewModel->createRemoteFolder(value));
        break;
    case NamePrompt::Mode::newLocalFolder:
        start(m_viewModel->createLocalFolder(value));
        break;
    }
}

void SFTPView::setPendingDelete(const std::optional<PendingDelete> &pending)
{
    m_pendingDelete = pending;
    showDeleteAlert();
}

void SFTPView::setPendingBulkDelete(const std::optional<PendingBulkDelete> &pending)
{
    m_pendingBulkDelete = pending;
    showBulkDeleteDialog();
}

void SFTPView::showDeleteAlert()
{
    if (m_deleteAlert) {
        QMessageBox *outdated = m_deleteAlert;
        m_deleteAlert = nullptr;
        outdated->close();
    }
    // Storing none ends here, after the old box has been closed.
    if (!m_pendingDelete)
        return;
    // A copy is taken because the handler runs later, when m_pendingDelete may already be reset or
    // replaced.
    const PendingDelete pending = *m_pendingDelete;
    QMessageBox *box = makeAlertBox(this, deleteAlertTitle(pending.source), OutsideText::oneLine(pending.item.name));
    box->setIcon(QMessageBox::Warning);
    QPushButton *remove = box->addButton(SFTPViewsTexts::remove(), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(SFTPViewsTexts::cancel(), QMessageBox::RejectRole);
    // Return must never delete: it answers "Abbrechen", as Escape does.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_deleteAlert = box;
    // The pending value is cleared before deleting, and only a click on the remove button deletes;
    // Cancel, Escape or closing the box do not.
    connect(box, &QDialog::finished, this, [this, box, remove, pending] {
        if (m_deleteAlert != box)
            return;
        m_deleteAlert = nullptr;
        m_pendingDelete.reset();
        if (box->clickedButton() == remove)
            confirmDelete(pending);
    });
    box->open();
}

void SFTPView::showBulkDeleteDialog()
{
    if (m_bulkDeleteDialog) {
        QMessageBox *outdated = m_bulkDeleteDialog;
        m_bulkDeleteDialog = nullptr;
        outdated->close();
    }
    if (!m_pendingBulkDelete)
        return;
    const PendingBulkDelete pending = *m_pendingBulkDelete;
    // The message gets the count and the detailed text lists the entries. For example, three items
    // show a message built from 3 and their names in the details.
    QMessageBox *box = makeAlertBox(this, bulkDeleteTitle(pending.source), bulkDeleteMessage(pending.items.size()));
    box->setIcon(QMessageBox::Warning);
    box->setDetailedText(bulkDeleteDetails(pending.items));
    QPushButton *removeAll = box->addButton(SFTPViewsTexts::deleteAll(), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(SFTPViewsTexts::cancel(), QMessageBox::RejectRole);
    // As in the single alert, Return and Escape both answer Cancel.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_bulkDeleteDialog = box;
    connect(box, &QDialog::finished, this, [this, box, removeAll, pending] {
        if (m_bulkDeleteDialog != box)
            return;
        m_bulkDeleteDialog = nullptr;
        m_pendingBulkDelete.reset();
        if (box->clickedButton() == removeAll)
            confirmBulkDelete(pending);
    });
    box->open();
}

void SFTPView::confirmDelete(const PendingDelete &pending)
{
    if (!m_viewModel)
        return;
    // The source chooses between the model's local and remote delete.
    if (pending.source == FilePaneSource::local)
        start(m_viewModel->deleteLocal(pending.item));
    else
        start(m_viewModel->deleteRemote(pending.item));
}

void SFTPView::confirmBulkDelete(const PendingBulkDelete &pending)
{
    if (!m_viewModel)
        return;
    if (pending.source == FilePaneSource::local)
        start(m_viewModel->deleteLocalItems(pending.items));
    else
        start(m_viewModel->deleteRemoteItems(pending.items));
}
