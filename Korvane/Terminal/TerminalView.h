#pragma once

#include "Korvane/Profiles/SSHProfile.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class ActiveTerminalHeader;
class ConsoleStatusBanner;
class IdleTerminalHeader;
class PreservedScrollbackOverlay;
class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class SSHSessionViewModel;
class TerminalHostView;
class TerminalScrollbar;
class TerminalSession;
class TerminalSessionTab;

// The "Terminal" page of one profile, not a terminal (each session's terminal is its TerminalEmulatorView): a header
// for the profile and its shown session, a strip with one tab per session of the profile, and the shown session's
// terminal with its scrollbar, history overlay and status banner; "Kein aktives Terminal" while the profile has no
// session. Everything shown follows the session view model, which holds the sessions of all profiles; the page keeps no
// state of its own beyond the widgets that show it.
//
// The session the page shows is the selected one when it belongs to this profile, else the profile's most recently
// added one. "Reconnect" and "Trennen" act on that session; with no session of this profile, "Reconnect" opens
// one, so the page never replaces another profile's session. Showing another session puts that session's own
// terminal view on screen: no remote shell is restarted by switching tabs or pages.
class TerminalView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumTerminalHeight = 320;

    TerminalView(SSHSessionViewModel *viewModel, const SSHProfile &profile, QWidget *parent = nullptr);
    ~TerminalView() override;

    const SSHProfile &profile() const { return m_profile; }
    // The page of an edited profile (the same id) or of another profile.
    void setProfile(const SSHProfile &profile);

    // The session shown, or null when the profile has none.
    TerminalSession *shownSession() const;
    // The profile's sessions in the view model's order.
    QList<TerminalSession *> sessionsForProfile() const;

    // The page's actions, as its buttons run them.
    void reconnect();
    void newSession();
    void disconnectShownSession();

    ActiveTerminalHeader *activeHeader() const { return m_activeHeader; }
    IdleTerminalHeader *idleHeader() const { return m_idleHeader; }
    // The header in view.
    QWidget *header() const;
    bool isShowingEmptyState() const;
    QList<TerminalSessionTab *> tabs() const;
    QWidget *terminalArea() const { return m_terminalArea; }
    TerminalHostView *hostView() const;
    TerminalScrollbar *scrollbar() const;
    PreservedScrollbackOverlay *preservedOverlay() const;
    ConsoleStatusBanner *statusBanner() const { return m_banner; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeEmptyState();
    QWidget *makeSessionArea();
    void refresh();
    void syncTabs(const QList<TerminalSession *> &sessions);
    void showSession(TerminalSession *session);
    void layoutTerminalArea();

    QPointer<SSHSessionViewModel> m_viewModel;
    SSHProfile m_profile;
    QPointer<TerminalSession> m_shownSession;

    QStackedWidget *m_headers;
    ActiveTerminalHeader *m_activeHeader;
    IdleTerminalHeader *m_idleHeader;
    QStackedWidget *m_content;
    QWidget *m_emptyState;
    QWidget *m_sessionArea;
    QScrollArea *m_tabScroll = nullptr;
    QHBoxLayout *m_tabRow = nullptr;
    QList<TerminalSessionTab *> m_tabs;
    QWidget *m_terminalArea = nullptr;
    QPointer<TerminalHostView> m_hostView;
    QPointer<TerminalScrollbar> m_scrollbar;
    QPointer<PreservedScrollbackOverlay> m_overlay;
    ConsoleStatusBanner *m_banner = nullptr;
    QMetaObject::Connection m_overlayFocusConnection;
};
