/*
 * Checks SSHSessionViewModel's connection flow with a fake host-key verifier and the ssh path from
 * fakeSshPath, whose child prints "ready" and ends on "exit 0". Connect verifies the host, builds
 * the launch configuration, and appends and selects a TerminalSession without starting it;
 * reconnect replaces the selected session in place. While one connect waits for a host-key answer
 * held by the HostKeyConfirmationCoordinator, further connects and reconnects return at once.
 * Failures set lastErrorMessage and leave the sessions as they were; closing tabs and showing a
 * profile move the selection.
 */
#include "Korvane/Terminal/SSHSessionViewModel.h"

#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "Korvane/Terminal/Launch/SSHServiceError.h"
#include "TerminalSessionTestSupport.h"
#include "support/LogCapture.h"
#include "support/RunningTask.h"

#include <QCoroTask>
#include <QDir>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace TerminalSessionTest;

namespace {

// Hosts named "new…" need the user's answer, "down…" fail the check, every other host is trusted.
class FakeTrust : public HostKeyTrustVerifier {
public:
    // The unknown-host error carries the prompt, which the coordinator then holds as pendingPrompt
    // until it is accepted or cancelled; a "down" host fails with a plain runtime_error instead.
    QCoro::Task<void> verify(SSHProfile profile) override
    {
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
    // Counts the calls, so a test can see that accepting the pending prompt reached the verifier.
    void accept(const HostKeyPrompt &) override { ++accepted; }
    int accepted = 0;
};

using Running = RunningTask;

// Members are built in declaration order: trust before the coordinator, and the coordinator before
// the model that takes its address. The service needs no keychain, since every profile here uses a
// private key.
struct Fixture {
    std::shared_ptr<FakeTrust> trust = std::make_shared<FakeTrust>();
    HostKeyConfirmationCoordinator coordinator{trust};
    SSHSessionViewModel model{std::make_shared<SSHService>(KnownHostsService(), nullptr, fakeSshPath()), &coordinator};
    int appended = 0;

    Fixture()
    {
        model.setSessionTimings({5000ms, 5000ms});
        // Counts sessionAppended, which a reconnect in place does not emit.
        QObject::connect(&model, &SSHSessionViewModel::sessionAppended, [this] { ++appended; });
    }

    // Rewrites id_test in the home directory on each call, so validate always finds a readable key
    // file.
    static SSHProfile profile(const QString &name, const QString &host = QStringLiteral("server.example"))
    {
        const QString key = QDir::home().filePath(QStringLiteral("id_test"));
        QFile file(key);
        file.open(QIODevice::WriteOnly);
        file.write("key");
        SSHProfile profile = testProfile(name);
        profile.host = host;
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = key;
        return profile;
    }
    // Runs connect to its end and returns the last session, which after a failed connect is an
    // older one, or nullptr when the list is empty.
    TerminalSession *open(const QString &name)
    {
        Running(model.connect(profile(name))).waitForEnd();
        return model.sessions().isEmpty() ? nullptr : model.sessions().last();
    }
    // Starts the session's child and lets it end with code 0.
    static bool end(TerminalSession *session)
    {
        // Waiting for "ready" makes sure the child reads input before "exit 0\r" is sent; a
        // timeout in either wait returns false.
        session->startIfNeeded();
        if (!waitUntil([&] { return session->terminalView()->normalScreenText().contains(QStringLiteral("ready")); }))
            return false;
        session->terminalView()->send("exit 0\r");
        return waitUntil([&] { return session->status() == SSHConnectionStatus::disconnected(); });
    }
};

} // namespace

TEST(SSHSessionViewModel, ConnectAppendsAndSelectsAVerifiedSession)
{
    Fixture f;
    LogCapture log;
    EXPECT_FALSE(f.model.isConnecting());
    Running connect(f.model.connect(Fixture::profile(QStringLiteral("Alpha"))));
    ASSERT_TRUE(connect.waitForEnd());
    ASSERT_EQ(f.model.sessions().size(), 1);
    TerminalSession *session = f.model.sessions().first();
    EXPECT_EQ(f.model.selectedSessionID(), session->id());
    EXPECT_EQ(f.model.selectedSession(), session);
    EXPECT_EQ(session->profileName(), QStringLiteral("Alpha"));
    EXPECT_EQ(session->launchConfiguration().executablePath, fakeSshPath());
    EXPECT_FALSE(session->hasStartedProcess()); // the hosting view starts it
    EXPECT_FALSE(f.model.isConnecting());
    EXPECT_EQ(f.appended, 1);
    // The log line names the profile and user@host, and the appended line gives the id in upper
    // case without braces.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("connect() requested for profile Alpha (anna@server.example")), 1);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("connectVerified: session appended, id=") +
                                    session->id().toString(QUuid::WithoutBraces).toUpper() +
                                    QStringLiteral(", total sessions=1")),
              1);

    // Status changes of a session reach the model's observers from the event loop.
    int statusChanges = 0;
    QObject::connect(&f.model, &SSHSessionViewModel::sessionStatusChanged, [&](TerminalSession *changed) {
        EXPECT_EQ(changed, session);
        ++statusChanges;
    });
    // Right after disconnect the count is still 0, so the status signal is delivered only once
    // waitUntil runs the event loop.
    session->startIfNeeded();
    session->disconnect();
    EXPECT_EQ(statusChanges, 0);
    EXPECT_TRUE(waitUntil([&] { return statusChanges >= 1; }));
}

TEST(SSHSessionViewModel, ASecondConnectWhileConnectingIsIgnored)
{
    Fixture f;
    LogCapture log;
    Running first(f.model.connect(Fixture::profile(QStringLiteral("Neu"), QStringLiteral("new.example"))));
    // The "new" host leaves the first connect waiting on its prompt, and isConnecting stays true
    // meanwhile.
    ASSERT_TRUE(waitUntil([&] { return f.coordinator.pendingPrompt().has_value(); }));
    EXPECT_TRUE(f.model.isConnecting());
    // Both calls finish at once, each logs one "ignored" line, and neither adds a session.
    Running second(f.model.connect(Fixture::profile(QStringLiteral("Alpha"))));
    EXPECT_TRUE(second.isDone());
    Running third(f.model.reconnect(Fixture::profile(QStringLiteral("Alpha"))));
    EXPECT_TRUE(third.isDone());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("connect() ignored – already connecting")), 1);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("reconnect() ignored – already connecting")), 1);

    // Accepting calls the verifier's accept once and lets the first connect finish with its own
    // session "Neu".
    f.coordinator.acceptPending();
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(f.trust->accepted, 1);
    ASSERT_EQ(f.model.sessions().size(), 1);
    EXPECT_EQ(f.model.sessions().first()->profileName(), QStringLiteral("Neu"));
    EXPECT_FALSE(f.model.isConnecting());
}

TEST(SSHSessionViewModel, RefusalsAndFailuresLeaveTheSessionsAndAreClearedBySuccess)
{
    Fixture f;
    TerminalSession *existing = f.open(QStringLiteral("Alpha"));
    ASSERT_NE(existing, nullptr);

    Running refused(f.model.connect(Fixture::profile(QStringLiteral("Neu"), QStringLiteral("new.example"))));
    ASSERT_TRUE(waitUntil([&] { return f.coordinator.pendingPrompt().has_value(); }));
    // Cancelling through the model ends the waiting connect with the refusal message and clears
    // the prompt; the existing session stays listed and selected.
    f.model.cancelPendingHostKeyPrompt();
    ASSERT_TRUE(refused.waitForEnd());
    EXPECT_FALSE(f.coordinator.pendingPrompt().has_value());
    EXPECT_EQ(f.model.lastErrorMessage(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
    EXPECT_EQ(f.model.sessions(), QList<TerminalSession *>{existing});
    EXPECT_EQ(f.model.selectedSessionID(), existing->id());

    LogCapture log;
    // A runtime_error from the verifier is logged at error level as "connect() failed:", and its
    // user-facing message becomes lastErrorMessage.
    Running(f.model.connect(Fixture::profile(QStringLiteral("Weg"), QStringLiteral("down.example")))).waitForEnd();
    EXPECT_EQ(f.model.lastErrorMessage(), userFacingMessage(std::runtime_error("Connection refused")));
    EXPECT_EQ(log.count([](const LogRecord &record) {
        return record.level == LogLevel::error && record.message.startsWith(QStringLiteral("connect() failed: "));
    }),
              1);

    // Port 70000 passes the host-key check, since the host is trusted, and is refused later, which
    // is why the log line reads "connectVerified failed:".
    SSHProfile badPort = Fixture::profile(QStringLiteral("Port"));
    badPort.port = 70000;
    Running(f.model.connect(badPort)).waitForEnd();
    EXPECT_EQ(f.model.lastErrorMessage(), QStringLiteral("Der Port muss zwischen 1 und 65535 liegen."));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("connectVerified failed: ")), 1);
    EXPECT_EQ(f.model.sessions().size(), 1);

    f.model.cancelPendingHostKeyPrompt(); // nothing open: nothing happens
    f.open(QStringLiteral("Beta"));
    // A successful connect clears the earlier error.
    EXPECT_FALSE(f.model.lastErrorMessage().has_value());
    EXPECT_EQ(f.model.sessions().size(), 2);
}

TEST(SSHSessionViewModel, ReconnectReplacesTheSelectedSessionInPlace)
{
    Fixture f;
    LogCapture log;
    TerminalSession *a = f.open(QStringLiteral("A"));
    TerminalSession *b = f.open(QStringLiteral("B"));
    ASSERT_TRUE(a && b);
    f.model.setSelectedSessionID(a->id());
    a->startIfNeeded(); // still running when it is replaced
    ASSERT_TRUE(waitUntil([&] { return a->terminalView()->normalScreenText().contains(QStringLiteral("ready")); }));
    // The QPointers become null once the replaced session and its view are deleted.
    QPointer<TerminalSession> replaced(a);
    QPointer<AutoscrollingTerminalView> replacedView(a->terminalView());

    // A2 takes index 0 where A was, B stays at index 1, and A2 is selected; appended stays 2
    // because only A and B were appended.
    Running(f.model.reconnect(Fixture::profile(QStringLiteral("A2")))).waitForEnd();
    ASSERT_EQ(f.model.sessions().size(), 2);
    TerminalSession *a2 = f.model.sessions().at(0);
    EXPECT_EQ(a2->profileName(), QStringLiteral("A2"));
    EXPECT_EQ(f.model.sessions().at(1), b);
    EXPECT_EQ(f.model.selectedSessionID(), a2->id());
    EXPECT_EQ(f.appended, 2); // a reconnect in place records no new connection
    EXPECT_EQ(log.countStartingWith(QStringLiteral("reconnect() for profile A2, replacing session ") +
                                    replaced->id().toString(QUuid::WithoutBraces).toUpper()),
              1);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("connectVerified: session replaced at idx=0, id=")), 1);
    // The replaced session was detached and not asked to disconnect; dropping it ends its child.
    // Deferred deletions wait for an event loop; the test has none running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(replaced.isNull());
    EXPECT_TRUE(replacedView.isNull());

    // Without a selection, or with one that is no longer in the list, a reconnect appends.
    f.model.setSelectedSessionID(std::nullopt);
    Running(f.model.reconnect(Fixture::profile(QStringLiteral("C")))).waitForEnd();
    // With no selection, the log names "none" as the replaced session and the new one is appended.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("reconnect() for profile C, replacing session none")), 1);
    // A random id matches no session, so D is appended as the fourth session (A2, B, C, D) and
    // selected.
    f.model.setSelectedSessionID(QUuid::createUuid());
    Running(f.model.reconnect(Fixture::profile(QStringLiteral("D")))).waitForEnd();
    ASSERT_EQ(f.model.sessions().size(), 4);
    EXPECT_EQ(f.model.sessions().at(3)->profileName(), QStringLiteral("D"));
    EXPECT_EQ(f.model.selectedSession(), f.model.sessions().at(3));
}

TEST(SSHSessionViewModel, ClosingTabsFollowsTheStatusAndMovesTheSelection)
{
    Fixture f;
    TerminalSession *a = f.open(QStringLiteral("A"));
    TerminalSession *b = f.open(QStringLiteral("B"));
    TerminalSession *c = f.open(QStringLiteral("C"));
    ASSERT_TRUE(a && b && c);
    const QUuid idA = a->id();
    const QUuid idB = b->id();
    const QUuid idC = c->id();

    // An active tab is asked to disconnect, selected, and stays.
    f.model.setSelectedSessionID(idA);
    b->startIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return b->terminalView()->normalScreenText().contains(QStringLiteral("ready")); }));
    // Closing a running tab only asks it to disconnect: it turns disconnecting, becomes selected,
    // and stays in the list until its child ends.
    f.model.closeSession(b);
    EXPECT_EQ(b->status(), SSHConnectionStatus::disconnecting());
    EXPECT_EQ(f.model.selectedSessionID(), idB);
    EXPECT_EQ(f.model.sessions().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return b->status() == SSHConnectionStatus::disconnected(); }));

    // A and C end first, so closing them later removes their tabs instead of disconnecting them.
    ASSERT_TRUE(Fixture::end(a));
    ASSERT_TRUE(Fixture::end(c));

    // A non-selected ended tab goes; the selection stays.
    f.model.setSelectedSessionID(idB);
    // open selects the new session X, so the selection is set back to B before X is closed.
    TerminalSession *extra = f.open(QStringLiteral("X"));
    ASSERT_TRUE(Fixture::end(extra));
    f.model.setSelectedSessionID(idB);
    f.model.closeSession(extra);
    EXPECT_EQ(f.model.selectedSessionID(), idB);

    // With A, B and C left, closing the selected B selects C, the one after it; closing C, the
    // last, selects A; closing A leaves no selection.
    f.model.closeSession(b);
    EXPECT_EQ(f.model.selectedSessionID(), idC);
    f.model.closeSession(c);
    EXPECT_EQ(f.model.selectedSessionID(), idA);
    f.model.closeSession(a);
    EXPECT_FALSE(f.model.selectedSessionID().has_value());
    EXPECT_TRUE(f.model.sessions().isEmpty());
}

TEST(SSHSessionViewModel, ATabWhoseSshNeverStartedClosesAndNeverStarts)
{
    Fixture f;
    TerminalSession *never = f.open(QStringLiteral("Nie gezeigt"));
    ASSERT_NE(never, nullptr);
    // A session whose process was never started still reports connecting.
    ASSERT_EQ(never->status(), SSHConnectionStatus::connecting());

    // "Trennen" on it ends it at once; a second close removes the tab.
    f.model.closeSession(never);
    EXPECT_EQ(never->status(), SSHConnectionStatus::disconnected());
    EXPECT_EQ(f.model.sessions().size(), 1);
    // Showing its page later starts nothing.
    never->startIfNeeded();
    // Neither a process nor a status change follows, since the session had already ended.
    EXPECT_FALSE(never->terminalView()->isProcessRunning());
    EXPECT_EQ(never->status(), SSHConnectionStatus::disconnected());
    f.model.closeSession(never);
    EXPECT_TRUE(f.model.sessions().isEmpty());
}

TEST(SSHSessionViewModel, ShowingAProfileSelectsItsLastSessionOrNone)
{
    Fixture f;
    const SSHProfile alpha = Fixture::profile(QStringLiteral("Alpha"));
    const SSHProfile beta = Fixture::profile(QStringLiteral("Beta"));
    // Alpha connects twice and Beta once, so indices 0 and 1 belong to Alpha's id and index 2 to
    // Beta's.
    for (const SSHProfile &profile : {alpha, alpha, beta})
        ASSERT_TRUE(Running(f.model.connect(profile)).waitForEnd());
    ASSERT_EQ(f.model.sessions().size(), 3);
    int changes = 0;
    QObject::connect(&f.model, &SSHSessionViewModel::selectedSessionIDChanged, [&] { ++changes; });

    // selectLastSession picks the profile's newest session. Selecting Beta's session again while
    // it is already selected emits nothing, hence 2 changes; an unknown profile id or nullopt
    // clears the selection.
    f.model.selectLastSession(alpha.id);
    EXPECT_EQ(f.model.selectedSessionID(), f.model.sessions().at(1)->id());
    f.model.selectLastSession(beta.id);
    EXPECT_EQ(f.model.selectedSessionID(), f.model.sessions().at(2)->id());
    f.model.selectLastSession(beta.id);
    EXPECT_EQ(changes, 2);
    f.model.selectLastSession(QUuid::createUuid());
    EXPECT_EQ(f.model.selectedSessionID(), std::nullopt);
    f.model.selectLastSession(alpha.id);
    f.model.selectLastSession(std::nullopt);
    EXPECT_EQ(f.model.selectedSessionID(), std::nullopt);
}

TEST(SSHSessionViewModel, SelectionAfterClosing)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    // afterClosing(selected, closed, remaining): closing the selected B among A, B, C gives C;
    // closing another tab keeps A; no selection stays none; nothing remaining gives none.
    EXPECT_EQ(SessionSelection::afterClosing(b, b, {a, c}), c);
    EXPECT_EQ(SessionSelection::afterClosing(a, b, {a, c}), a);
    EXPECT_EQ(SessionSelection::afterClosing(std::nullopt, b, {a}), std::nullopt);
    EXPECT_EQ(SessionSelection::afterClosing(a, a, {}), std::nullopt);
}
