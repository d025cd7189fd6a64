/*
 * Builds and runs the main window. The constructor makes the connection services and their view
 * models, lays out the sidebar beside a stacked detail column and adds the tool bar. It then wires
 * the view models' signals so that a change of profiles, selection, sessions or SFTP state re-runs
 * showDetail() and updateToolbar(). showDetail() reuses one terminal page and one SFTP page across
 * profiles, makes a new editor for each profile, and creates or drops the tunnel page. Profile
 * alerts and host-key questions are each shown in at most one message box, matched to their source
 * by id. The window's placement is restored at construction and fitted onto the screen after the
 * first expose.
 */
#include "Korvane/App/MainView.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/ProfileEditorView.h"
#include "Korvane/App/SidebarView.h"
#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/Widgets/AlertBox.h"
#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/ProfileListViewModel.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "Korvane/Terminal/SSHSessionViewModel.h"
#include "Korvane/Terminal/TerminalPagePresentation.h"
#include "Korvane/Terminal/TerminalSession.h"
#include "Korvane/Terminal/TerminalView.h"
#include "Korvane/Tunnels/TunnelService.h"
#include "Korvane/Tunnels/TunnelTexts.h"
#include "Korvane/Tunnels/TunnelViewModel.h"
#include "Korvane/Tunnels/Views/TunnelView.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

// Members are initialised in the header's declaration order, which matches this list: the
// coordinator needs m_hostKeyVerifier, the view models need their services and the coordinator,
// and the services read m_profileList's keychain. Reordering the header's members would let one of
// these read a member that is not yet built.
MainView::MainView(ProfileListViewModel *profileList, QWidget *parent)
    : QMainWindow(parent)
    , m_profileList(profileList)
    , m_hostKeyVerifier(
          std::make_shared<HostKeyVerificationService>(KnownHostsService(), AppPaths::sshKeyscanExecutable()))
    , m_hostKeyCoordinator(new HostKeyConfirmationCoordinator(m_hostKeyVerifier, this))
    , m_sshService(std::make_shared<SSHService>(KnownHostsService(), m_profileList->keychainService()))
    , m_sessions(new SSHSessionViewModel(m_sshService, m_hostKeyCoordinator, this))
    , m_sftpService(std::make_shared<SFTPService>(SFTPService::defaultDependencies(m_profileList->keychainService())))
    , m_sftp(new SFTPViewModel(m_sftpService, m_hostKeyCoordinator, this))
    , m_tunnelService(new TunnelService(m_profileList->keychainService(), this))
    , m_tunnels(new TunnelViewModel(m_tunnelService, m_hostKeyCoordinator, this))
{
    setWindowTitle(QStringLiteral("Korvane"));
    // This must come before restorePlacement(), which passes minimumSize() to the geometry
    // calculation.
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    restorePlacement();

    m_sidebar = new SidebarView(m_profileList);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(m_sidebar);
    split->addWidget(makeDetailColumn());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The two starting sizes add up to minimumWindowWidth. With stretch factors 0 and 1, any extra
    // width the window has goes to the detail column, and the sidebar keeps its ideal width.
    split->setSizes({SidebarView::idealColumnWidth, minimumWindowWidth - SidebarView::idealColumnWidth});
    setCentralWidget(split);
    makeToolbar();

    // Both signals drive the detail column. A profilesChanged can change the selected profile's
    // stored contents without changing which profile is selected.
    connect(m_profileList, &ProfileListViewModel::profilesChanged, this, &MainView::showDetail);
    connect(m_profileList, &ProfileListViewModel::selectedProfileIDChanged, this, &MainView::showDetail);
    connect(m_profileList, &ProfileListViewModel::profilesChanged, this, &MainView::updateToolbar);
    connect(m_profileList, &ProfileListViewModel::selectedProfileIDChanged, this, &MainView::updateToolbar);
    connect(m_profileList, &ProfileListViewModel::alertChanged, this, &MainView::showProfileAlert);
    connect(m_hostKeyCoordinator, &HostKeyConfirmationCoordinator::pendingPromptChanged, this,
            &MainView::showHostKeyPrompt);
    connect(m_sessions, &SSHSessionViewModel::sessionsChanged, this, &MainView::sessionsChanged);
    connect(m_sessions, &SSHSessionViewModel::sessionsChanged, this, &MainView::updateToolbar);
    connect(m_sessions, &SSHSessionViewModel::selectedSessionIDChanged, this, &MainView::updateToolbar);
    connect(m_sessions, &SSHSessionViewModel::isConnectingChanged, this, &MainView::updateToolbar);
    connect(m_sessions, &SSHSessionViewModel::sessionStatusChanged, this, &MainView::updateToolbar);
    connect(m_sftp, &SFTPViewModel::isBusyChanged, this, &MainView::updateToolbar);
    connect(m_sftp, &SFTPViewModel::isRemoteConnectedChanged, this, &MainView::updateToolbar);
    // std::exchange hands the previous state to sftpConnectionChanged, so it sees each transition.
    // m_sftpConnected starts false, so the first connect counts as a rise.
    connect(m_sftp, &SFTPViewModel::isRemoteConnectedChanged, this, [this] {
        const bool wasConnected = std::exchange(m_sftpConnected, m_sftp->isRemoteConnected());
        sftpConnectionChanged(wasConnected, m_sftpConnected);
    });

    // The signals fire only on change, so the initial state is applied once by hand.
    showDetail();
    updateToolbar();
    showProfileAlert();
}

MainView::~MainView() = default;

void MainView::makeToolbar()
{
    m_toolbar = addToolBar(AppTexts::toolbarTitle());
    m_toolbar->setObjectName(QStringLiteral("connectionToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Disabling the toggle action stops the tool bar's context menu from hiding the only
    // connection buttons.
    m_toolbar->toggleViewAction()->setEnabled(false);

    // The actions get this window as parent, so they outlive the tool bar's own lifetime only as
    // far as the window does, and the accessors stay valid for the window's life.
    m_newConnectionAction = labelledIcon(AppTexts::newConnection(), QStringLiteral("plus")).makeAction(this);
    m_disconnectAction = disconnectButtonLabel().makeAction(this);
    m_connectAction = labelledIcon(AppTexts::connect(), QStringLiteral("bolt.horizontal.circle")).makeAction(this);
    m_toolbar->addAction(m_newConnectionAction);
    m_toolbar->addAction(m_disconnectAction);
    m_toolbar->addAction(m_connectAction);
    m_sftpConnectAction = labelledIcon(AppTexts::sftpConnect(), QStringLiteral("folder.badge.plus")).makeAction(this);
    m_toolbar->addAction(m_sftpConnectAction);

    // "Neue Verbindung" adds a profile straight on the list. It goes through no MainView slot.
    connect(m_newConnectionAction, &QAction::triggered, m_profileList, &ProfileListViewModel::addProfile);
    connect(m_disconnectAction, &QAction::triggered, this, &MainView::disconnectShownSession);
    connect(m_connectAction, &QAction::triggered, this, &MainView::connectSelectedProfile);
    connect(m_sftpConnectAction, &QAction::triggered, this, &MainView::connectSFTPForSelectedProfile);

    // Last in the row, whatever other connection buttons come before it.
    m_startTunnelsAction = labelledIcon(TunnelTexts::startTunnels(), QStringLiteral("play.circle")).makeAction(this);
    m_toolbar->addAction(m_startTunnelsAction);
    connect(m_startTunnelsAction, &QAction::triggered, this, &MainView::startTunnelsOfSelectedProfile);
}

QWidget *MainView::makeDetailColumn()
{
    // The stack holds the placeholder first and the tab page second. showDetail() switches between
    // them by widget, not by index.
    m_detail = new QStackedWidget;
    m_placeholder =
        new EmptyStateView(AppTexts::noProfileSelectedTitle(), QStringLiteral("rectangle.on.rectangle.slash"),
                           AppTexts::noProfileSelectedDescription(), m_detail);
    m_detail->addWidget(m_placeholder);

    m_tabPage = new QWidget(m_detail);
    auto *tabLayout = new QVBoxLayout(m_tabPage);
    tabLayout->setContentsMargins(0, 6, 0, 0);
    m_tabs = new QTabWidget(m_tabPage);
    m_tabs->setDocumentMode(true);
    tabLayout->addWidget(m_tabs);

    // The pages start without a parent; addTab() reparents them into the tab widget.
    m_terminalPage = new QWidget;
    auto *terminalLayout = new QVBoxLayout(m_terminalPage);
    terminalLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs->addTab(m_terminalPage, SymbolIcons::icon(QStringLiteral("terminal")), AppTexts::terminalTab());
    m_sftpPage = new QWidget;
    auto *sftpLayout = new QVBoxLayout(m_sftpPage);
    sftpLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs->addTab(m_sftpPage, SymbolIcons::icon(QStringLiteral("folder")), AppTexts::sftpTab());
    m_settingsPage = new QWidget;
    auto *settingsLayout = new QVBoxLayout(m_settingsPage);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs->addTab(m_settingsPage, SymbolIcons::icon(QStringLiteral("slider.horizontal.3")),
                   AppTexts::profileSettingsTab());
    // Right before "Profileinstellungen", whatever pages come before it.
    m_tunnelsPage = new QWidget;
    auto *tunnelsLayout = new QVBoxLayout(m_tunnelsPage);
    tunnelsLayout->setContentsMargins(0, 0, 0, 0);
    // With terminal, SFTP and settings at indices 0, 1 and 2, the tunnels page is inserted at
    // index 2. Settings moves to 3, so "Profileinstellungen" stays last.
    m_tabs->insertTab(m_tabs->indexOf(m_settingsPage), m_tunnelsPage,
                      SymbolIcons::icon(QStringLiteral("point.3.connected.trianglepath.dotted")),
                      TunnelTexts::tabTitle());
    m_detail->addWidget(m_tabPage);
    return m_detail;
}

void MainView::showDetail()
{
    // m_shownProfileID is updated before any page or view model is touched. shownSession(), and
    // any tool bar update triggered from here, then already see the new profile.
    const std::optional<SSHProfile> selected = m_profileList->selectedProfile();
    const std::optional<QUuid> oldID = m_shownProfileID;
    const std::optional<QUuid> newID = selected ? std::optional<QUuid>(selected->id) : std::nullopt;
    m_shownProfileID = newID;

    if (!selected) {
        m_detail->setCurrentWidget(m_placeholder);
        // The editor belongs to the profile it was made for: with nothing selected its draft and any typed secret
        // go, so that selecting the same profile again starts from what is stored.
        if (m_profileEditor) {
            m_profileEditor->hide();
            m_profileEditor->deleteLater();
            m_profileEditor = nullptr;
        }
    } else {
        if (!oldID) {
            // The tab view is made anew whenever a profile is shown after none: it starts at its first page.
            m_tabs->setCurrentIndex(0);
        }
        // A profilesChanged for the same profile keeps the current editor and its draft. Only a
        // different id rebuilds it.
        if (!m_profileEditor || m_profileEditor->profile().id != selected->id)
            rebuildProfileEditor(*selected);
        // One page for the window: it shows the sessions of whichever profile is selected, and each session keeps
        // its own terminal and ssh child whatever the page shows.
        if (!m_terminalView) {
            m_terminalView = new TerminalView(m_sessions, *selected, m_terminalPage);
            m_terminalPage->layout()->addWidget(m_terminalView);
        } else {
            m_terminalView->setProfile(*selected);
        }
        // One SFTP page too: the browser is the window's, and the page disconnects it when it is handed another
        // profile.
        if (!m_sftpView) {
            m_sftpView = new SFTPView(m_sftp, m_profileList, *selected, m_sftpPage);
            m_sftpPage->layout()->addWidget(m_sftpView);
        } else {
            m_sftpView->setProfile(*selected);
        }
        m_detail->setCurrentWidget(m_tabPage);
    }
    // This runs in both branches: with no selection it drops the tunnel page, otherwise it makes
    // or retargets it.
    showTunnelPage(selected);
    // Only a real change of id reaches selectedProfileChanged. A profilesChanged that leaves the
    // selection alone neither cancels a pending host-key question nor reselects a session.
    if (oldID != newID)
        selectedProfileChanged(oldID, newID);
}

void MainView::rebuildProfileEditor(const SSHProfile &profile)
{
    if (m_profileEditor) {
        // The old editor may be the one whose save led here; it goes once control has returned to the loop.
        m_profileEditor->hide();
        m_profileEditor->deleteLater();
    }
    // The save callback routes every save through saveFromEditor(), which merges in the stored
    // statistics before the list stores the draft.
    m_profileEditor = new ProfileEditorView(
        m_profileList, profile,
        [this](const SSHProfile &draft, const std::optional<QString> &password,
               const std::optional<QString> &passphrase) { saveFromEditor(draft, password, passphrase); },
        AppPaths::sshKeyscanExecutable(), m_settingsPage);
    m_settingsPage->layout()->addWidget(m_profileEditor);
}

void MainView::showTunnelPage(const std::optional<SSHProfile> &selected)
{
    // The page lives while the tab view shows a profile: a profile shown after none gets a page of its own, which
    // resets nothing; another profile handed to the page stops every tunnel (TunnelView::setProfile).
    if (!selected) {
        // Hiding before deleteLater() keeps the page from being drawn until the deferred deletion
        // runs. The QPointer is also cleared at once, so the next profile gets a fresh page.
        if (m_tunnelView) {
            m_tunnelView->hide();
            m_tunnelView->deleteLater();
            m_tunnelView = nullptr;
        }
        return;
    }
    if (m_tunnelView) {
        m_tunnelView->setProfile(*selected);
        return;
    }
    m_tunnelView = new TunnelView(m_tunnels, *selected, m_tunnelsPage);
    m_tunnelsPage->layout()->addWidget(m_tunnelView);
}

// Only the new id is used; the old one is accepted for the signature's symmetry with showDetail().
void MainView::selectedProfileChanged(const std::optional<QUuid> &, const std::optional<QUuid> &newID)
{
    // The coordinator is shared by every connection of the window: a question asked for the profile that was
    // shown is answered with "cancelled", and its alert closes.
    m_sessions->cancelPendingHostKeyPrompt();
    // newID is none when nothing is selected; it is passed on as it is.
    m_sessions->selectLastSession(newID);
}

TerminalSession *MainView::shownSession() const
{
    if (!m_shownProfileID)
        return nullptr;
    // The profile filter keeps "Trennen" and the tool bar's active-session fact tied to the shown
    // profile, whatever session is selected elsewhere.
    return TerminalPagePresentation::selectedSessionForProfile(m_sessions->sessions(), m_sessions->selectedSessionID(),
                                                               *m_shownProfileID);
}

void MainView::saveFromEditor(SSHProfile draft, const std::optional<QString> &password,
                              const std::optional<QString> &passphrase)
{
    // This is a linear search by id. A draft whose id is not stored yet is saved with its own
    // bookmarks and statistics unchanged.
    for (const SSHProfile &stored : m_profileList->profiles()) {
        if (stored.id == draft.id) {
            draft.remoteBookmarks = stored.remoteBookmarks;
            draft.lastConnectedAt = stored.lastConnectedAt;
            draft.connectionCount = stored.connectionCount;
            break;
        }
    }
    m_profileList->save(std::move(draft), password, passphrase);
}

ToolbarFacts MainView::toolbarFacts() const
{
    ToolbarFacts facts;
    const std::optional<SSHProfile> selected = m_profileList->selectedProfile();
    facts.hasSelectedProfile = selected.has_value();
    // isValid() is only asked when a profile is selected; without one the fact is false.
    facts.selectedProfileIsValid = selected && selected->isValid();
    facts.isConnecting = m_sessions->isConnecting();
    const TerminalSession *session = shownSession();
    facts.shownSessionIsActive = session && session->isActive();
    facts.sftpIsBusy = m_sftp->isBusy();
    facts.sftpIsConnected = m_sftp->isRemoteConnected();
    // std::any_of is false for an empty rule list, so a profile without tunnel rules never enables
    // "Tunnel starten".
    facts.selectedProfileHasStartableTunnelRule =
        selected && std::any_of(selected->tunnelRules.cbegin(), selected->tunnelRules.cend(),
                                [](const TunnelRule &rule) { return TunnelViewModel::ruleIsStartable(rule); });
    return facts;
}

void MainView::updateToolbar()
{
    // The enabling decisions come from ToolbarEnabling. This slot only applies them, one action
    // per field.
    const ToolbarEnabling enabling = ToolbarEnabling::from(toolbarFacts());
    m_newConnectionAction->setEnabled(enabling.newConnection);
    m_disconnectAction->setEnabled(enabling.disconnect);
    m_connectAction->setEnabled(enabling.connect);
    m_sftpConnectAction->setEnabled(enabling.sftpConnect);
    m_startTunnelsAction->setEnabled(enabling.startTunnels);
}

void MainView::connectSelectedProfile()
{
    // The lambda is called right away inside runWithSelectedProfile. The captured pointer is only
    // used then, and the profile copy is moved into connect().
    SSHSessionViewModel *sessions = m_sessions;
    runWithSelectedProfile([sessions](SSHProfile profile) { return sessions->connect(std::move(profile)); });
}

void MainView::connectSFTPForSelectedProfile()
{
    SFTPViewModel *sftp = m_sftp;
    runWithSelectedProfile([sftp](SSHProfile profile) { return sftp->connect(std::move(profile)); });
}

void MainView::startTunnelsOfSelectedProfile()
{
    TunnelViewModel *tunnels = m_tunnels;
    runWithSelectedProfile([tunnels](SSHProfile profile) { return tunnels->startAll(std::move(profile)); });
}

void MainView::disconnectShownSession()
{
    // When the shown profile has no session, this does nothing.
    if (TerminalSession *session = shownSession())
        session->disconnect();
}

void MainView::sessionsChanged()
{
    const QList<TerminalSession *> sessions = m_sessions->sessions();
    // m_sessionCount is kept current here. The next change is then compared against this one: for
    // example, 2 to 3 sessions records the last session's profile, while 3 to 2, or a reconnect
    // that stays at 3, records nothing.
    const qsizetype oldCount = std::exchange(m_sessionCount, sessions.size());
    sessionCountChanged(oldCount, sessions.size(),
                        sessions.isEmpty() ? std::nullopt : std::optional<QUuid>(sessions.last()->profileID()));
}

void MainView::runWithSelectedProfile(const std::function<QCoro::Task<void>(SSHProfile)> &operation)
{
    const std::optional<SSHProfile> profile = m_profileList->selectedProfile();
    if (!profile)
        return;
    // The task runs on by itself; dropping its handle neither waits for it nor cancels it.
    [[maybe_unused]] QCoro::Task<void> running = operation(*profile);
}

void MainView::sessionCountChanged(qsizetype oldCount, qsizetype newCount,
                                   const std::optional<QUuid> &lastSessionProfileID)
{
    // The last session in the list is taken as the new one. The shown code relies on additions
    // being appended.
    if (newCount > oldCount && lastSessionProfileID)
        m_profileList->recordConnection(*lastSessionProfileID);
}

void MainView::sftpConnectionChanged(bool, bool isConnected)
{
    // Only a rise counts, and wasConnected is not read. The profile recorded is the one selected
    // when the signal arrives.
    if (!isConnected)
        return;
    if (const std::optional<SSHProfile> selected = m_profileList->selectedProfile())
        m_profileList->recordConnection(selected->id);
}

void MainView::showProfileAlert()
{
    const std::optional<AppAlert> &alert = m_profileList->alert();
    // An open box is closed when its alert was cleared or replaced. m_profileAlert is cleared
    // before close(), so the finished handler cannot take a later box for this one. A box for the
    // same alert id stays open and is not made twice.
    if (m_profileAlert && (!alert || alert->id != m_profileAlertID)) {
        QMessageBox *outdated = m_profileAlert;
        m_profileAlert = nullptr;
        outdated->close();
    }
    // With an alert still shown by its box, or no alert at all, nothing new opens. At most one
    // profile alert box exists at a time.
    if (!alert || m_profileAlert)
        return;

    QMessageBox *box = makeAlertBox(this, alert->title, alert->message);
    box->setIcon(QMessageBox::Warning);
    QPushButton *ok = box->addButton(AppTexts::ok(), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    const QUuid id = alert->id;
    m_profileAlert = box;
    m_profileAlertID = id;
    // finished fires for every way the box closes, including the close() above. The id check then
    // keeps a replaced or already cleared alert from clearing a newer one.
    connect(box, &QDialog::finished, this, [this, box, id] {
        if (m_profileAlert == box)
            m_profileAlert = nullptr;
        // Only this alert is dismissed; a newer one that replaced it stays.
        if (m_profileList->alert() && m_profileList->alert()->id == id)
            m_profileList->setAlert(std::nullopt);
    });
    // open() shows the box window-modal and returns at once. The answer arrives through finished,
    // not through a return value.
    box->open();
}

void MainView::showHostKeyPrompt()
{
    const std::optional<HostKeyPrompt> &prompt = m_hostKeyCoordinator->pendingPrompt();
    // The same id matching as for profile alerts. A new prompt id closes the old box before the
    // new one is made.
    if (m_hostKeyAlert && (!prompt || prompt->id != m_hostKeyPromptID)) {
        // The question went away without the user (the coordinator answered it); closing the alert answers
        // nothing.
        QMessageBox *outdated = m_hostKeyAlert;
        m_hostKeyAlert = nullptr;
        outdated->close();
    }
    if (!prompt || m_hostKeyAlert)
        return;

    // Only the changed-key case counts as a warning; every other reason is shown as a question.
    const bool changed = prompt->reason.kind == HostKeyPromptReason::Kind::changed;
    QMessageBox *box = makeAlertBox(this, changed ? AppTexts::hostKeyChangedTitle() : AppTexts::hostKeyUnknownTitle(),
                                    prompt->message());
    box->setIcon(changed ? QMessageBox::Warning : QMessageBox::Question);
    QPushButton *accept = box->addButton(AppTexts::accept(), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(AppTexts::cancel(), QMessageBox::RejectRole);
    // Return takes the default: a changed key is the moment a man in the middle would show, so accepting it takes
    // a deliberate click, while an unknown key is accepted by Return as the usual first question.
    box->setDefaultButton(changed ? cancel : accept);
    box->setEscapeButton(cancel);
    m_hostKeyAlert = box;
    m_hostKeyPromptID = prompt->id;
    connect(box, &QDialog::finished, this, [this, box, accept] {
        // The early return is what makes a close done by the code above answer nothing:
        // m_hostKeyAlert was cleared before that close(). Only a box still current reports the
        // user's choice.
        if (m_hostKeyAlert != box)
            return;
        m_hostKeyAlert = nullptr;
        // Any way of closing other than "Akzeptieren" (Escape, the window's close button) declines.
        if (box->clickedButton() == accept)
            m_hostKeyCoordinator->acceptPending();
        else
            m_hostKeyCoordinator->cancelPending();
    });
    box->open();
}

namespace {

// The screens' available areas, the primary first.
QList<QRect> availableScreens()
{
    QList<QRect> screens;
    // Without a primary screen, the list holds only the other screens. Without any screen it is
    // empty.
    if (QScreen *primary = QGuiApplication::primaryScreen())
        screens << primary->availableGeometry();
    for (QScreen *screen : QGuiApplication::screens()) {
        // The primary screen is skipped here because it was already added first.
        if (screen != QGuiApplication::primaryScreen())
            screens << screen->availableGeometry();
    }
    return screens;
}

} // namespace

void MainView::restorePlacement()
{
    // An empty optional means no placement was loaded. openingGeometry() then picks the opening
    // size from the available screens.
    const std::optional<WindowPlacement> stored = WindowPlacement::load(WindowPlacement::defaultPath());
    // A stored placement is taken as the user left it while its frame is unknown: an assumed frame would move a
    // window that stood flush with the top of the screen. The frame is fitted once it is known.
    const QMargins frame = stored ? QMargins() : WindowPlacement::assumedFrame;
    setGeometry(WindowPlacement::openingGeometry(stored, availableScreens(), minimumSize(), frame));
    // The maximized state is set on top of the restored normal geometry, so un-maximizing returns
    // to the stored size.
    if (stored && stored->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainView::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // windowHandle() exists once the window is shown. m_awaitingFrame keeps later shows from
    // installing the filter again.
    if (m_awaitingFrame && windowHandle())
        windowHandle()->installEventFilter(this);
}

bool MainView::eventFilter(QObject *watched, QEvent *event)
{
    // Only the first expose that is really visible ends the wait. The filter removes itself, so
    // the frame is fitted once per window.
    if (watched == windowHandle() && event->type() == QEvent::Expose && m_awaitingFrame &&
        windowHandle()->isExposed()) {
        m_awaitingFrame = false;
        windowHandle()->removeEventFilter(this);
        fitFrameOntoScreen();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainView::fitFrameOntoScreen()
{
    // The window manager tells the frame once it has framed the window, which it does before it shows it.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect fitted =
        WindowPlacement::fitted(geometry(), windowHandle()->frameMargins(), availableScreens(), minimumSize());
    // setGeometry is only called when fitting moved or resized the window, so a window that
    // already fits gets no extra geometry change.
    if (fitted != geometry())
        setGeometry(fitted);
}

WindowPlacement MainView::placement() const
{
    // normalGeometry() gives the restore size even while maximized. A maximized window thus stores
    // the size it returns to, with the flag beside it.
    return WindowPlacement{normalGeometry(), isMaximized()};
}

void MainView::storePlacement() const
{
    // Only std::exception is caught; the failure is logged with its generic description and the
    // window carries on.
    try {
        placement().save(WindowPlacement::defaultPath());
    } catch (const std::exception &error) {
        Logger::makeLogger(QStringLiteral("App"))
            .error(QStringLiteral("Storing the window placement failed: ") + ErrorDescription::of(error).generic);
    }
}

void MainView::closeEvent(QCloseEvent *event)
{
    // The base handler leaves the event accepted unless something refused it. closed() is only
    // emitted for a close that actually happens.
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}
