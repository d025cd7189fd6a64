#include "Korvane/SFTP/Views/SFTPView.h"

#include "Korvane/Platform/Widgets/AlertBox.h"
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"
#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/Profiles/ProfileListViewModel.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/FileItemRow.h"
#include "Korvane/SFTP/Views/FileManagerReveal.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/NamePromptView.h"
#include "Korvane/SFTP/Views/SFTPDropHandler.h"
#include "Korvane/SFTP/Views/SFTPPaneActions.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace SFTPPagePresentation;

namespace {

constexpr int progressSteps = 1000;

QFrame *makeLine(QFrame::Shape shape, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    if (shape == QFrame::HLine)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

QToolButton *makeButton(const LabelledIcon &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    label.applyTo(button);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setAccessibleName(label.title);
    return button;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The browser's operations run on by themselves: dropping the handle neither waits for them nor cancels them, and
// each publishes its own outcome.
void start(QCoro::Task<> task)
{
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

} // namespace

SFTPView::SFTPView(SFTPViewModel *viewModel, ProfileListViewModel *profileList, const SSHProfile &profile,
                   QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_profileList(profileList)
    , m_profile(profile)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeToolbar());
    layout->addWidget(makeLine(QFrame::HLine, this));
    layout->addWidget(makeBanner());
    m_bannerDivider = makeLine(QFrame::HLine, this);
    layout->addWidget(m_bannerDivider);
    layout->addWidget(makePanes(), 1);
    layout->addWidget(makeProgressRow());

    connectViewModel();
    updateLocalPane();
    updateRemotePane();
    updateBanner();
    updateProgress();
    updateTexts();
    updateIndicator();
    updateToolbar();
    measureToolbarButtons();
}

SFTPView::~SFTPView() = default;

QWidget *SFTPView::makeToolbar()
{
    auto *row = new QWidget(this);
    m_toolbarRow = row;
    m_profileName = new ElidedLabel(row);
    QFont headline = m_profileName->font();
    headline.setBold(true);
    m_profileName->setFont(headline);
    m_profileName->setFullText(OutsideText::oneLine(m_profile.name));

    auto *indicator = new QWidget(row);
    m_indicatorIcon = new QLabel(indicator);
    m_indicatorText = new QLabel(indicator);
    m_indicatorText->setTextFormat(Qt::PlainText);
    m_indicatorText->setFont(FileItemRow::captionFont(m_indicatorText->font()));
    auto *indicatorLayout = new QHBoxLayout(indicator);
    indicatorLayout->setContentsMargins(0, 0, 0, 0);
    indicatorLayout->setSpacing(4);
    indicatorLayout->addWidget(m_indicatorIcon);
    indicatorLayout->addWidget(m_indicatorText);

    m_status = new ElidedLabel(row);
    m_status->setFont(FileItemRow::captionFont(m_status->font()));
    m_error = new ElidedLabel(row);
    m_error->setFont(FileItemRow::captionFont(m_error->font()));
    setTextColour(m_error, errorColor());

    m_connectionButton = makeButton(connectionButtonLabel(false), row);
    m_refreshButton = makeButton(labelledIcon(SFTPViewsTexts::refresh(), QStringLiteral("arrow.clockwise")), row);
    m_bookmarksButton = makeButton(labelledIcon(SFTPViewsTexts::bookmarks(), QStringLiteral("bookmark")), row);
    m_bookmarksMenu = new QMenu(m_bookmarksButton);
    m_bookmarksButton->setMenu(m_bookmarksMenu);
    m_bookmarksButton->setPopupMode(QToolButton::InstantPopup);
    m_uploadButton = makeButton(labelledIcon(SFTPViewsTexts::upload(), QStringLiteral("arrow.up.doc")), row);
    m_downloadButton = makeButton(labelledIcon(SFTPViewsTexts::download(), QStringLiteral("arrow.down.doc")), row);
    m_newFolderButton = makeButton(labelledIcon(SFTPViewsTexts::newFolder(), QStringLiteral("folder.badge.plus")), row);
    m_renameButton = makeButton(labelledIcon(SFTPViewsTexts::rename(), QStringLiteral("pencil")), row);
    m_deleteButton = makeButton(labelledIcon(SFTPViewsTexts::remove(), QStringLiteral("trash")), row);

    connect(m_connectionButton, &QToolButton::clicked, this, &SFTPView::toggleConnection);
    connect(m_refreshButton, &QToolButton::clicked, this, &SFTPView::refreshBoth);
    connect(m_bookmarksMenu, &QMenu::aboutToShow, this, &SFTPView::rebuildBookmarksMenu);
    connect(m_uploadButton, &QToolButton::clicked, this, &SFTPView::uploadSelected);
    connect(m_downloadButton, &QToolButton::clicked, this, &SFTPView::downloadSelected);
    connect(m_newFolderButton, &QToolButton::clicked, this, &SFTPView::promptNewFolder);
    connect(m_renameButton, &QToolButton::clicked, this, &SFTPView::promptRenameSelection);
    connect(m_deleteButton, &QToolButton::clicked, this, &SFTPView::requestDeleteSelection);

    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(10);
    layout->addWidget(m_profileName);
    layout->addWidget(indicator);
    layout->addStretch(1);
    layout->addWidget(m_status);
    layout->addWidget(m_error);
    m_toolbarButtons = {m_connectionButton, m_refreshButton,   m_bookmarksButton, m_uploadButton,
                        m_downloadButton,   m_newFolderButton, m_renameButton,    m_deleteButton};
    for (QToolButton *button : m_toolbarButtons)
        layout->addWidget(button);
    row->installEventFilter(this);
    return row;
}

QWidget *SFTPView::makeBanner()
{
    m_banner = new QWidget(this);
    m_banner->setAutoFillBackground(true);
    m_banner->setBackgroundRole(QPalette::AlternateBase);
    m_bannerIcon = new QLabel(m_banner);
    m_bannerSummary = new QLabel(m_banner);
    m_bannerSummary->setTextFormat(Qt::PlainText);
    m_bannerSummary->setFont(FileItemRow::captionFont(m_bannerSummary->font()));
    m_discardButton = makeButton(labelledIcon(SFTPViewsTexts::discard(), QStringLiteral("xmark.circle")), m_banner);
    m_discardButton->setIconSize(QSize(14, 14));
    m_discardButton->setFont(FileItemRow::captionFont(m_discardButton->font()));
    connect(m_discardButton, &QToolButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->setClipboardEntry(std::nullopt);
    });

    auto *layout = new QHBoxLayout(m_banner);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(8);
    layout->addWidget(m_bannerIcon);
    layout->addWidget(m_bannerSummary, 1);
    layout->addWidget(m_discardButton);
    return m_banner;
}

QWidget *SFTPView::makePanes()
{
    auto *panes = new QWidget(this);
    SFTPViewModel *model = m_viewModel;

    FilePane::Callbacks local;
    local.onRefresh = [model] { model->refreshLocal(); };
    local.onUp = [model] { model->goUpLocal(); };
    local.onOpen = [this](const FileItem &item) { openLocalItem(item); };
    local.onJumpTo = [model](const QString &path) { model->navigateLocal(path); };
    local.onToggleSort = [model](FileSortKey key) { model->toggleLocalSort(key); };
    local.rowMenu = [this](QMenu *menu, const FileItem &item) { m_localActions->fillRowMenu(menu, item); };
    local.emptyMenu = [this](QMenu *menu) { m_localActions->fillBackgroundMenu(menu); };
    m_localPane = new FilePane(SFTPViewsTexts::localTitle(), false, std::move(local), panes);
    m_localPane->setEmptyTitle(SFTPViewsTexts::localEmpty());

    FilePane::Callbacks remote;
    remote.onRefresh = [model] { start(model->refreshRemote()); };
    remote.onUp = [model] { start(model->goUpRemote()); };
    remote.onOpen = [model](const FileItem &item) { start(model->openRemote(item)); };
    remote.onJumpTo = [model](const QString &path) { start(model->navigateRemote(path)); };
    remote.onToggleSort = [model](FileSortKey key) { model->toggleRemoteSort(key); };
    remote.rowMenu = [this](QMenu *menu, const FileItem &item) { m_remoteActions->fillRowMenu(menu, item); };
    remote.emptyMenu = [this](QMenu *menu) { m_remoteActions->fillBackgroundMenu(menu); };
    m_remotePane = new FilePane(SFTPViewsTexts::remoteTitle(), true, std::move(remote), panes);

    m_reveal = new FileManagerReveal(QDBusConnection::sessionBus(), std::chrono::seconds(3), {}, this);
    m_localActions = new SFTPPaneActions(this, model, m_localPane, false, m_reveal);
    m_remoteActions = new SFTPPaneActions(this, model, m_remotePane, true, m_reveal);
    m_dropHandler = new SFTPDropHandler(model, this);
    m_localPane->setDropTarget({&SFTPDropHandler::acceptsLocal,
                                [this](const QMimeData *data) { return m_dropHandler->handleLocalDrop(data); },
                                [model] { return SFTPViewsTexts::localDropHint(model->localURL().toLocalFile()); }});
    m_remotePane->setDropTarget({&SFTPDropHandler::acceptsRemote,
                                 [this](const QMimeData *data) { return m_dropHandler->handleRemoteDrop(data); },
                                 [model] { return SFTPViewsTexts::remoteDropHint(model->remotePath()); }});

    connect(m_localPane, &FilePane::selectionChanged, model, &SFTPViewModel::setSelectedLocalItemIDs);
    connect(m_localPane, &FilePane::searchQueryChanged, model, &SFTPViewModel::setLocalSearchQuery);
    connect(m_localPane, &FilePane::showHiddenChanged, model, &SFTPViewModel::setShowHiddenLocal);
    connect(m_remotePane, &FilePane::selectionChanged, model, &SFTPViewModel::setSelectedRemoteItemIDs);
    connect(m_remotePane, &FilePane::searchQueryChanged, model, &SFTPViewModel::setRemoteSearchQuery);
    connect(m_remotePane, &FilePane::showHiddenChanged, model, &SFTPViewModel::setShowHiddenRemote);

    auto *layout = new QHBoxLayout(panes);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_localPane, 1);
    layout->addWidget(makeLine(QFrame::VLine, panes));
    layout->addWidget(m_remotePane, 1);
    return panes;
}

QWidget *SFTPView::makeProgressRow()
{
    m_progressRow = new QWidget(this);
    m_progressBar = new QProgressBar(m_progressRow);
    m_progressBar->setRange(0, progressSteps);
    m_progressBar->setTextVisible(false);
    auto *layout = new QHBoxLayout(m_progressRow);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(m_progressBar);
    return m_progressRow;
}

void SFTPView::connectViewModel()
{
    SFTPViewModel *model = m_viewModel;
    connect(model, &SFTPViewModel::isRemoteConnectedChanged, this, [this] {
        m_remotePane->setEmptyTitle(remoteEmptyTitle(m_viewModel->isRemoteConnected()));
        updateIndicator();
        updateToolbar();
    });
    connect(model, &SFTPViewModel::isBusyChanged, this, &SFTPView::busyChanged);
    connect(model, &SFTPViewModel::wasConnectionLostChanged, this, &SFTPView::updateIndicator);
    connect(model, &SFTPViewModel::statusMessageChanged, this, &SFTPView::updateTexts);
    connect(model, &SFTPViewModel::lastErrorMessageChanged, this, [this] {
        updateTexts();
        updateIndicator();
    });
    connect(model, &SFTPViewModel::transferProgressChanged, this, &SFTPView::updateProgress);
    connect(model, &SFTPViewModel::clipboardEntryChanged, this, &SFTPView::updateBanner);

    // The panes and the enabling rules that read the selections and listings.
    connect(model, &SFTPViewModel::localURLChanged, this,
            [this] { m_localPane->setPath(m_viewModel->localURL().toLocalFile()); });
    connect(model, &SFTPViewModel::remotePathChanged, this,
            [this] { m_remotePane->setPath(m_viewModel->remotePath()); });
    connect(model, &SFTPViewModel::displayedLocalItemsChanged, this,
            [this] { m_localPane->setItems(m_viewModel->displayedLocalItems()); });
    connect(model, &SFTPViewModel::displayedRemoteItemsChanged, this,
            [this] { m_remotePane->setItems(m_viewModel->displayedRemoteItems()); });
    connect(model, &SFTPViewModel::selectedLocalItemIDsChanged, this, [this] {
        m_localPane->setSelection(m_viewModel->selectedLocalItemIDs());
        updateToolbar();
    });
    connect(model, &SFTPViewModel::selectedRemoteItemIDsChanged, this, [this] {
        m_remotePane->setSelection(m_viewModel->selectedRemoteItemIDs());
        updateToolbar();
    });
    connect(model, &SFTPViewModel::localItemsChanged, this, &SFTPView::updateToolbar);
    connect(model, &SFTPViewModel::remoteItemsChanged, this, &SFTPView::updateToolbar);
    connect(model, &SFTPViewModel::localSearchQueryChanged, this,
            [this] { m_localPane->setSearchQuery(m_viewModel->localSearchQuery()); });
    connect(model, &SFTPViewModel::remoteSearchQueryChanged, this,
            [this] { m_remotePane->setSearchQuery(m_viewModel->remoteSearchQuery()); });
    connect(model, &SFTPViewModel::showHiddenLocalChanged, this,
            [this] { m_localPane->setShowHidden(m_viewModel->showHiddenLocal()); });
    connect(model, &SFTPViewModel::showHiddenRemoteChanged, this,
            [this] { m_remotePane->setShowHidden(m_viewModel->showHiddenRemote()); });
    for (auto signal : {&SFTPViewModel::localSortKeyChanged, &SFTPViewModel::localSortAscendingChanged}) {
        connect(model, signal, this,
                [this] { m_localPane->setSort(m_viewModel->localSortKey(), m_viewModel->localSortAscending()); });
    }
    for (auto signal : {&SFTPViewModel::remoteSortKeyChanged, &SFTPViewModel::remoteSortAscendingChanged}) {
        connect(model, signal, this,
                [this] { m_remotePane->setSort(m_viewModel->remoteSortKey(), m_viewModel->remoteSortAscending()); });
    }
}

void SFTPView::setProfile(const SSHProfile &profile)
{
    const bool otherProfile = profile.id != m_profile.id;
    m_profile = profile;
    m_profileName->setFullText(OutsideText::oneLine(m_profile.name));
    updateToolbar();
    if (otherProfile && m_viewModel)
        start(m_viewModel->disconnect());
}

std::optional<SSHProfile> SFTPView::liveProfile() const
{
    if (!m_profileList)
        return std::nullopt;
    return SFTPPagePresentation::liveProfile(m_profileList->profiles(), m_profile.id);
}

void SFTPView::toggleConnection()
{
    if (!m_viewModel)
        return;
    if (m_viewModel->isRemoteConnected())
        start(m_viewModel->disconnect());
    else
        start(m_viewModel->connect(m_profile));
}

void SFTPView::refreshBoth()
{
    if (!m_viewModel)
        return;
    m_viewModel->refreshLocal();
    start(m_viewModel->refreshRemote());
}

void SFTPView::uploadSelected()
{
    if (m_viewModel)
        start(m_viewModel->uploadSelected());
}

void SFTPView::downloadSelected()
{
    if (m_viewModel)
        start(m_viewModel->downloadSelected());
}

void SFTPView::promptNewFolder()
{
    openNamePrompt(NamePrompt::newFolder(SFTPViewsTexts::newFolder()));
}

void SFTPView::promptRenameSelection()
{
    if (!m_viewModel)
        return;
    if (const std::optional<FileItem> item = m_viewModel->selectedRemoteItem())
        openNamePrompt(NamePrompt::rename(*item, SFTPViewsTexts::rename()));
}

void SFTPView::requestDeleteSelection()
{
    if (!m_viewModel)
        return;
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

void SFTPView::openLocalItem(const FileItem &item)
{
    if (!m_viewModel || item.kind != FileItemKind::directory)
        return;
    m_viewModel->setLocalURL(QUrl::fromLocalFile(item.path));
    m_viewModel->setSelectedLocalItemIDs({});
    m_viewModel->refreshLocal();
}

void SFTPView::saveCurrentPathAsBookmark()
{
    if (m_viewModel && m_profileList)
        m_profileList->addBookmark(m_viewModel->remotePath(), m_profile.id);
}

void SFTPView::rebuildBookmarksMenu()
{
    m_bookmarksMenu->clear();
    if (!m_viewModel)
        return;
    const std::optional<SSHProfile> live = liveProfile();
    QAction *save =
        labelledIcon(SFTPViewsTexts::saveCurrentPath(), QStringLiteral("bookmark.fill")).makeAction(m_bookmarksMenu);
    save->setEnabled(canSaveCurrentPath(m_viewModel->isRemoteConnected(), live, m_viewModel->remotePath()));
    connect(save, &QAction::triggered, this, &SFTPView::saveCurrentPathAsBookmark);
    m_bookmarksMenu->addAction(save);

    const QStringList paths = savedPaths(live);
    if (paths.isEmpty())
        return;
    m_bookmarksMenu->addSeparator();
    m_bookmarksMenu->addSection(SFTPViewsTexts::savedPaths());
    SFTPViewModel *model = m_viewModel;
    for (const QString &path : paths) {
        QAction *go = m_bookmarksMenu->addAction(OutsideText::buttonText(path));
        connect(go, &QAction::triggered, model, [model, path] { start(model->navigateRemote(path)); });
    }
    m_bookmarksMenu->addSeparator();
    QMenu *remove = m_bookmarksMenu->addMenu(SFTPViewsTexts::deleteBookmark());
    for (const QString &path : paths) {
        QAction *drop = remove->addAction(OutsideText::buttonText(path));
        connect(drop, &QAction::triggered, this, [this, path] {
            if (m_profileList)
                m_profileList->removeBookmark(path, m_profile.id);
        });
    }
}

void SFTPView::openNamePrompt(const NamePrompt &prompt)
{
    if (m_namePromptView) {
        NamePromptView *outdated = m_namePromptView;
        m_namePromptView = nullptr;
        outdated->close();
    }
    m_namePrompt = prompt;
    auto *view = new NamePromptView(
        prompt, [this, prompt](const QString &name) { commitNamePrompt(prompt, name); }, this);
    m_namePromptView = view;
    connect(view, &QDialog::finished, this, [this, view] {
        if (m_namePromptView != view)
            return;
        m_namePromptView = nullptr;
        m_namePrompt.reset();
    });
    view->open();
}

void SFTPView::commitNamePrompt(const NamePrompt &prompt, const QString &value)
{
    if (!m_viewModel)
        return;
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
    if (!m_pendingDelete)
        return;
    const PendingDelete pending = *m_pendingDelete;
    QMessageBox *box = makeAlertBox(this, deleteAlertTitle(pending.source), OutsideText::oneLine(pending.item.name));
    box->setIcon(QMessageBox::Warning);
    QPushButton *remove = box->addButton(SFTPViewsTexts::remove(), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(SFTPViewsTexts::cancel(), QMessageBox::RejectRole);
    // Return must never delete: it answers "Abbrechen", as Escape does.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_deleteAlert = box;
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
    QMessageBox *box = makeAlertBox(this, bulkDeleteTitle(pending.source), bulkDeleteMessage(pending.items.size()));
    box->setIcon(QMessageBox::Warning);
    box->setDetailedText(bulkDeleteDetails(pending.items));
    QPushButton *removeAll = box->addButton(SFTPViewsTexts::deleteAll(), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(SFTPViewsTexts::cancel(), QMessageBox::RejectRole);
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

IndicatorState SFTPView::indicatorState() const
{
    if (!m_viewModel)
        return IndicatorState::disconnected;
    return SFTPPagePresentation::indicatorState(m_viewModel->isRemoteConnected(), m_viewModel->wasConnectionLost(),
                                                m_viewModel->lastErrorMessage().has_value());
}

void SFTPView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the page lists the local folder; the remote side waits for the user.
    if (!event->spontaneous() && m_viewModel)
        m_viewModel->refreshLocal();
}

void SFTPView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        updateIndicator();
        updateBanner();
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        measureToolbarButtons();
}

bool SFTPView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_toolbarRow && event->type() == QEvent::Resize)
        updateToolbarButtonStyle();
    return QWidget::eventFilter(watched, event);
}

void SFTPView::measureToolbarButtons()
{
    m_titledButtonWidths.clear();
    for (QToolButton *button : m_toolbarButtons) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_titledButtonWidths.append(button->sizeHint().width());
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // The row may squeeze a button down to its symbol, never further.
        button->setMinimumWidth(button->sizeHint().width());
    }
    updateToolbarButtonStyle();
}

void SFTPView::updateToolbarButtonStyle()
{
    if (m_titledButtonWidths.size() != m_toolbarButtons.size())
        return;
    const auto *layout = static_cast<QHBoxLayout *>(m_toolbarRow->layout());
    const QMargins margins = layout->contentsMargins();
    int needed = margins.left() + margins.right() + m_profileName->sizeHint().width() +
                 m_indicatorText->parentWidget()->sizeHint().width();
    for (const int width : m_titledButtonWidths)
        needed += width + layout->spacing();
    // Room for the status and error texts too, shortened as they are.
    needed += 2 * layout->spacing() + 120;
    const Qt::ToolButtonStyle style =
        m_toolbarRow->width() >= needed ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    for (QToolButton *button : m_toolbarButtons)
        button->setToolButtonStyle(style);
}

void SFTPView::updateToolbar()
{
    if (!m_viewModel)
        return;
    ToolbarFacts facts;
    facts.isRemoteConnected = m_viewModel->isRemoteConnected();
    facts.isBusy = m_viewModel->isBusy();
    facts.profileIsValid = m_profile.isValid();
    facts.canUpload = m_viewModel->canUpload();
    facts.canDownload = m_viewModel->canDownload();
    facts.canActOnRemoteSelection = m_viewModel->canActOnRemoteSelection();
    const ToolbarEnabling enabling = ToolbarEnabling::from(facts);

    const QString connectionTitle = m_connectionButton->text();
    connectionButtonLabel(facts.isRemoteConnected).applyTo(m_connectionButton);
    m_connectionButton->setAccessibleName(m_connectionButton->text());
    if (m_connectionButton->text() != connectionTitle)
        measureToolbarButtons();
    m_connectionButton->setEnabled(enabling.connection);
    m_refreshButton->setEnabled(enabling.refresh);
    m_bookmarksButton->setEnabled(enabling.bookmarks);
    m_uploadButton->setEnabled(enabling.upload);
    m_downloadButton->setEnabled(enabling.download);
    m_newFolderButton->setEnabled(enabling.newFolder);
    m_renameButton->setEnabled(enabling.rename);
    m_deleteButton->setEnabled(enabling.remove);
}

void SFTPView::updateIndicator()
{
    const IndicatorState state = indicatorState();
    const LabelledIcon label = indicatorLabel(state);
    const QColor colour = indicatorColor(state, palette());
    m_indicatorText->setText(label.title);
    setTextColour(m_indicatorText, colour);
    const int size = QFontMetrics(m_indicatorText->font()).height();
    m_indicatorIcon->setPixmap(tintedSymbol(label.systemImage, colour, size, devicePixelRatioF()));
}

void SFTPView::updateTexts()
{
    if (!m_viewModel)
        return;
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5);
    setTextColour(m_status, secondary);
    const std::optional<QString> &status = m_viewModel->statusMessage();
    m_status->setFullText(status ? OutsideText::oneLine(*status) : QString());
    m_status->setVisible(status.has_value());
    const std::optional<QString> &error = m_viewModel->lastErrorMessage();
    m_error->setFullText(error ? OutsideText::oneLine(*error) : QString());
    m_error->setVisible(error.has_value());
}

void SFTPView::updateBanner()
{
    if (!m_viewModel)
        return;
    const std::optional<ClipboardEntry> &entry = m_viewModel->clipboardEntry();
    m_banner->setVisible(entry.has_value());
    m_bannerDivider->setVisible(entry.has_value());
    m_localPane->setCutItemIDs(cutItemIDs(entry, FilePaneSource::local));
    m_remotePane->setCutItemIDs(cutItemIDs(entry, FilePaneSource::remote));
    if (!entry)
        return;
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5);
    const QString symbol =
        entry->operation == ClipboardEntry::Operation::cut ? QStringLiteral("scissors") : QStringLiteral("doc.on.doc");
    const int size = QFontMetrics(m_bannerSummary->font()).height();
    m_bannerIcon->setPixmap(tintedSymbol(symbol, secondary, size, devicePixelRatioF()));
    m_bannerIcon->setProperty("symbol", symbol);
    m_bannerSummary->setText(OutsideText::oneLine(clipboardSummary(*entry)));
}

void SFTPView::updateProgress()
{
    if (!m_viewModel)
        return;
    const std::optional<double> &progress = m_viewModel->transferProgress();
    m_progressRow->setVisible(progress.has_value());
    if (progress)
        m_progressBar->setValue(qRound(std::clamp(*progress, 0.0, 1.0) * progressSteps));
}

void SFTPView::updateLocalPane()
{
    if (!m_viewModel)
        return;
    m_localPane->setPath(m_viewModel->localURL().toLocalFile());
    m_localPane->setItems(m_viewModel->displayedLocalItems());
    m_localPane->setSelection(m_viewModel->selectedLocalItemIDs());
    m_localPane->setSearchQuery(m_viewModel->localSearchQuery());
    m_localPane->setShowHidden(m_viewModel->showHiddenLocal());
    m_localPane->setSort(m_viewModel->localSortKey(), m_viewModel->localSortAscending());
}

void SFTPView::updateRemotePane()
{
    if (!m_viewModel)
        return;
    m_remotePane->setPath(m_viewModel->remotePath());
    m_remotePane->setItems(m_viewModel->displayedRemoteItems());
    m_remotePane->setSelection(m_viewModel->selectedRemoteItemIDs());
    m_remotePane->setSearchQuery(m_viewModel->remoteSearchQuery());
    m_remotePane->setShowHidden(m_viewModel->showHiddenRemote());
    m_remotePane->setSort(m_viewModel->remoteSortKey(), m_viewModel->remoteSortAscending());
    m_remotePane->setEmptyTitle(remoteEmptyTitle(m_viewModel->isRemoteConnected()));
}

void SFTPView::busyChanged()
{
    updateToolbar();
    // The model may still be finishing the operation that cleared its busy flag: the check waits for the loop.
    QTimer::singleShot(0, this, [this] {
        if (!m_viewModel)
            return;
        const std::optional<SSHProfile> &connected = m_viewModel->lastConnectedProfile();
        const std::optional<QUuid> connectedID = connected ? std::optional<QUuid>(connected->id) : std::nullopt;
        if (mustDisconnectForShownProfile(m_viewModel->isBusy(), connectedID, m_profile.id))
            start(m_viewModel->disconnect());
    });
}
