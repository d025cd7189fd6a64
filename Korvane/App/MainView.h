#pragma once

#include "Korvane/App/ProfileEditorView.h"
#include "Korvane/App/ToolbarEnabling.h"
#include "Korvane/App/WindowPlacement.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Tunnels/Views/TunnelView.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

// Qt 6.4's moc cannot parse the coroutine headers; it needs none of these declarations.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class EmptyStateView;
class HostKeyConfirmationCoordinator;
class ProfileListViewModel;
class QAction;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class SFTPService;
class SFTPView;
class SFTPViewModel;
class SSHService;
class SSHSessionViewModel;
class TerminalSession;
class TerminalView;
class SidebarView;
class TunnelService;
class TunnelViewModel;

// The main window: the profile sidebar beside the selected profile's pages, the connection tool bar, the
// profile list's alerts and the host-key question.
//
// It makes, once for its lifetime, the host-key trust objects and the one HostKeyConfirmationCoordinator that
// every connection of this window asks, the terminal sessions' SSHService and their SSHSessionViewModel, the SFTP
// browser's SFTPService and SFTPViewModel, and the TunnelService with its TunnelViewModel. The profile list is the
// application's and outlives the window.
class MainView : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int minimumWindowWidth = 1080;
    static constexpr int minimumWindowHeight = 680;

    explicit MainView(ProfileListViewModel *profileList, QWidget *parent = nullptr);
    ~MainView() override;

    ProfileListViewModel *profileList() const { return m_profileList; }
    HostKeyConfirmationCoordinator *hostKeyCoordinator() const { return m_hostKeyCoordinator; }
    const std::shared_ptr<SSHService> &sshService() const { return m_sshService; }
    SSHSessionViewModel *sessionViewModel() const { return m_sessions; }
    const std::shared_ptr<SFTPService> &sftpService() const { return m_sftpService; }
    SFTPViewModel *sftpViewModel() const { return m_sftp; }
    TunnelService *tunnelService() const { return m_tunnelService; }
    TunnelViewModel *tunnelViewModel() const { return m_tunnels; }

    // What the tool bar's enabling rule is decided from, read from the window's current state.
    ToolbarFacts toolbarFacts() const;
    QAction *newConnectionAction() const { return m_newConnectionAction; }
    QAction *disconnectAction() const { return m_disconnectAction; }
    QAction *connectAction() const { return m_connectAction; }
    QAction *sftpConnectAction() const { return m_sftpConnectAction; }
    QAction *startTunnelsAction() const { return m_startTunnelsAction; }

    // Takes the selected profile at the moment of the call and starts `operation` with a copy of it; the task is
    // neither kept nor cancelled, and its operation publishes its own outcome. Nothing happens without a
    // selected profile.
    void runWithSelectedProfile(const std::function<QCoro::Task<void>(SSHProfile)> &operation);
    // The session list grew from `oldCount` to `newCount`: the newest session's profile gets a connection
    // recorded. A session replaced in place (a reconnect) keeps the count and records nothing.
    void sessionCountChanged(qsizetype oldCount, qsizetype newCount, const std::optional<QUuid> &lastSessionProfileID);
    // The SFTP browser's connection came up: the selected profile gets a connection recorded.
    void sftpConnectionChanged(bool wasConnected, bool isConnected);
    // The editor's save handler: stores the draft with its new secrets, keeping the stored profile's bookmarks
    // and connection statistics, which may have changed since the editor was made.
    void saveFromEditor(SSHProfile draft, const std::optional<QString> &password,
                        const std::optional<QString> &passphrase);

    // The window's size and place as the user has it now, and its storage beside the profiles; a failed write is
    // logged. The window opens at the stored placement, or at a size that suits the screen; once the window manager
    // has framed it, the frame is moved onto the screen where it is not.
    WindowPlacement placement() const;
    void storePlacement() const;

    SidebarView *sidebar() const { return m_sidebar; }
    QToolBar *toolbar() const { return m_toolbar; }
    QStackedWidget *detail() const { return m_detail; }
    EmptyStateView *placeholder() const { return m_placeholder; }
    QTabWidget *tabs() const { return m_tabs; }
    // The "Terminal" tab and the terminal page it holds for the shown profile (none before a profile is shown).
    QWidget *terminalPage() const { return m_terminalPage; }
    TerminalView *terminalView() const { return m_terminalView; }
    // The "SFTP" tab and the SFTP page it holds for the shown profile (none before a profile is shown).
    QWidget *sftpPage() const { return m_sftpPage; }
    SFTPView *sftpView() const { return m_sftpView; }
    ProfileEditorView *profileEditor() const { return m_profileEditor; }
    // The "Tunnels" tab, and its page while a profile is shown.
    QWidget *tunnelsPage() const { return m_tunnelsPage; }
    TunnelView *tunnelView() const { return m_tunnelView; }
    // The "Profileinstellungen" tab.
    QWidget *settingsPage() const { return m_settingsPage; }
    QMessageBox *profileAlert() const { return m_profileAlert; }
    QMessageBox *hostKeyAlert() const { return m_hostKeyAlert; }
    // The terminal session the page of the shown profile shows: the selected session when it is the profile's, else
    // the profile's most recently added one; none without a shown profile or a session of it. "Trennen" acts on it
    // only, never on a session of another profile.
    TerminalSession *shownSession() const;

public Q_SLOTS:
    // Evaluates the enabling rule again; called whenever a fact in toolbarFacts() may have changed.
    void updateToolbar();
    // "Verbinden": opens a terminal session for the selected profile.
    void connectSelectedProfile();
    // "Trennen": disconnects the session that the terminal page of the shown profile shows (see shownSession()).
    void disconnectShownSession();
    // "SFTP verbinden": connects the SFTP browser to the selected profile.
    void connectSFTPForSelectedProfile();
    // "Tunnel starten": starts the selected profile's startable tunnel rules.
    void startTunnelsOfSelectedProfile();

Q_SIGNALS:
    // The user closed the window; the application quits.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void makeToolbar();
    void restorePlacement();
    void fitFrameOntoScreen();
    QWidget *makeDetailColumn();
    void showDetail();
    void selectedProfileChanged(const std::optional<QUuid> &oldID, const std::optional<QUuid> &newID);
    void rebuildProfileEditor(const SSHProfile &profile);
    void showTunnelPage(const std::optional<SSHProfile> &selected);
    void showProfileAlert();
    void showHostKeyPrompt();
    void sessionsChanged();

    ProfileListViewModel *m_profileList;
    std::shared_ptr<HostKeyVerificationService> m_hostKeyVerifier;
    HostKeyConfirmationCoordinator *m_hostKeyCoordinator = nullptr;
    std::shared_ptr<SSHService> m_sshService;
    SSHSessionViewModel *m_sessions = nullptr;
    qsizetype m_sessionCount = 0;
    std::shared_ptr<SFTPService> m_sftpService;
    SFTPViewModel *m_sftp = nullptr;
    bool m_sftpConnected = false;
    TunnelService *m_tunnelService = nullptr;
    TunnelViewModel *m_tunnels = nullptr;

    SidebarView *m_sidebar = nullptr;
    QToolBar *m_toolbar = nullptr;
    QAction *m_newConnectionAction = nullptr;
    QAction *m_disconnectAction = nullptr;
    QAction *m_connectAction = nullptr;
    QAction *m_sftpConnectAction = nullptr;
    QAction *m_startTunnelsAction = nullptr;
    QStackedWidget *m_detail = nullptr;
    EmptyStateView *m_placeholder = nullptr;
    QWidget *m_tabPage = nullptr;
    QTabWidget *m_tabs = nullptr;
    QWidget *m_terminalPage = nullptr;
    TerminalView *m_terminalView = nullptr;
    QWidget *m_sftpPage = nullptr;
    SFTPView *m_sftpView = nullptr;
    QWidget *m_tunnelsPage = nullptr;
    QPointer<TunnelView> m_tunnelView;
    QWidget *m_settingsPage = nullptr;
    QPointer<ProfileEditorView> m_profileEditor;
    // The id of the profile the detail column shows; none while the placeholder is shown.
    std::optional<QUuid> m_shownProfileID;
    QPointer<QMessageBox> m_profileAlert;
    QUuid m_profileAlertID;
    QPointer<QMessageBox> m_hostKeyAlert;
    QUuid m_hostKeyPromptID;
    // Until the window was first exposed, when its frame is known.
    bool m_awaitingFrame = true;
};
