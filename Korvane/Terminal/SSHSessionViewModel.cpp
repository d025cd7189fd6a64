/*
 * Keeps the window's ordered list of terminal sessions and which one is selected, and turns a
 * profile into a session once the host-key coordinator has given its verdict. connect() and
 * reconnect() share the isConnecting guard and both run verifyHostKeyAndConnect(), which passes a
 * verified profile to connectVerified() and turns each failure into lastErrorMessage. Each listed
 * session has one queued status subscription in m_sessionSubscriptions, keyed by its id. A session
 * that leaves the list loses that subscription and goes through drop().
 */
#include "Korvane/Terminal/SSHSessionViewModel.h"

#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTexts.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/Terminal/Launch/SSHService.h"

namespace SessionSelection {

// Example: with A selected and A closed, remaining [B, C] gives C. With B selected and A closed, B
// stays. An empty selection stays empty, because nullopt never equals closedID.
std::optional<QUuid> afterClosing(const std::optional<QUuid> &selected, const QUuid &closedID,
                                  const QList<QUuid> &remaining)
{
    if (selected != closedID)
        return selected;
    if (remaining.isEmpty())
        return std::nullopt;
    return remaining.last();
}

} // namespace SessionSelection

SSHSessionViewModel::SSHSessionViewModel(std::shared_ptr<const SSHService> service,
                                         HostKeyConfirmationCoordinator *hostKeyCoordinator, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_hostKeyCoordinator(hostKeyCoordinator)
{}

// Sessions are QObject children that the base destructor deletes only after this body runs, so
// each is detached here first.
SSHSessionViewModel::~SSHSessionViewModel()
{
    for (TerminalSession *session : std::as_const(m_sessions))
        session->detach();
}

TerminalSession *SSHSessionViewModel::session(const QUuid &id) const
{
    for (TerminalSession *candidate : m_sessions) {
        if (candidate->id() == id)
            return candidate;
    }
    return nullptr;
}

TerminalSession *SSHSessionViewModel::selectedSession() const
{
    return m_selectedSessionID ? session(*m_selectedSessionID) : nullptr;
}

void SSHSessionViewModel::setSelectedSessionID(const std::optional<QUuid> &id)
{
    if (m_selectedSessionID == id)
        return;
    m_selectedSessionID = id;
    Q_EMIT selectedSessionIDChanged();
}

// Every match overwrites `last`, so the result is the last matching session in list order. A
// reconnect keeps the list position of the session it replaced.
void SSHSessionViewModel::selectLastSession(const std::optional<QUuid> &profileID)
{
    std::optional<QUuid> last;
    if (profileID) {
        for (const TerminalSession *session : std::as_const(m_sessions)) {
            if (session->profileID() == *profileID)
                last = session->id();
        }
    }
    setSelectedSessionID(last);
}

QCoro::Task<> SSHSessionViewModel::connect(SSHProfile profile)
{
    // A second call returns here without touching the flag, so only the call that set it clears
    // it.
    if (m_isConnecting) {
        Logger::ssh().info(QStringLiteral("connect() ignored – already connecting"));
        co_return;
    }
    setConnecting(true);
    Logger::ssh().info(
        QStringLiteral("connect() requested for profile %1 (%2)").arg(profile.name, profile.connectionSummary()));
    // The host-key prompt can outlive this model, so after the await members are touched only
    // while the QPointer still points to it.
    QPointer<SSHSessionViewModel> self(this);
    co_await verifyHostKeyAndConnect(std::move(profile), std::nullopt);
    if (self)
        setConnecting(false);
}

QCoro::Task<> SSHSessionViewModel::reconnect(SSHProfile profile)
{
    if (m_isConnecting) {
        Logger::ssh().info(QStringLiteral("reconnect() ignored – already connecting"));
        co_return;
    }
    setConnecting(true);
    // Read before the await, so the session replaced is the one selected when reconnect() was
    // called, even if the user switches tabs while the prompt is open.
    const std::optional<QUuid> replacing = m_selectedSessionID;
    Logger::ssh().info(QStringLiteral("reconnect() for profile %1, replacing session %2")
                           .arg(profile.name, replacing ? JsonValues::uuidText(*replacing) : QStringLiteral("none")));
    QPointer<SSHSessionViewModel> self(this);
    co_await verifyHostKeyAndConnect(std::move(profile), replacing);
    if (self)
        setConnecting(false);
}

QCoro::Task<> SSHSessionViewModel::verifyHostKeyAndConnect(SSHProfile profile, std::optional<QUuid> replacing)
{
    using Verdict = HostKeyConfirmationCoordinator::Verdict;
    // Without a coordinator nothing is verified and no error is set. The caller still clears
    // isConnecting.
    if (!m_hostKeyCoordinator)
        co_return;
    QPointer<SSHSessionViewModel> self(this);
    const Verdict verdict = co_await m_hostKeyCoordinator->confirm(profile);
    if (!self)
        co_return;
    switch (verdict.kind()) {
    case Verdict::Kind::verified:
        // Catching here keeps both public coroutines from throwing. A throw from
        // makeLaunchConfiguration comes before any session exists, so the list, selection and
        // subscriptions stay as they were.
        try {
            connectVerified(profile, replacing);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            Logger::ssh().error(
                QStringLiteral("connectVerified failed: %1").arg(ErrorDescription::of(error).localized));
            setLastErrorMessage(userFacingMessage(error));
        }
        break;
    case Verdict::Kind::cancelled:
        setLastErrorMessage(HostKeyTexts::notAccepted());
        break;
    case Verdict::Kind::failed:
        Logger::ssh().error(
            QStringLiteral("connect() failed: %1").arg(ErrorDescription::of(verdict.error()).localized));
        setLastErrorMessage(userFacingMessage(verdict.error()));
        break;
    }
}

void SSHSessionViewModel::connectVerified(const SSHProfile &profile, const std::optional<QUuid> &replacing)
{
    Logger::ssh().info(
        QStringLiteral("connectVerified: building launch configuration for %1").arg(profile.connectionSummary()));
    SSHLaunchConfiguration configuration = m_service->makeLaunchConfiguration(profile);
    Logger::ssh().info(QStringLiteral("connectVerified: cmd=%1").arg(configuration.displayCommand));

    auto *created = new TerminalSession(profile, std::move(configuration), m_sessionTimings, this);
    TerminalSession *replaced = replacing ? session(*replacing) : nullptr;
    if (replaced) {
        // The index is taken first so that the new session gets the replaced one's tab position.
        // The old subscription is removed under the old id, because the new session has an id of
        // its own.
        const qsizetype index = m_sessions.indexOf(replaced);
        replaced->detach();
        QObject::disconnect(m_sessionSubscriptions.take(replaced->id()));
        observe(created);
        m_sessions[index] = created;
        Logger::ssh().info(
            QStringLiteral("connectVerified: session replaced at idx=%1, id=%2, total sessions=%3")
                .arg(QString::number(index), JsonValues::uuidText(created->id()), QString::number(m_sessions.size())));
    } else {
        observe(created);
        m_sessions.append(created);
        Logger::ssh().info(QStringLiteral("connectVerified: session appended, id=%1, total sessions=%2")
                               .arg(JsonValues::uuidText(created->id()), QString::number(m_sessions.size())));
    }
    // Listeners see the new list first. sessionAppended fires only for a new tab, not for a
    // replacement. The selection and the cleared error follow, and the replaced session is dropped
    // last.
    Q_EMIT sessionsChanged();
    if (!replaced)
        Q_EMIT sessionAppended(created);
    setSelectedSessionID(created->id());
    setLastErrorMessage(std::nullopt);
    if (replaced)
        drop(replaced);
}

void SSHSessionViewModel::observe(TerminalSession *session)
{
    // An earlier subscription under the same id is removed first, so a session that is observed
    // twice still reports each change only once.
    QObject::disconnect(m_sessionSubscriptions.take(session->id()));
    const QPointer<TerminalSession> watched(session);
    // Queued, so sessionStatusChanged comes from the event loop rather than from inside the
    // session's own emission. The QPointer catches a session deleted before the queued call runs.
    m_sessionSubscriptions.insert(session->id(), QObject::connect(
                                                     session, &TerminalSession::statusChanged, this,
                                                     [this, watched] {
                                                         if (watched)
                                                             Q_EMIT sessionStatusChanged(watched);
                                                     },
                                                     Qt::QueuedConnection));
}

void SSHSessionViewModel::closeSession(TerminalSession *session)
{
    if (!session)
        return;
    // An active session is only asked to disconnect and stays in the list. A later close, once it
    // is disconnected or failed, removes it.
    switch (session->status().kind()) {
    case SSHConnectionStatus::Kind::connecting:
    case SSHConnectionStatus::Kind::connected:
        session->disconnect();
        setSelectedSessionID(session->id());
        return;
    case SSHConnectionStatus::Kind::disconnecting:
        setSelectedSessionID(session->id());
        return;
    case SSHConnectionStatus::Kind::disconnected:
    case SSHConnectionStatus::Kind::failed:
        break;
    }
    const QUuid closedID = session->id();
    session->detach();
    QList<TerminalSession *> removed;
    QList<QUuid> remaining;
    // The loop walks backwards so that takeAt does not shift entries it has not visited yet. It
    // takes every entry with that id, not just the first.
    for (qsizetype i = m_sessions.size() - 1; i >= 0; --i) {
        if (m_sessions.at(i)->id() == closedID)
            removed << m_sessions.takeAt(i);
    }
    for (const TerminalSession *left : std::as_const(m_sessions))
        remaining << left->id();
    QObject::disconnect(m_sessionSubscriptions.take(closedID));
    if (!removed.isEmpty())
        Q_EMIT sessionsChanged();
    // The selection is settled before the sessions are dropped. Example: closing the selected B
    // out of A, B, C selects C.
    setSelectedSessionID(SessionSelection::afterClosing(m_selectedSessionID, closedID, remaining));
    for (TerminalSession *gone : std::as_const(removed))
        drop(gone);
}

void SSHSessionViewModel::drop(TerminalSession *session)
{
    // Views of the page may still hold it in this turn of the event loop.
    session->detach();
    session->deleteLater();
}

void SSHSessionViewModel::cancelPendingHostKeyPrompt()
{
    if (m_hostKeyCoordinator)
        m_hostKeyCoordinator->cancelPending();
}

void SSHSessionViewModel::setConnecting(bool connecting)
{
    // Setting an equal value returns early, so isConnectingChanged, and likewise
    // lastErrorMessageChanged, fire only on a real change.
    if (m_isConnecting == connecting)
        return;
    m_isConnecting = connecting;
    Q_EMIT isConnectingChanged();
}

void SSHSessionViewModel::setLastErrorMessage(const std::optional<QString> &message)
{
    if (m_lastErrorMessage == message)
        return;
    m_lastErrorMessage = message;
    Q_EMIT lastErrorMessageChanged();
}
