/*
 * Keeps each rule's last runtime state in a hash keyed by rule id, a set of rule ids with an
 * action in progress, and the last error text, and emits one signal per field only when that field
 * changes. A start goes through confirmHostKey and then startVerified, which marks the rule busy,
 * shows it as starting, awaits the service and stores either the returned state or a failed state
 * with a text. A stop follows the same busy, await and store pattern. Every coroutine holds a
 * QPointer to itself and checks it after each co_await, because the model may be destroyed while
 * suspended. The service's tunnelFailed signal only updates rules shown as running and not busy.
 */
#include "Korvane/Tunnels/TunnelViewModel.h"

#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/PortRange.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTexts.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/Tunnels/TunnelService.h"
#include "Korvane/Tunnels/TunnelServiceError.h"

using Verdict = HostKeyConfirmationCoordinator::Verdict;

// Rethrows to recover the error's dynamic type: a TunnelServiceError keeps its own description,
// while a null pointer or any other type falls through to userFacingMessage with the original
// pointer.
QString tunnelErrorMessage(const std::exception_ptr &error)
{
    // The shared mapping reads texts for keywords: "Der lokale Port 8080 ist bereits belegt." would become the
    // generic text of a taken tunnel port, and a rule named after a keyword the text of that keyword.
    try {
        // The guard is needed because std::rethrow_exception with a null exception_ptr is
        // undefined behaviour.
        if (error)
            std::rethrow_exception(error);
    } catch (const TunnelServiceError &serviceError) {
        return serviceError.errorDescription();
    } catch (...) {
    }
    return userFacingMessage(error);
}

TunnelViewModel::TunnelViewModel(TunnelService *service, HostKeyConfirmationCoordinator *hostKeyCoordinator,
                                 QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_hostKeyCoordinator(hostKeyCoordinator)
{
    // With a null service no failure reports arrive, and start, stop and stopAllAndReset skip the
    // service.
    if (service)
        connect(service, &TunnelService::tunnelFailed, this, &TunnelViewModel::tunnelFailed);
}

TunnelViewModel::~TunnelViewModel() = default;

TunnelRuntimeState TunnelViewModel::runtimeState(const TunnelRule &rule) const
{
    // A missing entry means the rule was not started or stopped since the last reset.
    const auto found = m_runtimeStates.constFind(rule.id);
    if (found != m_runtimeStates.constEnd())
        return *found;
    return TunnelRuntimeState{rule.id, TunnelRuntimeStatus::stopped, std::nullopt};
}

bool TunnelViewModel::ruleIsStartable(const TunnelRule &rule)
{
    // Example: localPort 0, or a target host of "   " (blank after trimming), makes the rule not
    // startable.
    return rule.isEnabled && PortRange::contains(rule.localPort) && PortRange::contains(rule.targetPort) &&
           !rule.targetHost.trimmed().isEmpty();
}

bool TunnelViewModel::canStart(const TunnelRule &rule, const SSHProfile &profile) const
{
    // The busy check keeps a second start out while one still awaits the service. A failed or
    // stopped rule passes the status test, so a failed tunnel can be retried.
    if (!ruleIsStartable(rule) || !profile.isValid() || m_busyRuleIDs.contains(rule.id))
        return false;
    const TunnelRuntimeStatus status = runtimeState(rule).status;
    return status != TunnelRuntimeStatus::running && status != TunnelRuntimeStatus::starting;
}

bool TunnelViewModel::canStop(const TunnelRule &rule) const
{
    // Only running counts, so a failed or starting tunnel cannot be stopped.
    return !m_busyRuleIDs.contains(rule.id) && runtimeState(rule).status == TunnelRuntimeStatus::running;
}

QCoro::Task<bool> TunnelViewModel::confirmHostKey(SSHProfile profile)
{
    // Without a coordinator no start can proceed, and no error text is set.
    if (!m_hostKeyCoordinator)
        co_return false;
    const QPointer<TunnelViewModel> self(this);
    QCoro::Task<Verdict> confirming = m_hostKeyCoordinator->confirm(std::move(profile));
    // The coordinator may keep this suspended for as long as the dialog is open, so the model can
    // be gone when it resumes.
    const Verdict verdict = co_await std::move(confirming);
    if (!self)
        co_return false;
    switch (verdict.kind()) {
    // A verified key leaves the error text as it is; the start that follows sets or clears it.
    case Verdict::Kind::verified:
        co_return true;
    case Verdict::Kind::cancelled:
        setLastErrorMessage(HostKeyTexts::notAccepted());
        break;
    case Verdict::Kind::failed:
        // The log gets the detailed description, while the page gets only the user-facing text.
        Logger::ssh().error(QStringLiteral("tunnel host-key confirmation failed: ") +
                            ErrorDescription::of(verdict.error()).localized);
        setLastErrorMessage(userFacingMessage(verdict.error()));
        break;
    }
    co_return false;
}

QCoro::Task<> TunnelViewModel::start(TunnelRule rule, SSHProfile profile)
{
    // Checking first avoids a host-key question for a rule that could not start anyway;
    // startVerified checks again afterwards.
    if (!canStart(rule, profile))
        co_return;
    const QPointer<TunnelViewModel> self(this);
    QCoro::Task<bool> confirming = confirmHostKey(profile);
    const bool verified = co_await std::move(confirming);
    if (!self || !verified)
        co_return;
    QCoro::Task<> starting = startVerified(std::move(rule), std::move(profile));
    co_await std::move(starting);
}

QCoro::Task<> TunnelViewModel::startVerified(TunnelRule rule, SSHProfile profile)
{
    // The confirmation may have taken a while: another action may have started or the window gone meanwhile.
    if (!canStart(rule, profile) || !m_service)
        co_return;
    // The id is kept apart because the rule is moved into the service call below.
    const QUuid ruleID = rule.id;
    // Busy is set before any await, so canStart and canStop are false for this rule until the
    // outcome is stored.
    setBusy(ruleID, true);
    setState(TunnelRuntimeState{ruleID, TunnelRuntimeStatus::starting, std::nullopt});

    const QPointer<TunnelViewModel> self(this);
    std::optional<TunnelRuntimeState> started;
    std::exception_ptr failure;
    // Exactly one of started and failure ends up set: a normal return fills started, and any
    // exception fills failure.
    try {
        QCoro::Task<TunnelRuntimeState> starting = m_service->start(std::move(rule), std::move(profile));
        started = co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the model is gone, nothing is stored and the busy entry vanishes with it.
    if (!self)
        co_return;
    if (started) {
        // Stores the state the service reports, not an assumed running state.
        setState(*started);
        // A success also clears a text left by an earlier failure of any rule.
        setLastErrorMessage(std::nullopt);
    } else {
        const QString message = tunnelErrorMessage(failure);
        // The failed state carries the text, so the rule's row can show it next to the rule.
        setState(TunnelRuntimeState{ruleID, TunnelRuntimeStatus::failed, message});
        setLastErrorMessage(message);
    }
    // Busy is cleared last, so no listener sees the rule free while its state is still starting.
    setBusy(ruleID, false);
}

QCoro::Task<> TunnelViewModel::stop(TunnelRule rule)
{
    if (!canStop(rule) || !m_service)
        co_return;
    const QUuid ruleID = rule.id;
    setBusy(ruleID, true);
    // Shows stopping for as long as the service takes.
    setState(TunnelRuntimeState{ruleID, TunnelRuntimeStatus::stopping, std::nullopt});

    const QPointer<TunnelViewModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> stopping = m_service->stop(ruleID);
        co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // A successful stop sets stopped here; nothing is read back from the service.
        setState(TunnelRuntimeState{ruleID, TunnelRuntimeStatus::stopped, std::nullopt});
        setLastErrorMessage(std::nullopt);
    } else {
        const QString message = tunnelErrorMessage(failure);
        // The log names the rule's id, which the user-facing text may not contain.
        Logger::ssh().error(QStringLiteral("tunnel stop of rule ") + JsonValues::uuidText(ruleID) +
                            QStringLiteral(" failed: ") + ErrorDescription::of(failure).localized);
        // A failed stop leaves the rule failed rather than running, so canStop becomes false and
        // canStart can be true again.
        setState(TunnelRuntimeState{ruleID, TunnelRuntimeStatus::failed, message});
        setLastErrorMessage(message);
    }
    setBusy(ruleID, false);
}

QCoro::Task<> TunnelViewModel::startAll(SSHProfile profile)
{
    const QPointer<TunnelViewModel> self(this);
    // A single question covers the whole profile, because every rule shares the profile's host.
    QCoro::Task<bool> confirming = confirmHostKey(profile);
    const bool verified = co_await std::move(confirming);
    if (!self || !verified)
        co_return;
    // Iterates over this coroutine's own copy of the profile, so changes to the page's profile
    // meanwhile do not alter the loop.
    for (const TunnelRule &rule : std::as_const(profile.tunnelRules)) {
        // Rechecked each round because every startVerified awaits, and the model may be destroyed
        // during it.
        if (!self)
            co_return;
        if (!canStart(rule, profile))
            continue;
        QCoro::Task<> starting = startVerified(rule, profile);
        // Each start finishes before the next begins; startVerified catches the service's
        // exceptions, so a failure moves on to the next rule.
        co_await std::move(starting);
    }
}

QCoro::Task<> TunnelViewModel::stopAll(SSHProfile profile)
{
    const QPointer<TunnelViewModel> self(this);
    for (const TunnelRule &rule : std::as_const(profile.tunnelRules)) {
        if (!self)
            co_return;
        if (!canStop(rule))
            continue;
        // stop() checks canStop again before acting.
        QCoro::Task<> stopping = stop(rule);
        co_await std::move(stopping);
    }
}

QCoro::Task<> TunnelViewModel::stopAllAndReset()
{
    const QPointer<TunnelViewModel> self(this);
    if (m_service) {
        QCoro::Task<> stopping = m_service->stopAll();
        co_await std::move(stopping);
    }
    if (!self)
        co_return;
    // The signals fire only when something was actually cleared.
    if (!m_runtimeStates.isEmpty()) {
        m_runtimeStates.clear();
        Q_EMIT runtimeStatesChanged();
    }
    if (!m_busyRuleIDs.isEmpty()) {
        m_busyRuleIDs.clear();
        Q_EMIT busyRuleIDsChanged();
    }
    setLastErrorMessage(std::nullopt);
    if (m_hostKeyCoordinator)
        m_hostKeyCoordinator->cancelPending();
}

void TunnelViewModel::tunnelFailed(const TunnelRuntimeState &state)
{
    // Only a tunnel this model shows as running can have lost its connection; anything else is its own action's
    // to report.
    const auto found = m_runtimeStates.constFind(state.ruleID);
    // A busy rule is skipped as well: its stop or start stores its own outcome when it finishes.
    if (found == m_runtimeStates.constEnd() || found->status != TunnelRuntimeStatus::running ||
        m_busyRuleIDs.contains(state.ruleID))
        return;
    setState(state);
}

void TunnelViewModel::setState(const TunnelRuntimeState &state)
{
    const auto found = m_runtimeStates.constFind(state.ruleID);
    // An equal state is ignored, because each emission makes the page run a full refresh.
    if (found != m_runtimeStates.constEnd() && *found == state)
        return;
    m_runtimeStates.insert(state.ruleID, state);
    Q_EMIT runtimeStatesChanged();
}

void TunnelViewModel::setBusy(const QUuid &ruleID, bool busy)
{
    // Setting an id that is already busy, or clearing one that is not, does nothing and emits
    // nothing.
    if (m_busyRuleIDs.contains(ruleID) == busy)
        return;
    if (busy)
        m_busyRuleIDs.insert(ruleID);
    else
        m_busyRuleIDs.remove(ruleID);
    Q_EMIT busyRuleIDsChanged();
}

void TunnelViewModel::setLastErrorMessage(const std::optional<QString> &message)
{
    // Comparing optionals treats unset and unset as equal, and unset and "" as different.
    if (m_lastErrorMessage == message)
        return;
    m_lastErrorMessage = message;
    Q_EMIT lastErrorMessageChanged();
}
