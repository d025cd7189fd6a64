#pragma once

#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Profiles/TunnelRule.h"
#include "Korvane/Tunnels/TunnelRuntimeState.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <exception>
#include <optional>

// Qt 6.4's moc cannot parse the coroutine headers; it needs none of these declarations.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class HostKeyConfirmationCoordinator;
class TunnelService;

// What the tunnel page shows of the tunnels, and their start and stop actions: the last state of every rule that
// was started or stopped (of any profile), the rules with an action in progress, and the text of the last failure.
// Every start first asks the window's one HostKeyConfirmationCoordinator about the profile's host key.
//
// GUI thread only. While an action awaits the coordinator or the service, other actions run; the busy set and
// canStart()/canStop() keep two actions on one rule apart. Actions never throw: failures end up as German texts in
// lastErrorMessage and in the rule's failed state. A running tunnel whose SSH connection ends by itself turns
// failed with the service's text.
class TunnelViewModel : public QObject {
    Q_OBJECT

public:
    TunnelViewModel(TunnelService *service, HostKeyConfirmationCoordinator *hostKeyCoordinator,
                    QObject *parent = nullptr);
    ~TunnelViewModel() override;

    const QHash<QUuid, TunnelRuntimeState> &runtimeStates() const { return m_runtimeStates; }
    const QSet<QUuid> &busyRuleIDs() const { return m_busyRuleIDs; }
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }

    // The stored state of the rule, or a stopped one without message.
    TunnelRuntimeState runtimeState(const TunnelRule &rule) const;
    // What the rule itself must satisfy to be started: enabled, both ports in 1…65535, a target host that is not
    // blank. The window's "Tunnel starten" asks only this.
    static bool ruleIsStartable(const TunnelRule &rule);
    // ruleIsStartable, a valid profile, not busy, and neither running nor starting.
    bool canStart(const TunnelRule &rule, const SSHProfile &profile) const;
    // Running and not busy.
    bool canStop(const TunnelRule &rule) const;

    // One host-key confirmation, then startVerified(). Returns at once when canStart() is false.
    QCoro::Task<> start(TunnelRule rule, SSHProfile profile);
    // Starts the rule without asking about the host key, when canStart() still holds.
    QCoro::Task<> startVerified(TunnelRule rule, SSHProfile profile);
    QCoro::Task<> stop(TunnelRule rule);
    // One host-key confirmation (also when no rule can be started), then every startable rule of the profile, one
    // after the other in list order; a failed rule does not end the loop.
    QCoro::Task<> startAll(SSHProfile profile);
    // Every running rule of the profile that is not busy, one after the other in list order.
    QCoro::Task<> stopAll(SSHProfile profile);
    // Stops every tunnel of every profile, forgets every state, the busy set and the error text, and answers a
    // host-key question still open with "cancelled". Starts in progress finish afterwards and store their outcome.
    QCoro::Task<> stopAllAndReset();

Q_SIGNALS:
    void runtimeStatesChanged();
    void busyRuleIDsChanged();
    void lastErrorMessageChanged();

private:
    void setState(const TunnelRuntimeState &state);
    void setBusy(const QUuid &ruleID, bool busy);
    void setLastErrorMessage(const std::optional<QString> &message);
    // The host-key question of one start or of startAll; false (with the error text set) unless verified.
    QCoro::Task<bool> confirmHostKey(SSHProfile profile);
    void tunnelFailed(const TunnelRuntimeState &state);

    QPointer<TunnelService> m_service;
    QPointer<HostKeyConfirmationCoordinator> m_hostKeyCoordinator;
    QHash<QUuid, TunnelRuntimeState> m_runtimeStates;
    QSet<QUuid> m_busyRuleIDs;
    std::optional<QString> m_lastErrorMessage;
};

// The German text of a failed start or stop: the service's own errors as the service words them (a port number,
// a rule name or a key path stays in the text), every other error through userFacingMessage().
QString tunnelErrorMessage(const std::exception_ptr &error);
