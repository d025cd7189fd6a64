#pragma once

// Stand-ins for the tunnel view model's neighbours: a tunnel service that answers as the test says (and can hold
// a start or a stop until the test lets it go), a host-key trust steered by the host name, and a task that runs
// alongside the test.
#include "Korvane/Platform/OneShot.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTrustVerifier.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Tunnels/TunnelService.h"
#include "Korvane/Tunnels/TunnelTexts.h"
#include "Korvane/Tunnels/TunnelViewModel.h"
#include "support/RunningTask.h"
#include "support/WaitUntil.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>

// How a failed comparison shows a state.
inline void PrintTo(const TunnelRuntimeState &state, std::ostream *out)
{
    *out << "{" << tunnelRuntimeStatusRawValue(state.status).toStdString() << ", "
         << (state.message ? "\"" + state.message->toStdString() + "\"" : std::string("no message")) << "}";
}

namespace TunnelModelTest {

// Starts succeed with the service's listen text unless `startFailures` names the rule; stops succeed unless
// `stopFailures` does. A rule in `startGates` or `stopGates` waits there until the test resumes the gate. Like the
// real service, a start that stopAll() overtook ends stopped.
class ScriptedTunnelService : public TunnelService {
public:
    ScriptedTunnelService()
        : TunnelService(TunnelService::Dependencies{})
    {}

    QCoro::Task<TunnelRuntimeState> start(TunnelRule rule, SSHProfile) override
    {
        startCalls.append(rule.id);
        mostStartsInFlight = std::max(mostStartsInFlight, ++startsInFlight);
        const int generation = stopAllCalls;
        if (startGates.contains(rule.id)) {
            OneShot<bool> gate = startGates.value(rule.id);
            co_await gate;
        }
        --startsInFlight;
        if (const std::exception_ptr failure = startFailures.value(rule.id))
            std::rethrow_exception(failure);
        if (generation != stopAllCalls)
            co_return TunnelRuntimeState{rule.id, TunnelRuntimeStatus::stopped, std::nullopt};
        co_return TunnelRuntimeState{rule.id, TunnelRuntimeStatus::running, TunnelTexts::listening(rule.localPort)};
    }

    QCoro::Task<void> stop(QUuid ruleID) override
    {
        stopCalls.append(ruleID);
        if (stopGates.contains(ruleID)) {
            OneShot<bool> gate = stopGates.value(ruleID);
            co_await gate;
        }
        if (const std::exception_ptr failure = stopFailures.value(ruleID))
            std::rethrow_exception(failure);
    }

    QCoro::Task<void> stopAll() override
    {
        ++stopAllCalls;
        co_return;
    }

    // The service's report of a running tunnel whose SSH connection ended.
    void loseConnection(const QUuid &ruleID)
    {
        Q_EMIT tunnelFailed(TunnelRuntimeState{ruleID, TunnelRuntimeStatus::failed,
                                               QStringLiteral("Die Verbindung wurde abgebrochen.")});
    }

    QHash<QUuid, std::exception_ptr> startFailures;
    QHash<QUuid, std::exception_ptr> stopFailures;
    QHash<QUuid, OneShot<bool>> startGates;
    QHash<QUuid, OneShot<bool>> stopGates;
    QList<QUuid> startCalls;
    QList<QUuid> stopCalls;
    int stopAllCalls = 0;
    int startsInFlight = 0;
    int mostStartsInFlight = 0;
};

// Hosts named "new…" need the user's answer, "down…" fail the check with a refused connection; every other host
// is trusted.
class SteeredTrust : public HostKeyTrustVerifier {
public:
    QCoro::Task<void> verify(SSHProfile profile) override
    {
        ++verifications;
        if (profile.host.startsWith(QStringLiteral("down")))
            throw std::runtime_error("Connection refused");
        if (profile.host.startsWith(QStringLiteral("new"))) {
            HostKeyPrompt prompt;
            prompt.candidate.host = profile.host;
            prompt.candidate.keyType = QStringLiteral("ssh-ed25519");
            prompt.candidate.fingerprint = QStringLiteral("SHA256:abc");
            prompt.reason = HostKeyPromptReason::unknown();
            throw HostKeyVerificationError::unknown(prompt);
        }
        co_return;
    }
    void accept(const HostKeyPrompt &) override {}

    int verifications = 0;
};

using Running = RunningTask;

inline bool finish(QCoro::Task<> task, int timeoutMs = 30000)
{
    return Running(std::move(task)).waitForEnd(timeoutMs);
}

inline SSHProfile profileFor(const QString &host = QStringLiteral("server.example.org"))
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Server"), QDateTime::currentDateTime());
    profile.host = host;
    profile.username = QStringLiteral("anna");
    return profile;
}

inline TunnelRule ruleNamed(const QString &name, qint64 localPort, qint64 targetPort = 80,
                            const QString &targetHost = QStringLiteral("127.0.0.1"), bool isEnabled = true)
{
    TunnelRule rule;
    rule.name = name;
    rule.localPort = localPort;
    rule.targetHost = targetHost;
    rule.targetPort = targetPort;
    rule.isEnabled = isEnabled;
    return rule;
}

// A view model over a scripted service and a coordinator over a steered trust.
struct ModelFixture {
    std::shared_ptr<SteeredTrust> trust = std::make_shared<SteeredTrust>();
    HostKeyConfirmationCoordinator coordinator{trust};
    ScriptedTunnelService service;
    TunnelViewModel model{&service, &coordinator};

    // Actions still held by the service end before the model goes, so no task is left waiting.
    ~ModelFixture()
    {
        for (OneShot<bool> gate : std::as_const(service.startGates))
            gate.resume(true);
        for (OneShot<bool> gate : std::as_const(service.stopGates))
            gate.resume(true);
    }

    // Answers every host-key question with "cancel", as the user closing the prompt.
    void cancelEveryPrompt()
    {
        QObject::connect(&coordinator, &HostKeyConfirmationCoordinator::pendingPromptChanged, &coordinator, [this] {
            if (coordinator.pendingPrompt())
                QMetaObject::invokeMethod(
                    &coordinator, [this] { coordinator.cancelPending(); }, Qt::QueuedConnection);
        });
    }
};

} // namespace TunnelModelTest
