// The SFTP page: its layout, the clipboard banner, the wiring of both panes to the model, the progress row, and
// keeping them in step with the model. The tool bar row and the prompts are defined in files of their own.
#include "Korvane/SFTP/Views/SFTPView.h"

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
#include "Korvane/SFTP/Views/SFTPDropHandler.h"
#include "Korvane/SFTP/Views/SFTPPaneActions.h"
#include "Korvane/SFTP/Views/SFTPViewParts.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace SFTPPagePresentation;
using namespace SFTPViewParts;

namespace {

// The bar runs from 0 to 1000, so a fraction maps to tenths of a percent: 0.4567 becomes
// qRound(456.7), which is 457.
constexpr int progressSteps = 1000;

} // namespace

// Builds the rows top to bottom: tool bar, line, banner, banner divider, panes and progress row.
// Only the panes get stretch, so they take all spare height. makePanes also creates the pane
// action objects that the panes' menu callbacks use.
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
    // Kept as a member so that updateBanner can hide it together with the banner.
    m_bannerDivider = makeLine(QFrame::HLine, this);
    layout->addWidget(m_bannerDivider);
    layout->addWidget(makePanes(), 1);
    layout->addWidget(makeProgressRow());

    // The signals report only later changes, so the update calls that follow pull the model's
    // current state once, to show it correctly from the start.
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

QWidget *SFTPView::makeBanner()
{
    m_banner = new QWidget(this);
    // Auto fill with AlternateBase gives the banner its own background against the panes.
    m_banner->setAutoFillBackground(true);
    m_banner->setBackgroundRole(QPalette::AlternateBase);
    m_bannerIcon = new QLabel(m_banner);
    m_bannerSummary = new QLabel(m_banner);
    // Plain text, so a file name containing markup is shown as typed.
    m_bannerSummary->setTextFormat(Qt::PlainText);
    m_bannerSummary->setFont(FileItemRow::captionFont(m_bannerSummary->font()));
    m_discardButton = makeButton(labelledIcon(SFTPViewsTexts::discard(), QStringLiteral("xmark.circle")), m_banner);
    m_discardButton->setIconSize(QSize(14, 14));
    m_discardButton->setFont(FileItemRow::captionFont(m_discardButton->font()));
    // Clearing the model's entry is enough: updateBanner hides the banner and undims the panes
    // through clipboardEntryChanged.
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

// Local callbacks call the model directly, while remote ones wrap the model's tasks in start. The
// menu lambdas read m_localActions and m_remoteActions when they are called, so those must exist
// before any menu opens; they are created below, in this same method.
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
    // The false argument marks the pane as local. Its empty title is fixed here, while the remote
    // title follows the connection state.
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

    // One reveal helper on the session D-Bus with a three-second value is shared by both action
    // objects.
    m_reveal = new FileManagerReveal(QDBusConnection::sessionBus(), std::chrono::seconds(3), {}, this);
    m_localActions = new SFTPPaneActions(this, model, m_localPane, false, m_reveal);
    m_remoteActions = new SFTPPaneActions(this, model, m_remotePane, true, m_reveal);
    m_dropHandler = new SFTPDropHandler(model, this);
    // Each drop target holds an accept test, a handler and a hint. The hint is computed when
    // asked, so it names the current folder.
    m_localPane->setDropTarget({&SFTPDropHandler::acceptsLocal,
                                [this](const QMimeData *data) { return m_dropHandler->handleLocalDrop(data); },
                                [model] { return SFTPViewsTexts::localDropHint(model->localURL().toLocalFile()); }});
    m_remotePane->setDropTarget({&SFTPDropHandler::acceptsRemote,
                                 [this](const QMimeData *data) { return m_dropHandler->handleRemoteDrop(data); },
                                 [model] { return SFTPViewsTexts::remoteDropHint(model->remotePath()); }});

    // These connections carry the user's edits from the panes into the model. connectViewModel
    // carries the model's changes back into the panes.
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
    // The remote empty title, the indicator and the tool bar all read the connection state.
    connect(model, &SFTPViewModel::isRemoteConnectedChanged, this, [this] {
        m_remotePane->setEmptyTitle(remoteEmptyTitle(m_viewModel->isRemoteConnected()));
        updateIndicator();
        updateToolbar();
    });
    // busyChanged updates the tool bar and also schedules the check for a profile mismatch.
    connect(model, &SFTPViewModel::isBusyChanged, this, &SFTPView::busyChanged);
    connect(model, &SFTPViewModel::wasConnectionLostChanged, this, &SFTPView::updateIndicator);
    connect(model, &SFTPViewModel::statusMessageChanged, this, &SFTPView::updateTexts);
    // The error text feeds both the status texts and the indicator, because the lost state needs
    // an error.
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
    // Both the sort key and the direction go into one setSort call, so either signal sends both
    // values again.
    for (auto signal : {&SFTPViewModel::localSortKeyChanged, &SFTPViewModel::localSortAscendingChanged}) {
        connect(model, signal, this,
                [this] { m_localPane->setSort(m_viewModel->localSortKey(), m_viewModel->localSortAscending()); });
    }
    for (auto signal : {&SFTPViewModel::remoteSortKeyChanged, &SFTPViewModel::remoteSortAscendingChanged}) {
        connect(model, signal, this,
                [this] { m_remotePane->setSort(m_viewModel->remoteSortKey(), m_viewModel->remoteSortAscending()); });
    }
}

// Updating the same profile, for example after a rename, keeps the connection. A different id
// starts a disconnect at once, so the browser does not stay on the previous host.
void SFTPView::setProfile(const SSHProfile &profile)
{
    const bool otherProfile = profile.id != m_profile.id;
    m_profile = profile;
    m_profileName->setFullText(OutsideText::oneLine(m_profile.name));
    updateToolbar();
    if (otherProfile && m_viewModel)
        start(m_viewModel->disconnect());
}

// Gives nullopt when the profile list is gone or no longer holds this profile's id.
std::optional<SSHProfile> SFTPView::liveProfile() const
{
    if (!m_profileList)
        return std::nullopt;
    return SFTPPagePresentation::liveProfile(m_profileList->profiles(), m_profile.id);
}

// Connects with the page's copy of the profile as it is at this moment.
void SFTPView::toggleConnection()
{
    if (!m_viewModel)
        return;
    if (m_viewModel->isRemoteConnected())
        start(m_viewModel->disconnect());
    else
        start(m_viewModel->connect(m_profile));
}

// The local listing refreshes at once, and the remote one runs as a task.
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

// Non-directories are ignored. The selection is cleared between the URL change and the refresh,
// because its ids belong to the previous folder.
void SFTPView::openLocalItem(const FileItem &item)
{
    if (!m_viewModel || item.kind != FileItemKind::directory)
        return;
    m_viewModel->setLocalURL(QUrl::fromLocalFile(item.path));
    m_viewModel->setSelectedLocalItemIDs({});
    m_viewModel->refreshLocal();
}

// A spontaneous show comes from the window system, such as restoring a window, and does not list
// the folder again. A show caused by the application does.
void SFTPView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the page lists the local folder; the remote side waits for the user.
    if (!event->spontaneous() && m_viewModel)
        m_viewModel->refreshLocal();
}

// Palette and style changes recompute the colours derived from the palette: the indicator's
// disconnected colour and the banner icon's tint. Font and style changes measure the tool bar
// buttons again.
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

void SFTPView::updateBanner()
{
    if (!m_viewModel)
        return;
    const std::optional<ClipboardEntry> &entry = m_viewModel->clipboardEntry();
    m_banner->setVisible(entry.has_value());
    m_bannerDivider->setVisible(entry.has_value());
    // The cut ids are set before the early return, so clearing the clipboard undims both panes.
    m_localPane->setCutItemIDs(cutItemIDs(entry, FilePaneSource::local));
    m_remotePane->setCutItemIDs(cutItemIDs(entry, FilePaneSource::remote));
    if (!entry)
        return;
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.5);
    const QString symbol =
        entry->operation == ClipboardEntry::Operation::cut ? QStringLiteral("scissors") : QStringLiteral("doc.on.doc");
    // The icon is drawn at the height of the summary font's line, scaled by the device pixel
    // ratio. The "symbol" property records which symbol is currently drawn.
    const int size = QFontMetrics(m_bannerSummary->font()).height();
    m_bannerIcon->setPixmap(tintedSymbol(symbol, secondary, size, devicePixelRatioF()));
    m_bannerIcon->setProperty("symbol", symbol);
    m_bannerSummary->setText(OutsideText::oneLine(clipboardSummary(*entry)));
}

// A missing progress value hides the row and leaves the bar's value untouched. Values outside 0 to
// 1 are clamped before scaling.
void SFTPView::updateProgress()
{
    if (!m_viewModel)
        return;
    const std::optional<double> &progress = m_viewModel->transferProgress();
    m_progressRow->setVisible(progress.has_value());
    if (progress)
        m_progressBar->setValue(qRound(std::clamp(*progress, 0.0, 1.0) * progressSteps));
}

// Pushes every piece of local pane state from the model in one go. It is called from the
// constructor, where no change signal has fired yet.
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
    // The remote pane's empty title also depends on the connection, so it is set here too, unlike
    // the local pane's.
    m_remotePane->setEmptyTitle(remoteEmptyTitle(m_viewModel->isRemoteConnected()));
}

// The tool bar updates at once, while the profile check waits for a zero-length timer. Example:
// the page was switched to profile B while a transfer to A ran. When the model goes idle, the last
// connected profile A differs from B, so a disconnect starts.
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
