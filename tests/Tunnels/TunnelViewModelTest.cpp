// The tunnel view model's rules against a service that answers as each test says: when a rule can start or stop,
// the states a rule goes through, the host-key question before starts, startAll and stopAll, the reset, a lost
// connection, and the texts of failures.
#include "Korvane/Tunnels/TunnelViewModel.h"

#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Tunnels/TunnelServiceError.h"
#include "Profiles/HostKeyTestSupport.h"
#include "TunnelModelTestSupport.h"

#include <gtest/gtest.h>

using namespace TunnelModelTest;
using Status = TunnelRuntimeStatus;
using Verdict = HostKeyConfirmationCoordinator::Verdict;

namespace {

// Brings `rule` of `profile` into `status` through the model's own actions; a starting or stopping rule is held
// there (busy) until the test resumes the service's gate for it.
void bringTo(ModelFixture &fixture, const TunnelRule &rule, const SSHProfile &profile, Status status)
{
    // Uses only the model's public actions, so the state reached is the one the model itself
    // records. startVerified is used in every case so that reaching a state asks no host-key
    // question; the stopAll test relies on this when it expects zero verifications.
    ScriptedTunnelService &service = fixture.service;
    switch (status) {
    case Status::stopped:
        return;
    case Status::starting:
        // The gate makes the scripted service hold this rule's start; the test opens it later
        // through service.startGates.value(rule.id).
        service.startGates.insert(rule.id, OneShot<bool>());
        // The task runs on by itself until the gate opens.
        Running(fixture.model.startVerified(rule, profile));
        // The start task is only wrapped, not awaited, so the rule stays starting and busy after
        // bringTo returns.
        return;
    case Status::running:
        ASSERT_TRUE(finish(fixture.model.startVerified(rule, profile)));
        return;
    case Status::stopping:
        // Running is reached first, because only a running rule can be stopped; the stop gate then
        // holds the rule in stopping.
        ASSERT_TRUE(finish(fixture.model.startVerified(rule, profile)));
        service.stopGates.insert(rule.id, OneShot<bool>());
        Running(fixture.model.stop(rule));
        return;
    case Status::failed:
        // The failure is removed once the start has ended failed, so later starts of the same rule
        // succeed; the refusal's text stays in lastErrorMessage.
        service.startFailures.insert(rule.id, std::make_exception_ptr(ConnectionError::refused()));
        ASSERT_TRUE(finish(fixture.model.startVerified(rule, profile)));
        service.startFailures.remove(rule.id);
        return;
    }
}

} // namespace

TEST(TunnelViewModel, ARuleNeverStartedReadsStoppedWithoutMessage)
{
    ModelFixture fixture;
    const TunnelRule rule = ruleNamed(QStringLiteral("Web"), 8080);
    // The default state is derived without being stored: runtimeStates() stays empty after the
    // query.
    const TunnelRuntimeState state = fixture.model.runtimeState(rule);
    EXPECT_EQ(state, (TunnelRuntimeState{rule.id, Status::stopped, std::nullopt}));
    EXPECT_TRUE(fixture.model.runtimeStates().isEmpty());
    EXPECT_TRUE(fixture.model.busyRuleIDs().isEmpty());
    EXPECT_FALSE(fixture.model.lastErrorMessage());
}

TEST(TunnelViewModel, CanStartAndCanStopFollowTheRuleTheProfileAndTheState)
{
    const TunnelRule good = ruleNamed(QStringLiteral("Web"), 8080, 80);
    struct Case {
        const char *what;
        TunnelRule rule;
        bool profileIsValid;
        Status status;
        bool canStart;
        bool canStop;
    };
    // Copies the good rule and changes one field; the id stays the same, so the state reached with
    // the good rule also belongs to the changed one.
    const auto with = [&](auto change) {
        TunnelRule rule = good;
        change(rule);
        return rule;
    };
    // The cases set out the limits: a local port of 65535 may start while 0 and 65536 may not, a
    // target port of 0 or 70000 may not, and a target host of only whitespace counts as empty.
    // canStop follows the running state alone, even for an invalid profile.
    const Case cases[] = {
        {"stopped", good, true, Status::stopped, true, false},
        {"starting (busy)", good, true, Status::starting, false, false},
        {"running", good, true, Status::running, false, true},
        {"stopping (busy)", good, true, Status::stopping, false, false},
        {"failed can start again, never stop", good, true, Status::failed, true, false},
        {"an invalid profile", good, false, Status::stopped, false, false},
        {"disabled", with([](TunnelRule &r) { r.isEnabled = false; }), true, Status::stopped, false, false},
        {"local port 0", with([](TunnelRule &r) { r.localPort = 0; }), true, Status::stopped, false, false},
        {"local port 65536", with([](TunnelRule &r) { r.localPort = 65536; }), true, Status::stopped, false, false},
        {"local port 65535", with([](TunnelRule &r) { r.localPort = 65535; }), true, Status::stopped, true, false},
        {"target port 0", with([](TunnelRule &r) { r.targetPort = 0; }), true, Status::stopped, false, false},
        {"target port 70000", with([](TunnelRule &r) { r.targetPort = 70000; }), true, Status::stopped, false, false},
        {"a target host of blanks and line breaks",
         with([](TunnelRule &r) { r.targetHost = QStringLiteral(" \n\t "); }), true, Status::stopped, false, false},
        {"an invalid profile while running still stops", good, false, Status::running, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ModelFixture fixture;
        SSHProfile profile = profileFor();
        // The state is reached with the good rule and a valid profile; the case's rule (the same id) and profile
        // are the ones asked about.
        bringTo(fixture, good, profile, c.status);
        // The host is cleared only after the state is reached, so only canStart sees the invalid
        // profile, not the actions in bringTo.
        if (!c.profileIsValid)
            profile.host.clear();
        EXPECT_EQ(fixture.model.runtimeState(c.rule).status, c.status);
        EXPECT_EQ(fixture.model.canStart(c.rule, profile), c.canStart);
        EXPECT_EQ(fixture.model.canStop(c.rule), c.canStop);
    }
}

TEST(TunnelViewModel, EachActionMovesTheRuleThroughItsStates)
{
    const auto portInUse = std::make_exception_ptr(TunnelServiceError::portAlreadyInUse(8080));
    struct Case {
        const char *what;
        Status from;
        bool stop;
        std::exception_ptr failure;
        // while the service works
        Status during;
        // afterwards
        TunnelRuntimeState after;
        std::optional<QString> lastError;
    };
    const TunnelRule rule = ruleNamed(QStringLiteral("Web"), 8080);
    // The texts the model is expected to give for a started rule and for the scripted port-in-use
    // failure of port 8080.
    const QString listening = QStringLiteral("Lauscht auf 127.0.0.1:8080");
    const QString inUse = QStringLiteral("Der lokale Port 8080 ist bereits belegt.");
    const Case cases[] = {
        {"stopped, start succeeds",
         Status::stopped,
         false,
         nullptr,
         Status::starting,
         {rule.id, Status::running, listening},
         std::nullopt},
        {"stopped, start fails",
         Status::stopped,
         false,
         portInUse,
         Status::starting,
         {rule.id, Status::failed, inUse},
         inUse},
        {"failed, start succeeds",
         Status::failed,
         false,
         nullptr,
         Status::starting,
         {rule.id, Status::running, listening},
         std::nullopt},
        {"running, stop succeeds (also with no runtime registered)",
         Status::running,
         true,
         nullptr,
         Status::stopping,
         {rule.id, Status::stopped, std::nullopt},
         std::nullopt},
        {"running, stop fails",
         Status::running,
         true,
         portInUse,
         Status::stopping,
         {rule.id, Status::failed, inUse},
         inUse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ModelFixture fixture;
        const SSHProfile profile = profileFor();
        bringTo(fixture, rule, profile, c.from);
        // A failure of the state before stays in the error text until an action ends.
        ScriptedTunnelService &service = fixture.service;
        // The gate and the failure are set for the action under test only. When coming from
        // running, bringTo's start has already finished, so that start is not held.
        OneShot<bool> gate;
        (c.stop ? service.stopGates : service.startGates).insert(rule.id, gate);
        if (c.failure)
            (c.stop ? service.stopFailures : service.startFailures).insert(rule.id, c.failure);
        // Coming from failed, this is the refusal text left by bringTo; it must not change while
        // the new action is busy.
        const std::optional<QString> errorBefore = fixture.model.lastErrorMessage();

        const Running action(c.stop ? fixture.model.stop(rule) : fixture.model.start(rule, profile));
        // The action runs asynchronously, so the test polls until the rule is marked busy before
        // reading the in-between state.
        ASSERT_TRUE(waitUntil([&] { return fixture.model.busyRuleIDs().contains(rule.id); }));
        // While busy, the rule's state carries no message, even when it comes from failed.
        EXPECT_EQ(fixture.model.runtimeState(rule), (TunnelRuntimeState{rule.id, c.during, std::nullopt}));
        EXPECT_EQ(fixture.model.lastErrorMessage(), errorBefore);
        // Opening the gate lets the service finish, throwing the scripted failure if one was set.
        gate.resume(true);
        ASSERT_TRUE(action.waitForEnd());
        EXPECT_EQ(fixture.model.runtimeState(rule), c.after);
        // A successful action leaves no error text, even after an earlier failure had set one.
        EXPECT_EQ(fixture.model.lastErrorMessage(), c.lastError);
        EXPECT_FALSE(fixture.model.busyRuleIDs().contains(rule.id));
    }
}

TEST(TunnelViewModel, AnActionOnABusyRuleOrOneThatCannotActDoesNothing)
{
    ModelFixture fixture;
    const SSHProfile profile = profileFor();
    const TunnelRule rule = ruleNamed(QStringLiteral("Web"), 8080);
    OneShot<bool> gate;
    fixture.service.startGates.insert(rule.id, gate);
    const Running first(fixture.model.start(rule, profile));
    ASSERT_TRUE(waitUntil([&] { return fixture.model.busyRuleIDs().contains(rule.id); }));

    // A second start while the first runs, and a stop of a rule that is not running, reach nothing.
    EXPECT_TRUE(finish(fixture.model.start(rule, profile)));
    // All three calls end at once. The counts below show they were dropped before the service and
    // before a second host-key question: there is one start call and one verification, and a stop
    // of a rule that is still starting reaches no stop call.
    EXPECT_TRUE(finish(fixture.model.startVerified(rule, profile)));
    EXPECT_TRUE(finish(fixture.model.stop(rule)));
    EXPECT_EQ(fixture.service.startCalls.size(), 1);
    EXPECT_TRUE(fixture.service.stopCalls.isEmpty());
    EXPECT_EQ(fixture.trust->verifications, 1);
    gate.resume(true);
    ASSERT_TRUE(first.waitForEnd());

    // A rule that cannot start is not even asked about.
    const TunnelRule disabled = ruleNamed(QStringLiteral("Aus"), 9090, 80, QStringLiteral("db"), false);
    // The rule built with false as its last argument cannot start, and starting it records no
    // state and asks no question.
    EXPECT_TRUE(finish(fixture.model.start(disabled, profile)));
    EXPECT_EQ(fixture.trust->verifications, 1);
    EXPECT_FALSE(fixture.model.runtimeStates().contains(disabled.id));
}

TEST(TunnelViewModel, AHostKeyThatIsNotConfirmedChangesNoStateOnlyTheErrorText)
{
    struct Case {
        const char *what;
        QString host;
        QString message;
    };
    const Case cases[] = {
        {"the user cancels the question", QStringLiteral("new.example.org"),
         QStringLiteral("Host-Key wurde nicht akzeptiert.")},
        {"the check fails", QStringLiteral("down.example.org"),
         QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ModelFixture fixture;
        // The fixture decides which host leads to which outcome; the test checks only that neither
        // path touches the service or the rule's state.
        fixture.cancelEveryPrompt();
        const SSHProfile profile = profileFor(c.host);
        const TunnelRule rule = ruleNamed(QStringLiteral("Web"), 8080);
        // The start ends without reaching the service, so only the error text changes.
        ASSERT_TRUE(finish(fixture.model.start(rule, profile)));
        EXPECT_EQ(fixture.model.lastErrorMessage(), c.message);
        EXPECT_TRUE(fixture.model.runtimeStates().isEmpty());
        EXPECT_TRUE(fixture.model.busyRuleIDs().isEmpty());
        EXPECT_TRUE(fixture.service.startCalls.isEmpty());

        SSHProfile withRules = profile;
        withRules.tunnelRules = {rule};
        // startAll gives the same text when its single question is not confirmed, and it starts
        // none of the profile's rules.
        ASSERT_TRUE(finish(fixture.model.startAll(withRules)));
        EXPECT_EQ(fixture.model.lastErrorMessage(), c.message);
        EXPECT_TRUE(fixture.service.startCalls.isEmpty());
    }
}

TEST(TunnelViewModel, AQuestionOfAnotherFeatureStillOpenCancelsATunnelStartAtOnce)
{
    ModelFixture fixture;
    // The terminal's or the SFTP browser's question about a new host waits for the user.
    const HostKeyTest::Started<Verdict> terminal(
        fixture.coordinator.confirm(profileFor(QStringLiteral("new.example.org"))));
    // The other feature's question is opened first and left unanswered for the whole start.
    ASSERT_TRUE(fixture.coordinator.pendingPrompt());

    const TunnelRule rule = ruleNamed(QStringLiteral("Web"), 8080);
    const SSHProfile other = profileFor(QStringLiteral("new.other.org"));
    // The second argument bounds the wait, so a start that waited for the open question would fail
    // here rather than hang.
    EXPECT_TRUE(finish(fixture.model.start(rule, other), 5000));
    EXPECT_EQ(fixture.model.lastErrorMessage(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
    EXPECT_TRUE(fixture.model.runtimeStates().isEmpty());
    EXPECT_TRUE(fixture.service.startCalls.isEmpty());
    // The other feature's question is still there.
    EXPECT_TRUE(fixture.coordinator.pendingPrompt());
    // The question opened for the other feature is cancelled before the fixture goes.
    fixture.coordinator.cancelPending();
}

TEST(TunnelViewModel, StartAllAsksOnceAndGoesOnPastAFailure)
{
    ModelFixture fixture;
    SSHProfile profile = profileFor();
    const TunnelRule first = ruleNamed(QStringLiteral("Eins"), 8081);
    const TunnelRule second = ruleNamed(QStringLiteral("Zwei"), 8082);
    const TunnelRule disabled = ruleNamed(QStringLiteral("Aus"), 8083, 80, QStringLiteral("db"), false);
    const TunnelRule third = ruleNamed(QStringLiteral("Drei"), 8084);
    profile.tunnelRules = {first, second, disabled, third};
    fixture.service.startFailures.insert(second.id,
                                         std::make_exception_ptr(TunnelServiceError::portAlreadyInUse(8082)));

    // One question covers the whole profile. Starts run one after another (at most one in flight)
    // in the profile's order; the disabled rule is skipped, and the failure of the second does not
    // stop the third.
    ASSERT_TRUE(finish(fixture.model.startAll(profile)));
    EXPECT_EQ(fixture.trust->verifications, 1);
    EXPECT_EQ(fixture.service.startCalls, QList<QUuid>({first.id, second.id, third.id}));
    EXPECT_EQ(fixture.service.mostStartsInFlight, 1);
    EXPECT_EQ(fixture.model.runtimeState(first).status, Status::running);
    EXPECT_EQ(
        fixture.model.runtimeState(second),
        (TunnelRuntimeState{second.id, Status::failed, QStringLiteral("Der lokale Port 8082 ist bereits belegt.")}));
    EXPECT_EQ(fixture.model.runtimeState(disabled).status, Status::stopped);
    EXPECT_EQ(fixture.model.runtimeState(third).status, Status::running);
    // The third start succeeded after the second failed.
    EXPECT_FALSE(fixture.model.lastErrorMessage());
    // Every start has ended, so no rule is left busy.
    EXPECT_TRUE(fixture.model.busyRuleIDs().isEmpty());

    // Again: every rule runs or is disabled, except the failed one, which is started again; the question is asked
    // even when nothing can be started.
    fixture.service.startFailures.clear();
    // Counts: three starts in the first round plus one restart of the failed rule make 4, and the
    // third round adds none while still asking its question.
    ASSERT_TRUE(finish(fixture.model.startAll(profile)));
    EXPECT_EQ(fixture.trust->verifications, 2);
    EXPECT_EQ(fixture.service.startCalls.size(), 4);
    EXPECT_EQ(fixture.service.startCalls.last(), second.id);
    ASSERT_TRUE(finish(fixture.model.startAll(profile)));
    EXPECT_EQ(fixture.trust->verifications, 3);
    EXPECT_EQ(fixture.service.startCalls.size(), 4);
    SSHProfile withoutRules = profileFor();
    ASSERT_TRUE(finish(fixture.model.startAll(withoutRules)));
    EXPECT_EQ(fixture.trust->verifications, 4);
}

TEST(TunnelViewModel, StopAllStopsTheProfilesRunningRulesThatAreNotBusy)
{
    ModelFixture fixture;
    SSHProfile profile = profileFor();
    const TunnelRule running = ruleNamed(QStringLiteral("Läuft"), 8081);
    const TunnelRule failed = ruleNamed(QStringLiteral("Fehler"), 8082);
    const TunnelRule starting = ruleNamed(QStringLiteral("Startet"), 8083);
    const TunnelRule stopped = ruleNamed(QStringLiteral("Aus"), 8084);
    const TunnelRule alsoRunning = ruleNamed(QStringLiteral("Auch"), 8085);
    profile.tunnelRules = {running, failed, starting, stopped, alsoRunning};
    SSHProfile otherProfile = profileFor(QStringLiteral("other.example.org"));
    const TunnelRule ofOtherProfile = ruleNamed(QStringLiteral("Anderes"), 8086);
    otherProfile.tunnelRules = {ofOtherProfile};
    // Rules are brought into every state through the model; the starting rule's gate is never
    // opened, so it stays busy throughout.
    bringTo(fixture, running, profile, Status::running);
    bringTo(fixture, failed, profile, Status::failed);
    bringTo(fixture, starting, profile, Status::starting);
    bringTo(fixture, alsoRunning, profile, Status::running);
    bringTo(fixture, ofOtherProfile, otherProfile, Status::running);

    ASSERT_TRUE(finish(fixture.model.stopAll(profile)));
    // Only rules of this profile that are running and not busy are stopped, in the profile's
    // order; failed, starting and never-started rules, and the other profile's running rule, are
    // left alone.
    EXPECT_EQ(fixture.service.stopCalls, QList<QUuid>({running.id, alsoRunning.id}));
    EXPECT_EQ(fixture.model.runtimeState(running).status, Status::stopped);
    EXPECT_EQ(fixture.model.runtimeState(alsoRunning).status, Status::stopped);
    EXPECT_EQ(fixture.model.runtimeState(failed).status, Status::failed);
    EXPECT_EQ(fixture.model.runtimeState(starting).status, Status::starting);
    EXPECT_EQ(fixture.model.runtimeState(ofOtherProfile).status, Status::running);
    // Zero: stopAll asks no question, and the startVerified calls in bringTo asked none either.
    EXPECT_EQ(fixture.trust->verifications, 0);
}

TEST(TunnelViewModel, ASuccessfulStopClearsTheErrorOfAnotherRule)
{
    ModelFixture fixture;
    const SSHProfile profile = profileFor();
    const TunnelRule running = ruleNamed(QStringLiteral("Web"), 8080);
    const TunnelRule failing = ruleNamed(QStringLiteral("DB"), 5432);
    bringTo(fixture, running, profile, Status::running);
    bringTo(fixture, failing, profile, Status::failed);
    ASSERT_TRUE(fixture.model.lastErrorMessage());

    // The stop's success clears the error text set by the other rule's failure, but that rule's
    // own failed state stays, so the text and the states are kept apart.
    ASSERT_TRUE(finish(fixture.model.stop(running)));
    EXPECT_FALSE(fixture.model.lastErrorMessage());
    EXPECT_EQ(fixture.model.runtimeState(failing).status, Status::failed);
}

TEST(TunnelViewModel, TheResetForgetsEverythingAndAStartInProgressStoresItsOutcomeAfterwards)
{
    ModelFixture fixture;
    const SSHProfile profile = profileFor();
    const TunnelRule running = ruleNamed(QStringLiteral("Web"), 8080);
    const TunnelRule failed = ruleNamed(QStringLiteral("DB"), 5432);
    const TunnelRule starting = ruleNamed(QStringLiteral("Mail"), 8025);
    bringTo(fixture, running, profile, Status::running);
    bringTo(fixture, failed, profile, Status::failed);
    bringTo(fixture, starting, profile, Status::starting);
    // Another feature's question that is still open is answered.
    const HostKeyTest::Started<Verdict> question(
        fixture.coordinator.confirm(profileFor(QStringLiteral("new.example.org"))));
    // This question of another feature is still open when the reset runs.
    ASSERT_TRUE(fixture.coordinator.pendingPrompt());

    // The reset calls the service's stopAll once, forgets every state, busy mark and error text,
    // and cancels the other feature's open question.
    ASSERT_TRUE(finish(fixture.model.stopAllAndReset()));
    EXPECT_EQ(fixture.service.stopAllCalls, 1);
    EXPECT_TRUE(fixture.model.runtimeStates().isEmpty());
    EXPECT_TRUE(fixture.model.busyRuleIDs().isEmpty());
    EXPECT_FALSE(fixture.model.lastErrorMessage());
    for (const TunnelRule &rule : {running, failed, starting})
        EXPECT_EQ(fixture.model.runtimeState(rule).status, Status::stopped);
    EXPECT_FALSE(fixture.coordinator.pendingPrompt());
    ASSERT_TRUE(question.isDone());
    EXPECT_EQ(question.result().kind(), Verdict::Kind::cancelled);

    // The start that was under way finishes now; the service, overtaken by the reset, reports it stopped.
    fixture.service.startGates.value(starting.id).resume(true);
    // The held start completes asynchronously after its gate opens, so the test polls until its
    // outcome is recorded; that outcome is stored even though the reset came first.
    ASSERT_TRUE(waitUntil([&] { return fixture.model.runtimeStates().contains(starting.id); }));
    EXPECT_EQ(fixture.model.runtimeState(starting).status, Status::stopped);
    EXPECT_TRUE(fixture.model.busyRuleIDs().isEmpty());
}

TEST(TunnelViewModel, ARunningTunnelWhoseConnectionDiedTurnsFailedWithItsText)
{
    ModelFixture fixture;
    const SSHProfile profile = profileFor();
    const TunnelRule running = ruleNamed(QStringLiteral("Web"), 8080);
    const TunnelRule stopping = ruleNamed(QStringLiteral("DB"), 5432);
    const TunnelRule never = ruleNamed(QStringLiteral("Mail"), 8025);
    bringTo(fixture, running, profile, Status::running);
    bringTo(fixture, stopping, profile, Status::stopping);

    // Only a running rule whose connection is lost turns failed; it can then be started again but
    // not stopped.
    fixture.service.loseConnection(running.id);
    EXPECT_EQ(fixture.model.runtimeState(running),
              (TunnelRuntimeState{running.id, Status::failed, QStringLiteral("Die Verbindung wurde abgebrochen.")}));
    EXPECT_TRUE(fixture.model.canStart(running, profile));
    EXPECT_FALSE(fixture.model.canStop(running));
    // A rule whose own action is under way, or that never ran, is left to that action.
    fixture.service.loseConnection(stopping.id);
    // Losing the connection of a stopping rule leaves it stopping, and one that never ran gets no
    // state at all.
    fixture.service.loseConnection(never.id);
    EXPECT_EQ(fixture.model.runtimeState(stopping).status, Status::stopping);
    EXPECT_FALSE(fixture.model.runtimeStates().contains(never.id));
    // The held stop then ends normally, and the rule reads stopped.
    fixture.service.stopGates.value(stopping.id).resume(true);
    ASSERT_TRUE(waitUntil([&] { return fixture.model.busyRuleIDs().isEmpty(); }));
    EXPECT_EQ(fixture.model.runtimeState(stopping).status, Status::stopped);
}

TEST(TunnelViewModel, FailuresReadAsTheServiceSaysThemOtherErrorsThroughTheSharedMapping)
{
    struct Case {
        const char *what;
        std::exception_ptr error;
        QString message;
    };
    // Service errors are read by their own case, and any payload such as a rule name or key path
    // goes into the text unchanged. Only foreign exceptions are matched by keywords, and an empty
    // pointer reads as an unknown error.
    const Case cases[] = {
        {"a taken port keeps its number", std::make_exception_ptr(TunnelServiceError::portAlreadyInUse(8080)),
         QStringLiteral("Der lokale Port 8080 ist bereits belegt.")},
        // The shared mapping would read "timed out" in the rule's name as a time-out.
        {"a rule name is not read for keywords",
         std::make_exception_ptr(TunnelServiceError::alreadyRunning(QStringLiteral("Backup (timed out)"))),
         QStringLiteral("Backup (timed out) läuft bereits.")},
        {"a key path is not read for keywords",
         std::make_exception_ptr(TunnelServiceError::privateKeyNotReadable(QStringLiteral("/keys/not found/id_rsa"))),
         QStringLiteral("Der Private Key konnte nicht gelesen werden: /keys/not found/id_rsa")},
        {"a service error without payload",
         std::make_exception_ptr(TunnelServiceError(TunnelServiceError::Case::missingPassword)),
         QStringLiteral("Für dieses Profil ist kein Passwort im Schlüsselbund gespeichert.")},
        {"a connection error", std::make_exception_ptr(ConnectionError::authenticationFailed()),
         QStringLiteral("Authentifizierung fehlgeschlagen. Prüfe Benutzername, Passwort oder Private Key.")},
        {"a foreign error by its keywords", std::make_exception_ptr(std::runtime_error("connect: Connection refused")),
         QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an.")},
        {"nothing at all", nullptr, QStringLiteral("Unbekannter Fehler")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tunnelErrorMessage(c.error), c.message);
        // The empty pointer is checked only against the mapping, since it cannot be scripted as a
        // start failure.
        if (!c.error)
            continue;
        // The same text reaches the rule's state and the error text.
        ModelFixture fixture;
        // The same mapped text must show in both places: the failed rule's state and the model's
        // error text.
        const TunnelRule rule = ruleNamed(QStringLiteral("Web"), 8080);
        fixture.service.startFailures.insert(rule.id, c.error);
        ASSERT_TRUE(finish(fixture.model.start(rule, profileFor())));
        EXPECT_EQ(fixture.model.runtimeState(rule), (TunnelRuntimeState{rule.id, Status::failed, c.message}));
        EXPECT_EQ(fixture.model.lastErrorMessage(), c.message);
    }
}
