/*
 * Drives TerminalSession with the fake ssh program from TerminalSessionTestSupport, running as a
 * real child. The tests check the session's states: connecting, connected after a delay,
 * disconnecting, and the final disconnected or failed states with their texts. RunningSession
 * bundles the fake's files with a session, so each test can start the child, type commands into it
 * and wait for its end. The fake understands commands such as exit N, kill and alt, records what
 * it receives, and either exits with a chosen code or ignores ssh's escape sequence. Short Timings
 * and waitPastTimers let the delay and grace timers fire within a test.
 */
#include "Korvane/Terminal/TerminalSession.h"

#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "TerminalSessionTestSupport.h"
#include "support/LogCapture.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

using namespace TerminalSessionTest;

namespace {

// files is declared first, so its temporary folder exists before the session's configuration is
// built from its paths, and the session is destroyed before the folder.
struct RunningSession {
    FakeSshFiles files;
    std::unique_ptr<TerminalSession> session;

    // By default both timings are 5000ms, so neither timer fires during a short test, and the fake
    // exits with code 255 on ssh's escape sequence.
    explicit RunningSession(TerminalSession::Timings timings = {5000ms, 5000ms},
                            const QString &escapeExit = QStringLiteral("255"))
        : session(std::make_unique<TerminalSession>(testProfile(), files.configuration(escapeExit), timings))
    {}

    // True once the fake's "fake-ssh ready" banner is on screen, so later typed input reaches a
    // child that is already reading.
    bool startAndWaitForChild()
    {
        session->startIfNeeded();
        return waitUntil([this] { return view()->normalScreenText().contains(QStringLiteral("fake-ssh ready")); });
    }
    AutoscrollingTerminalView *view() const { return session->terminalView(); }
    void type(const QByteArray &bytes) const { view()->send(bytes); }
    // Same final-state check as in the sshd tests, but with waitUntil's default timeout.
    bool waitForEnd() const
    {
        return waitUntil([this] {
            const auto kind = session->status().kind();
            return kind == SSHConnectionStatus::Kind::disconnected || kind == SSHConnectionStatus::Kind::failed;
        });
    }
};

} // namespace

// A session that was never started already reports its profile, the connecting status and the
// view's fixed display settings checked below.
TEST(TerminalSession, StartsWithTheProfileAndTheDisplaySettings)
{
    const SSHProfile profile = testProfile(QStringLiteral("Büro"));
    FakeSshFiles files;
    TerminalSession session(profile, files.configuration());
    EXPECT_FALSE(session.id().isNull());
    EXPECT_EQ(session.profileID(), profile.id);
    EXPECT_EQ(session.profileName(), QStringLiteral("Büro"));
    EXPECT_EQ(session.displayHost(), profile.connectionSummary());
    EXPECT_EQ(session.title(), QStringLiteral("Büro"));
    EXPECT_EQ(session.status(), SSHConnectionStatus::connecting());
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.terminalSize(), QStringLiteral("80x24"));
    EXPECT_FALSE(session.currentDirectory().has_value());
    EXPECT_FALSE(session.lastErrorMessage().has_value());
    EXPECT_FALSE(session.consoleHint().has_value());
    EXPECT_EQ(session.scrollState()->position(), 1.0);
    EXPECT_TRUE(session.altPresentation()->preservedText().isEmpty());

    const AutoscrollingTerminalView *view = session.terminalView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(600, 400));
    EXPECT_EQ(view->terminalFont().pixelSize(), 13);
    EXPECT_EQ(view->foregroundColor(), QColor(0xF8, 0xF8, 0xF2));
    EXPECT_EQ(view->backgroundColor(), QColor(0x21, 0x22, 0x2C));
    EXPECT_EQ(view->caretColor(), QColor(0xF8, 0xF8, 0xF2));
    EXPECT_EQ(view->selectionBackgroundColor(), QColor(0x44, 0x47, 0x5A));
    const QList<QColor> palette = view->ansiPalette();
    ASSERT_EQ(palette.size(), 16);
    EXPECT_EQ(palette.first(), QColor(0x21, 0x22, 0x2C));
    EXPECT_EQ(palette.at(4), QColor(0xBD, 0x93, 0xF9));
    EXPECT_EQ(palette.last(), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_TRUE(view->altIsMeta());
    EXPECT_TRUE(view->isMouseReportingAllowed());
    EXPECT_EQ(view->scrollbackLines(), 10000);
    EXPECT_TRUE(view->isContextMenuEnabled());
}

// With a 50ms connected delay, one hint and a single log line announce the start. The status then
// turns connected, and terminalSize reads the view's columns x rows, for example "100x30".
TEST(TerminalSession, CountsAsConnectedAfterTheDelayAndStartsOnlyOnce)
{
    LogCapture log;
    RunningSession running({50ms, 5000ms});
    ASSERT_TRUE(running.startAndWaitForChild());
    EXPECT_EQ(running.session->consoleHint(), QStringLiteral("Starte: fake-ssh anna@example.org"));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Starting SSH session for Testserver: fake-ssh anna@example.org")),
              1);
    EXPECT_TRUE(waitUntil([&] { return running.session->status() == SSHConnectionStatus::connected(); }));
    const QString size = QStringLiteral("%1x%2").arg(running.view()->columns()).arg(running.view()->rows());
    EXPECT_EQ(running.session->terminalSize(), size);

    // A second start while the child runs must not launch another one; startCount below stays 1.
    running.session->startIfNeeded();
    running.type("exit 0\r");
    ASSERT_TRUE(running.waitForEnd());
    // A second start would launch the child at once and count as connected once its delay is over.
    running.session->startIfNeeded();
    EXPECT_FALSE(running.view()->isProcessRunning());
    // Waiting past 50ms outlasts the connected delay, so any timer the late start might have armed
    // has fired before the checks.
    ASSERT_TRUE(waitPastTimers(50));
    EXPECT_FALSE(running.view()->isProcessRunning());
    // The fake leaves one "start" in its starts file per launch, so 1 means neither later call
    // launched it.
    EXPECT_EQ(running.files.startCount(), 1);
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnected());
}

// Every way the child can end, with and without a disconnect asked for before.
TEST(TerminalSession, ExitCodesBecomeStatusAndTexts)
{
    // One way to end the child: the command typed, whether disconnect is called first, and the
    // expected status, last error and console hint.
    struct Case {
        QByteArray command;
        bool disconnectFirst;
        SSHConnectionStatus status;
        std::optional<QString> lastError;
        QString hint;
    };
    const QString code1 = QStringLiteral("SSH beendet (Code 1). Allgemeiner SSH-Fehler.");
    const QString code3 = QStringLiteral("SSH beendet (Code 3).");
    const QString code255 = QStringLiteral("SSH beendet (Code 255). Verbindungsabbruch oder Authentifizierungsfehler.");
    const QString killed = QStringLiteral("SSH beendet (Code unbekannt).");
    // Without a prior disconnect, code 0 is a clean disconnect and any other end is a failure
    // whose text becomes status, last error and hint. Codes 1 and 255 get a description appended,
    // code 3 gets none, and a kill has no code, hence "Code unbekannt". After a disconnect, every
    // end, even a nonzero one, is a plain disconnect with a Code N hint and no error.
    const std::vector<Case> cases = {
        {"exit 0\r", false, SSHConnectionStatus::disconnected(), std::nullopt,
         QStringLiteral("Verbindung beendet (Code 0).")},
        {"exit 1\r", false, SSHConnectionStatus::failed(code1), code1, code1},
        {"exit 3\r", false, SSHConnectionStatus::failed(code3), code3, code3},
        {"exit 255\r", false, SSHConnectionStatus::failed(code255), code255, code255},
        {"kill\r", false, SSHConnectionStatus::failed(killed), killed, killed},
        {"exit 0\r", true, SSHConnectionStatus::disconnected(), std::nullopt,
         QStringLiteral("Verbindung beendet (Code 0).")},
        {"exit 1\r", true, SSHConnectionStatus::disconnected(), std::nullopt,
         QStringLiteral("Verbindung beendet (Code 1).")},
        {"exit 3\r", true, SSHConnectionStatus::disconnected(), std::nullopt,
         QStringLiteral("Verbindung beendet (Code 3).")},
        {"exit 255\r", true, SSHConnectionStatus::disconnected(), std::nullopt,
         QStringLiteral("Verbindung beendet (Code 255).")},
        {"kill\r", true, SSHConnectionStatus::disconnected(), std::nullopt,
         QStringLiteral("Verbindung beendet (Code unbekannt).")},
    };
    // Each case gets a fresh session and log capture, so the single "SSH process terminated" line
    // counted below belongs to this case.
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.command.toStdString() + (testCase.disconnectFirst ? " after disconnect" : ""));
        LogCapture log;
        // The child ignores ssh's escape sequence here, so only the command ends it.
        RunningSession running({5000ms, 5000ms}, QStringLiteral("ignore"));
        ASSERT_TRUE(running.startAndWaitForChild());
        // disconnect sends the escape sequence, which the fake ignores here. The session stays
        // disconnecting and inactive until the typed command ends the child.
        if (testCase.disconnectFirst) {
            running.session->disconnect();
            EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnecting());
            EXPECT_FALSE(running.session->isActive());
        }
        running.type(testCase.command);
        ASSERT_TRUE(running.waitForEnd());
        EXPECT_EQ(running.session->status(), testCase.status);
        EXPECT_EQ(running.session->lastErrorMessage(), testCase.lastError);
        EXPECT_EQ(running.session->consoleHint(), testCase.hint);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("SSH process terminated. exitCode=")), 1);
    }
}

// The child exits with 255 while the 1500ms connected delay is still pending, and the log shows
// the connecting status at that moment. After the delay timer's time has passed, the status must
// still be failed rather than switch to connected.
TEST(TerminalSession, AnEndBeforeTheDelayStaysAFailure)
{
    LogCapture log;
    // Long enough that a loaded machine still ends the child first; the test then waits out the delay.
    constexpr auto connectedAfter = 1500ms;
    QElapsedTimer sinceStart;
    sinceStart.start();
    RunningSession running({connectedAfter, 5000ms});
    ASSERT_TRUE(running.startAndWaitForChild());
    running.type("exit 255\r");
    ASSERT_TRUE(running.waitForEnd());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("SSH process terminated. exitCode=255, status=Verbindung wird "
                                                   "aufgebaut")),
              1);
    // Waits for the rest of the 1500ms since construction plus 200ms. If 900ms have elapsed, it
    // waits 600+200=800ms; max clamps the rest to 0 when the delay is already over.
    ASSERT_TRUE(waitPastTimers(int(std::max<qint64>(0, connectedAfter.count() - sinceStart.elapsed())) + 200));
    EXPECT_EQ(running.session->status().kind(), SSHConnectionStatus::Kind::failed);
    EXPECT_EQ(running.session->status().displayText(),
              QStringLiteral("Fehler: SSH beendet (Code 255). Verbindungsabbruch oder Authentifizierungsfehler."));
}

// The second disconnect, made while already disconnecting, sends nothing, so the fake records
// exactly one escape sequence. Its 255 exit then counts as a plain disconnect because it was asked
// for.
TEST(TerminalSession, DisconnectSendsTheEscapeSequenceOnce)
{
    RunningSession running;
    ASSERT_TRUE(running.startAndWaitForChild());
    running.session->disconnect();
    running.session->disconnect(); // already disconnecting: nothing more
    ASSERT_TRUE(running.waitForEnd());
    EXPECT_EQ(running.files.recorded(), QByteArray("\r~.\r"));
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnected());
    EXPECT_EQ(running.session->consoleHint(), QStringLiteral("Verbindung beendet (Code 255)."));

    // In a final state a disconnect changes nothing.
    running.session->disconnect();
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnected());
}

// Disconnecting before any start goes straight to disconnected without an error. The later start
// launches nothing, even after both 20ms timers could have fired.
TEST(TerminalSession, ADisconnectBeforeTheStartEndsTheSessionAndItNeverStarts)
{
    RunningSession running({20ms, 20ms});
    running.session->disconnect();
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnected());
    EXPECT_FALSE(running.session->isActive());
    EXPECT_FALSE(running.session->lastErrorMessage().has_value());

    running.session->startIfNeeded();
    EXPECT_FALSE(running.view()->isProcessRunning());
    ASSERT_TRUE(waitPastTimers(20));
    EXPECT_EQ(running.files.startCount(), 0);
    EXPECT_FALSE(running.view()->isProcessRunning());
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnected());
}

// The fake ignores the escape, so once the 150ms grace period runs out the session logs and
// terminates the child. The kill yields "Code unbekannt" but still a plain disconnect.
TEST(TerminalSession, AChildThatIgnoresTheDisconnectIsTerminatedAfterTheGracePeriod)
{
    LogCapture log;
    RunningSession running({5000ms, 150ms}, QStringLiteral("ignore"));
    ASSERT_TRUE(running.startAndWaitForChild());
    running.session->disconnect();
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnecting());
    ASSERT_TRUE(running.waitForEnd());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Graceful disconnect timeout - sending terminate to ssh child")), 1);
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnected());
    EXPECT_EQ(running.session->consoleHint(), QStringLiteral("Verbindung beendet (Code unbekannt)."));
}

// A nonexistent executable fails right at start: status and last error carry the not-found
// message, which is logged once at error level, while the hint still shows the start text. The
// later disconnect and timers leave the failure and the absent child unchanged.
TEST(TerminalSession, AMissingSshIsAFailureWithoutAChild)
{
    LogCapture log;
    FakeSshFiles files;
    SSHLaunchConfiguration configuration = files.configuration();
    configuration.executablePath = QStringLiteral("/nonexistent/ssh");
    TerminalSession session(testProfile(), configuration, {20ms, 20ms});
    session.startIfNeeded();
    const QString message = QStringLiteral("SSH-Binary nicht gefunden: /nonexistent/ssh");
    EXPECT_EQ(session.status(), SSHConnectionStatus::failed(message));
    EXPECT_EQ(session.lastErrorMessage(), message);
    EXPECT_EQ(session.consoleHint(), QStringLiteral("Starte: fake-ssh anna@example.org"));
    EXPECT_EQ(log.count([&](const LogRecord &record) {
        return record.level == LogLevel::error && record.message == message;
    }),
              1);
    session.disconnect();
    ASSERT_TRUE(waitPastTimers(60));
    EXPECT_EQ(session.status(), SSHConnectionStatus::failed(message));
    EXPECT_FALSE(session.terminalView()->isProcessRunning());
}

// Feeds OSC sequences straight into the view, with no child. OSC 0 sets the title and an empty one
// falls back to the profile name, each change emitting titleChanged once. OSC 7 stores the
// directory URL verbatim.
TEST(TerminalSession, TitleAndDirectoryFollowTheRemoteSide)
{
    FakeSshFiles files;
    TerminalSession session(testProfile(), files.configuration());
    int titleChanges = 0;
    QObject::connect(&session, &TerminalSession::titleChanged, [&] { ++titleChanges; });
    session.terminalView()->feed("\x1b]0;vim notes.txt\x07");
    EXPECT_EQ(session.title(), QStringLiteral("vim notes.txt"));
    session.terminalView()->feed("\x1b]0;\x07");
    EXPECT_EQ(session.title(), QStringLiteral("Testserver"));
    EXPECT_EQ(titleChanges, 2);
    session.terminalView()->feed("\x1b]7;file://host/home/anna\x07");
    EXPECT_EQ(session.currentDirectory(), QStringLiteral("file://host/home/anna"));
}

// The fake's alt command switches to the alternate screen and turns on mouse reporting. A failing
// exit must still reset both and leave no preserved text.
TEST(TerminalSession, TheEndResetsMouseReportsAndTheAlternateScreenAlsoAfterAFailure)
{
    RunningSession running;
    ASSERT_TRUE(running.startAndWaitForChild());
    running.type("alt\r");
    ASSERT_TRUE(waitUntil([&] { return running.view()->isAlternateScreenActive(); }));
    EXPECT_NE(running.view()->mouseMode(), TerminalEmulator::MouseMode::off);
    running.type("exit 1\r");
    ASSERT_TRUE(running.waitForEnd());
    EXPECT_EQ(running.session->status().kind(), SSHConnectionStatus::Kind::failed);
    EXPECT_FALSE(running.view()->isAlternateScreenActive());
    EXPECT_EQ(running.view()->mouseMode(), TerminalEmulator::MouseMode::off);
    EXPECT_TRUE(running.session->altPresentation()->preservedText().isEmpty());
}

// After detach, the 100ms grace period no longer terminates the child, which still runs 300ms
// later. Its own later exit no longer updates the status, which stays disconnecting.
TEST(TerminalSession, DetachStopsReportsAndTheForcedEnd)
{
    RunningSession running({5000ms, 100ms}, QStringLiteral("ignore"));
    ASSERT_TRUE(running.startAndWaitForChild());
    running.session->disconnect();
    running.session->detach();
    ASSERT_TRUE(waitPastTimers(300));
    EXPECT_TRUE(running.view()->isProcessRunning());
    running.type("exit 1\r");
    ASSERT_TRUE(waitUntil([&] { return !running.view()->isProcessRunning(); }));
    ASSERT_TRUE(waitPastTimers(100));
    EXPECT_EQ(running.session->status(), SSHConnectionStatus::disconnecting());
}

// The fake writes its pid to the pid file. Resetting the session deletes the view, so the QPointer
// goes null. kill(pid, 0) failing with ESRCH shows the child was also waited for.
TEST(TerminalSession, DestroyingTheSessionEndsAndReapsTheChild)
{
    RunningSession running;
    ASSERT_TRUE(running.startAndWaitForChild());
    const pid_t pid = running.files.read(running.files.pid()).toInt();
    ASSERT_GT(pid, 0);
    QPointer<AutoscrollingTerminalView> view = running.view();
    running.session.reset();
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(::kill(pid, 0), -1); // ended and reaped: not even a zombie is left
    EXPECT_EQ(errno, ESRCH);
}

// Code 0 and an absent code both have no description and give an empty string.
TEST(TerminalSession, ExitCodeDescriptions)
{
    EXPECT_EQ(TerminalSession::exitCodeDescription(2), QStringLiteral("SSH-Konfigurationsfehler."));
    EXPECT_EQ(TerminalSession::exitCodeDescription(65), QStringLiteral("Hostname konnte nicht aufgelöst werden."));
    EXPECT_EQ(TerminalSession::exitCodeDescription(124), QStringLiteral("Timeout."));
    EXPECT_EQ(TerminalSession::exitCodeDescription(126),
              QStringLiteral("Befehl auf dem Remote-Host nicht ausführbar."));
    EXPECT_EQ(TerminalSession::exitCodeDescription(127), QStringLiteral("Befehl auf dem Remote-Host nicht gefunden."));
    EXPECT_EQ(TerminalSession::exitCodeDescription(130), QStringLiteral("Manuell abgebrochen (Strg+C)."));
    EXPECT_EQ(TerminalSession::exitCodeDescription(0), QString());
    EXPECT_EQ(TerminalSession::exitCodeDescription(std::nullopt), QString());
}

// The C1 control code points U+0080-U+009F as UTF-8, each followed by ESC H (set a tab stop), printed at the start of
// a line by a real child through the pseudo-terminal: libvterm alone moves its cursor to column -1 and sets the tab
// stop before its own array, which surfaced as heap corruption when the session's terminal was freed.
TEST(TerminalSession, RemoteC1ControlsNeverMoveTheCursorOffTheScreen)
{
    // Every code point gets its own session and child. printf's argument carries the escapes as
    // text, which printf turns into bytes.
    for (int codePoint = 0x80; codePoint <= 0x9f; ++codePoint) {
        SCOPED_TRACE("U+00" + QByteArray::number(codePoint, 16).toUpper().toStdString());
        FakeSshFiles files;
        SSHLaunchConfiguration configuration = files.configuration();
        configuration.executablePath = QStringLiteral("/usr/bin/printf");
        // \302 and the code point's low byte in octal are its UTF-8 form.
        configuration.arguments = {QStringLiteral("ok\\r\\n\\302\\") + QString::number(codePoint, 8) +
                                   QStringLiteral("\\033H")};
        // Default Timings are enough here; the test waits for the end, not for a connected state.
        auto session = std::make_unique<TerminalSession>(testProfile(), configuration, TerminalSession::Timings{});
        session->startIfNeeded();
        // The child's whole output is shown before its end is reported.
        ASSERT_TRUE(waitUntil([&] { return !session->isActive(); }));
        const TerminalEmulator &emulator = session->terminalView()->emulator();
        // Only "ok" is visible, and the cursor sits at row 1, column 0, the start of the next
        // line, instead of off the screen.
        EXPECT_EQ(session->terminalView()->normalScreenText(), QStringLiteral("ok"));
        EXPECT_EQ(emulator.cursorRow(), 1);
        EXPECT_EQ(emulator.cursorColumn(), 0);
        // Destroying the session inside the loop frees each terminal in turn, the step where the
        // corruption appeared.
        session.reset();
    }
}
