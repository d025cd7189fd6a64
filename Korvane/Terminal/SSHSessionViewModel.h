#pragma once

#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <memory>
#include <optional>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class HostKeyConfirmationCoordinator;
class SSHService;

// Closing rules of a tab, as plain derivations of the list and the selection.
namespace SessionSelection {

// The selection after the session `closedID` left `remaining`: unchanged unless it was the closed one, then the
// last session left, or none.
std::optional<QUuid> afterClosing(const std::optional<QUuid> &selected, const QUuid &closedID,
                                  const QList<QUuid> &remaining);

} // namespace SessionSelection

// The list of terminal sessions (TerminalSession, not SSHSession): all terminal tabs of the window, of every profile,
// with the selected one; opens sessions after the host-key verdict, reconnects in place and closes tabs. GUI thread
// only.
//
// The model owns its sessions (they are its QObject children). A session that leaves the list (closed or replaced)
// is detached and deleted later from the event loop; deleting it ends and reaps an ssh child that still runs.
class SSHSessionViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QUuid> selectedSessionID READ selectedSessionID WRITE setSelectedSessionID NOTIFY
                   selectedSessionIDChanged)
    Q_PROPERTY(std::optional<QString> lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)

public:
    SSHSessionViewModel(std::shared_ptr<const SSHService> service, HostKeyConfirmationCoordinator *hostKeyCoordinator,
                        QObject *parent = nullptr);
    ~SSHSessionViewModel() override;

    const QList<TerminalSession *> &sessions() const { return m_sessions; }
    TerminalSession *session(const QUuid &id) const;
    const std::optional<QUuid> &selectedSessionID() const { return m_selectedSessionID; }
    // The session whose id is selected, of any profile; null when there is none.
    TerminalSession *selectedSession() const;
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }
    bool isConnecting() const { return m_isConnecting; }

    // Selecting a tab. An id that no session has selects nothing visible; the page shows no session then.
    void setSelectedSessionID(const std::optional<QUuid> &id);
    // Selects the most recently added session of the profile `profileID`, or none when it has none (or when no
    // profile is given): called when the window shows another profile, so that the selection, and with it the tool
    // bar's "Trennen", never stays with a session of a profile that is not shown.
    void selectLastSession(const std::optional<QUuid> &profileID);

    // Ignored while a connection is being made. Awaits the host-key verdict, then appends and selects a new
    // session. Failures end up in lastErrorMessage; never throws.
    QCoro::Task<> connect(SSHProfile profile);
    // As connect(), but the new session takes the place of the selected one (of whatever profile), which is
    // detached and dropped; without a selected session in the list it is appended.
    QCoro::Task<> reconnect(SSHProfile profile);
    // An active session is asked to disconnect and selected; a disconnecting one is selected; an ended one leaves
    // the list.
    void closeSession(TerminalSession *session);
    // Answers a host-key question that is still open with "cancelled".
    void cancelPendingHostKeyPrompt();

    // Durations of the sessions this model creates from now on.
    void setSessionTimings(TerminalSession::Timings timings) { m_sessionTimings = timings; }

Q_SIGNALS:
    void sessionsChanged();
    void selectedSessionIDChanged();
    void lastErrorMessageChanged();
    void isConnectingChanged();
    // A new tab was appended (not a reconnect in place): the window records a connection on its profile.
    void sessionAppended(TerminalSession *session);
    // The status of one of the sessions changed; delivered from the event loop.
    void sessionStatusChanged(TerminalSession *session);

private:
    QCoro::Task<> verifyHostKeyAndConnect(SSHProfile profile, std::optional<QUuid> replacing);
    // Throws what the launch configuration throws; nothing changes then.
    void connectVerified(const SSHProfile &profile, const std::optional<QUuid> &replacing);
    void observe(TerminalSession *session);
    void drop(TerminalSession *session);
    void setConnecting(bool connecting);
    void setLastErrorMessage(const std::optional<QString> &message);

    std::shared_ptr<const SSHService> m_service;
    QPointer<HostKeyConfirmationCoordinator> m_hostKeyCoordinator;
    QList<TerminalSession *> m_sessions;
    std::optional<QUuid> m_selectedSessionID;
    std::optional<QString> m_lastErrorMessage;
    bool m_isConnecting = false;
    QHash<QUuid, QMetaObject::Connection> m_sessionSubscriptions;
    TerminalSession::Timings m_sessionTimings;
};
