// The connection and its upkeep: connecting (after the host key check) and disconnecting, the keepalive probes,
// the check after the machine wakes, and the sleep assertion held while the connection is up.
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/Power/IdleSleepInhibitor.h"
#include "Korvane/Platform/Power/WakeMonitor.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTexts.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Model/ConnectionLossRule.h"
#include "Korvane/SFTP/Model/SFTPModelTexts.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"

// Keeps one SFTP connection and its upkeep. connect runs the host key check through the
// coordinator before performConnect opens the session and lists the start folder, while disconnect
// and resetConnectionState undo all of it. Once connected, startKeepalive arms the timer:
// keepaliveTick probes only while no action runs, and keepaliveProbe rearms the timer only if its
// generation is still current and the connection is still up. A wake signal probes the session and
// reconnects with the last profile when the probe fails. The sleep assertion is taken after a
// successful connect and released on reset.
bool SFTPViewModel::hasSleepAssertion() const
{
    return m_upkeep.idleSleepInhibitor && m_upkeep.idleSleepInhibitor->isActive();
}

QCoro::Task<> SFTPViewModel::connect(SSHProfile profile)
{
    using Verdict = HostKeyConfirmationCoordinator::Verdict;
    // Refused while any action runs, so a connect never overlaps a batch or another connect.
    if (m_isBusy)
        co_return;
    setIsBusy(true);
    ++m_connectionStamp;
    setWasConnectionLost(false);
    setStatusMessage(SFTPModelTexts::connecting());
    setLastErrorMessage(std::nullopt);

    const QPointer<SFTPViewModel> self(this);
    const QPointer<HostKeyConfirmationCoordinator> coordinator = m_hostKeyCoordinator;
    // Without a coordinator the verdict stays cancelled, so the connect ends with the host key not
    // accepted.
    Verdict verdict = Verdict::cancelled();
    if (coordinator)
        verdict = co_await coordinator->confirm(profile);
    // The view model may be destroyed during the await; every member access after it must sit
    // behind this check.
    if (!self)
        co_return;

    switch (verdict.kind()) {
    case Verdict::Kind::verified: {
        std::exception_ptr failure;
        try {
            co_await performConnect(profile);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            Logger::sftp().error(QStringLiteral("SFTP connect failed: ") + ErrorDescription::of(failure).generic);
            // failConnect leaves the remote pane empty and disconnected; isBusy is still cleared
            // after the switch.
            failConnect(userFacingMessage(failure));
        }
        break;
    }
    case Verdict::Kind::cancelled:
        failConnect(HostKeyTexts::notAccepted());
        break;
    case Verdict::Kind::failed:
        failConnect(userFacingMessage(verdict.error()));
        break;
    }
    setIsBusy(false);
}

void SFTPViewModel::failConnect(const QString &message)
{
    setIsRemoteConnected(false);
    setRemoteItems({});
    setStatusMessage(std::nullopt);
    setLastErrorMessage(message);
}

QCoro::Task<> SFTPViewModel::performConnect(SSHProfile profile)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    // A failure throws out of here, and connect's catch turns it into the user-facing message.
    const QString startDirectory = co_await service->connect(profile);
    if (!self)
        co_return;
    ++m_connectionStamp;
    // Done before the new path is shown: a remote entry taken under another profile names paths on
    // another host.
    dropRemoteClipboardOfOtherProfile(profile.id);
    setRemotePath(startDirectory);
    setIsRemoteConnected(true);

    // If this listing throws, the pane is already marked connected; connect's catch then calls
    // failConnect, which marks it disconnected again.
    QList<FileItem> items = co_await service->listRemote(startDirectory);
    if (!self)
        co_return;
    setRemoteItems(std::move(items));
    setSelectedRemoteItemIDs({});
    setStatusMessage(SFTPModelTexts::connected());
    m_lastConnectedProfile = profile;
    // Keepalive and the sleep assertion start only after the listing succeeded.
    startKeepalive();
    beginSleepAssertion();
}

// Pasting a remote entry acts on the connected host at the entry's paths: they name files of the host they were
// taken from, and nothing of another one.
void SFTPViewModel::dropRemoteClipboardOfOtherProfile(const QUuid &connectedProfileID)
{
    if (!m_clipboardEntry || m_clipboardEntry->source != FilePaneSource::remote)
        return;
    // Example: an entry copied from the remote pane under profile A is dropped on connecting with
    // B and kept on reconnecting with A.
    if (m_clipboardProfileID == connectedProfileID)
        return;
    m_clipboardEntry.reset();
    m_clipboardProfileID.reset();
    Q_EMIT clipboardEntryChanged();
}

QCoro::Task<> SFTPViewModel::disconnect()
{
    if (m_isBusy)
        co_return;
    setIsBusy(true);
    m_service->disconnect();
    setStatusMessage(SFTPModelTexts::disconnected());
    setLastErrorMessage(std::nullopt);
    resetConnectionState();
    setIsBusy(false);
}

void SFTPViewModel::resetConnectionState()
{
    ++m_connectionStamp;
    setWasConnectionLost(false);
    setIsRemoteConnected(false);
    setRemoteItems({});
    setSelectedRemoteItemIDs({});
    setTransferProgress(std::nullopt);
    m_lastConnectedProfile.reset();
    // Only a remote entry goes; a local clipboard entry survives the disconnect.
    if (m_clipboardEntry && m_clipboardEntry->source == FilePaneSource::remote)
        setClipboardEntry(std::nullopt);
    stopKeepalive();
    if (m_upkeep.idleSleepInhibitor)
        m_upkeep.idleSleepInhibitor->release();
}

void SFTPViewModel::beginSleepAssertion()
{
    // Acquired only when not already active, so a reconnect after a wake does not acquire twice.
    if (m_upkeep.idleSleepInhibitor && !m_upkeep.idleSleepInhibitor->isActive())
        m_upkeep.idleSleepInhibitor->acquire(SFTPModelTexts::idleSleepLockReason());
}

QCoro::Task<> SFTPViewModel::probeSession()
{
    // A probe supplied through m_upkeep takes the service's place.
    if (m_upkeep.probeSession) {
        co_await m_upkeep.probeSession();
        co_return;
    }
    const std::shared_ptr<SFTPService> service = m_service;
    co_await service->probeSession();
}

// The keepalive: sleep, then probe unless an action runs, for as long as the connection counts as established. A
// failed probe is only logged: the next action that fails, or the wake check, finds a dead session.
void SFTPViewModel::startKeepalive()
{
    if (m_keepaliveRunning)
        return;
    m_keepaliveRunning = true;
    // Any probe still running under the older generation will not rearm the timer.
    ++m_keepaliveGeneration;
    m_keepaliveTimer.start();
}

void SFTPViewModel::stopKeepalive()
{
    m_keepaliveTimer.stop();
    m_keepaliveRunning = false;
    ++m_keepaliveGeneration;
}

void SFTPViewModel::keepaliveTick()
{
    if (!m_isRemoteConnected) {
        // The connection is gone: the keepalive ends without rearming, and startKeepalive can
        // begin it again.
        m_keepaliveRunning = false;
        return;
    }
    if (m_isBusy) {
        // While an action runs nothing is probed; the timer is rearmed to try again one period
        // later.
        m_keepaliveTimer.start();
        return;
    }
    // The probe is started and not awaited; it rearms the timer itself once it ends.
    keepaliveProbe(m_keepaliveGeneration);
}

QCoro::Task<> SFTPViewModel::keepaliveProbe(quint64 generation)
{
    const QPointer<SFTPViewModel> self(this);
    std::exception_ptr failure;
    try {
        co_await probeSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        Logger::sftp().error(QStringLiteral("Keepalive failed: ") + ErrorDescription::of(failure).generic);
    // A stop or restart while the probe ran changed the generation, so the timer belongs to the
    // newer run or to none.
    if (generation != m_keepaliveGeneration)
        co_return;
    if (!m_isRemoteConnected) {
        m_keepaliveRunning = false;
        co_return;
    }
    m_keepaliveTimer.start();
}

void SFTPViewModel::registerWakeObserver()
{
    if (!m_upkeep.wakeMonitor)
        return;
    QObject::connect(m_upkeep.wakeMonitor.get(), &WakeMonitor::woke, this, [this] { handleWake(); });
}

QCoro::Task<> SFTPViewModel::handleWake()
{
    // A reconnect needs the last profile, and an idle, connected model.
    if (!m_isRemoteConnected || m_isBusy || !m_lastConnectedProfile)
        co_return;
    const SSHProfile profile = *m_lastConnectedProfile;
    const QPointer<SFTPViewModel> self(this);
    std::exception_ptr failure;
    try {
        co_await probeSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        Logger::sftp().debug(QStringLiteral("Wake: SFTP-Session lebt noch"));
        co_return;
    }
    // A disconnect while the probe ran ended this connection on purpose: it is not brought back.
    if (!m_lastConnectedProfile || m_lastConnectedProfile->id != profile.id) {
        Logger::sftp().debug(QStringLiteral("Wake: disconnected while the session was checked"));
        co_return;
    }
    Logger::sftp().info(QString::fromUtf8("Wake: SFTP-Session tot \u2013 Reconnect"));
    // The pane shows disconnected before connect repeats the host key check and opens a new
    // session with the same profile.
    setIsRemoteConnected(false);
    setRemoteItems({});
    co_await connect(profile);
}

bool SFTPViewModel::isConnectionLost(const std::exception_ptr &error) const
{
    // Judged against the service this model holds.
    return connectionLostWith(*m_service, error);
}
