/*
 * Tests for the terminal view that keeps scrollback and for the parts around it: the scroll state
 * it publishes, the copy of the normal screen kept while a full-screen program runs, wheel
 * handling, drag autoscroll, and the host widget that starts the session. Output is injected with
 * `Deliver` or `feed` without a running process, while the wheel and host tests start the session
 * and read back what reached the ssh program through `FakeSshFiles::recorded()`. Events are sent
 * synchronously with `QApplication::sendEvent`, and `waitUntil` or `waitPastTimers` is used
 * wherever the view acts on a timer or a posted step.
 */
#include "Korvane/Terminal/AutoscrollingTerminalView.h"

#include "Korvane/Terminal/TerminalHostView.h"
#include "TerminalSessionTestSupport.h"
#include "support/LogCapture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>

using namespace TerminalSessionTest;

namespace {

// Hands bytes to the view as if its child had written them.
struct Deliver : AutoscrollingTerminalView {
    // The member pointer is formed through `Deliver`, but it names a member declared in the view
    // class, so it can be applied to any view, including one that is not a `Deliver`.
    static void to(AutoscrollingTerminalView *view, QByteArrayView bytes)
    {
        (view->*(&Deliver::didReceiveTerminalData))(bytes);
    }
};

// Both ends are inclusive, so `numberedLines(1, 3)` gives three lines, each ending in carriage
// return and line feed.
QByteArray numberedLines(int from, int to)
{
    QByteArray lines;
    for (int i = from; i <= to; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    return lines;
}

// A session that nothing has started, whose view the test hands output.
struct ViewSession {
    // Members initialise in declaration order: `files` must exist before `session` reads its
    // configuration, and `session` must exist before `view` is taken from it.
    FakeSshFiles files;
    TerminalSession session{testProfile(), files.configuration()};
    AutoscrollingTerminalView *view = session.terminalView();

    void deliver(QByteArrayView bytes) { Deliver::to(view, bytes); }
};

void focus(QWidget *window, QWidget *target)
{
    // Showing the window and making it active come before `setFocus`, and processing events
    // delivers the focus change before the caller checks `hasFocus`.
    window->show();
    QApplication::setActiveWindow(window);
    target->setFocus();
    QCoreApplication::processEvents();
}

void wheel(QWidget *view, int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF point(20, 20);
    // The angle delta is in eighths of a degree, so 120 is one standard wheel notch. The pixel
    // delta stays empty, so the view sees only the angle.
    QWheelEvent event(point, view->mapToGlobal(point), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

void mouse(QWidget *view, QEvent::Type type, QPointF point, Qt::MouseButtons buttons)
{
    // `Qt::LeftButton` is the button that caused the event and `buttons` is the state after it, so
    // a release passes `Qt::NoButton`.
    QMouseEvent event(type, point, view->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

} // namespace

// Exactly one snapshot is taken, at the switch to the alternate screen. The trailing line breaks
// are dropped from the copy and the three chunks become lines joined by line feeds.
TEST(TerminalScrollState, TheNormalScreenAsTheSwitchLeftItIsPreservedForTheAlternateScreen)
{
    ViewSession s;
    AltBufferPresentation *presentation = s.session.altPresentation();
    int snapshots = 0;
    QObject::connect(s.view, &AutoscrollingTerminalView::preservedNormalBufferSnapshot, [&] { ++snapshots; });
    s.deliver("first\r\n");
    s.deliver("second\r\n");
    s.deliver("third\r\n");
    EXPECT_EQ(snapshots, 0); // nothing is copied while output streams in

    // Everything up to the switch, also what came in the same chunk before it; nothing of the alternate screen.
    s.deliver("$ vim\r\n\x1b[?1049h\x1b[Hvim screen");
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(presentation->preservedText(), QStringLiteral("first\nsecond\nthird\n$ vim"));
    EXPECT_FALSE(presentation->isShowingPreservedView());
    s.deliver("more of vim");
    EXPECT_EQ(snapshots, 1);
    // The copy is kept but hidden until it is asked for.
    presentation->showPreservedIfAvailable();
    EXPECT_TRUE(presentation->isShowingPreservedView());

    // Leaving the alternate screen clears the copy and closes the overlay.
    s.deliver("\x1b[?1049l");
    EXPECT_EQ(presentation->preservedText(), QString());
    EXPECT_FALSE(presentation->isShowingPreservedView());
}

TEST(TerminalScrollState, EnteringAndLeavingInOneChunkTriggersNothing)
{
    ViewSession s;
    int snapshots = 0;
    int reactivations = 0;
    QObject::connect(s.view, &AutoscrollingTerminalView::preservedNormalBufferSnapshot, [&] { ++snapshots; });
    QObject::connect(s.view, &AutoscrollingTerminalView::normalBufferReactivated, [&] { ++reactivations; });
    s.deliver("prompt$ ");
    // Both switches in one chunk leave the normal screen active once the chunk is processed, so
    // there is neither a snapshot nor a reactivation.
    s.deliver("\x1b[?1049hless output\x1b[?1049l");
    EXPECT_EQ(snapshots, 0);
    EXPECT_EQ(reactivations, 0);
    EXPECT_TRUE(s.session.altPresentation()->preservedText().isEmpty());
}

TEST(TerminalScrollState, TheReadingPositionStaysWhileScrolledBackAndTheStateIsPublished)
{
    ViewSession s;
    TerminalScrollState *state = s.session.scrollState();
    int positionChanges = 0;
    QObject::connect(state, &TerminalScrollState::positionChanged, [&] { ++positionChanges; });
    // 200 lines overflow the screen, so scrolling becomes possible and the thumb covers less than
    // the whole range.
    s.deliver(numberedLines(1, 200));
    EXPECT_TRUE(state->canScroll());
    EXPECT_EQ(state->position(), 1.0);
    EXPECT_LT(state->thumb(), 1.0);
    EXPECT_EQ(positionChanges, 0); // at the live bottom, output publishes no new position

    // Fifty lines above the live top puts the view well below the 0.999 threshold used in the next
    // test, so it counts as reading history.
    const qint64 reading = s.view->topVisibleLine() - 50;
    s.view->scrollToLine(reading);
    EXPECT_LT(state->position(), 0.999);
    const QString shown = s.view->text(reading, 0, reading, 20);
    s.deliver(numberedLines(201, 260));
    EXPECT_EQ(s.view->topVisibleLine(), reading);
    EXPECT_EQ(s.view->text(reading, 0, reading, 20), shown);
    // While scrolled back, new output changes the scroll range, so the published position must be
    // refreshed to match the view even though the top line did not move.
    EXPECT_DOUBLE_EQ(state->position(), s.view->scrollPosition());

    // At the live bottom the view follows the output.
    s.view->scrollToBottom();
    const qint64 bottom = s.view->topVisibleLine();
    s.deliver(numberedLines(261, 270));
    // Ten new lines move the top line by exactly ten while the view follows the output.
    EXPECT_EQ(s.view->topVisibleLine(), bottom + 10);
    EXPECT_EQ(state->position(), 1.0);
}

TEST(TerminalScrollState, AUserWithinTheLastTenthOfAPercentKeepsFollowing)
{
    ViewSession s;
    // 10000 lines of scrollback plus the screen make one line worth about a ten-thousandth of the
    // range. This makes the 0.1 % band about ten lines wide, and the cases at 5 and 15 lines fall
    // on either side of it.
    s.view->setScrollbackLines(10000);
    QByteArray history;
    for (int i = 0; i < 10100; ++i)
        history += "history line " + QByteArray::number(i) + "\r\n";
    s.deliver(history);
    ASSERT_EQ(s.view->emulator().scrollbackCount(), 10000);

    // Five lines above the live bottom: position 0.9995, within the last 0.1 %.
    s.view->scrollToLine(s.view->emulator().screenTopLine() - 5);
    ASSERT_GE(s.view->scrollPosition(), 0.999);
    ASSERT_LT(s.view->scrollPosition(), 1.0);
    s.deliver(numberedLines(1, 3));
    EXPECT_EQ(s.view->topVisibleLine(), s.view->emulator().screenTopLine());
    EXPECT_EQ(s.session.scrollState()->position(), 1.0);
    s.deliver(numberedLines(4, 6));
    EXPECT_EQ(s.view->topVisibleLine(), s.view->emulator().screenTopLine());

    // Fifteen lines above it (0.9985) the user reads the history: the top line stays.
    const qint64 reading = s.view->emulator().screenTopLine() - 15;
    s.view->scrollToLine(reading);
    ASSERT_LT(s.view->scrollPosition(), 0.999);
    s.deliver(numberedLines(7, 9));
    EXPECT_EQ(s.view->topVisibleLine(), reading);
}

TEST(TerminalScrollState, QuittingAFullScreenProgramDoesNotJumpToAnOldLine)
{
    ViewSession s;
    s.deliver(numberedLines(1, 200));
    // Scrolling back 100 lines before the switch tests that this old reading position is dropped,
    // not restored, when the program quits.
    s.view->scrollToLine(s.view->topVisibleLine() - 100);
    s.deliver("\x1b[?1049h\x1b[H" + numberedLines(1, 10));
    // On the alternate screen there is no scrollback to scroll.
    EXPECT_FALSE(s.session.scrollState()->canScroll());
    s.deliver("\x1b[?1049l" + numberedLines(201, 203));
    EXPECT_EQ(s.view->topVisibleLine(), s.view->emulator().screenTopLine());
    EXPECT_EQ(s.session.scrollState()->position(), 1.0);
}

TEST(TerminalWheel, LinesAndArrowKeys)
{
    struct Case {
        double delta;
        int lines;
    };
    // The line count is the magnitude of the notch count, truncated, at least 1 and at most 5: for
    // example 2.9 gives 2, 12 gives 5 and -0.4 gives 1.
    for (const Case &c : std::vector<Case>{{0.4, 1}, {1.0, 1}, {2.9, 2}, {5.0, 5}, {12, 5}, {-0.4, 1}, {-7, 5}})
        EXPECT_EQ(TerminalWheel::lineCount(c.delta), c.lines) << c.delta;
    // In the normal cursor key mode the keys are `ESC [ A` and `ESC [ B`. In the application
    // cursor key mode they are `ESC O A` and `ESC O B`. Each key is repeated `count` times.
    EXPECT_EQ(TerminalWheel::arrowKeys(true, false, 2), QByteArray("\x1b[A\x1b[A"));
    EXPECT_EQ(TerminalWheel::arrowKeys(false, false, 1), QByteArray("\x1b[B"));
    EXPECT_EQ(TerminalWheel::arrowKeys(true, true, 3), QByteArray("\x1bOA\x1bOA\x1bOA"));
    EXPECT_EQ(TerminalWheel::arrowKeys(false, true, 1), QByteArray("\x1bOB"));
}

TEST(AutoscrollingTerminalView, TheWheelOnTheAlternateScreenSendsKeysOrReports)
{
    FakeSshFiles files;
    TerminalSession session(testProfile(), files.configuration());
    AutoscrollingTerminalView *view = session.terminalView();
    focus(view, view);
    ASSERT_TRUE(view->hasFocus());
    session.startIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return view->normalScreenText().contains(QStringLiteral("ready")); }));
    // Bytes recorded up to this point are skipped so that the later comparison sees only what the
    // wheel sends.
    const qsizetype focusReport = files.recorded().size();

    // Normal screen: the view scrolls its own history.
    view->feed(numberedLines(1, 100));
    const qint64 bottom = view->topVisibleLine();
    wheel(view, 120);
    EXPECT_LT(view->topVisibleLine(), bottom);

    // Alternate screen, application cursor keys, no mouse reports: 3 notches up are three keys in one write.
    view->feed("\x1b[?1049h\x1b[?1h");
    ASSERT_TRUE(view->isAlternateScreenActive());
    // 360 is three notches: three up keys. The next call is -48, which is -0.4 of a notch and
    // rounds up to one down key.
    wheel(view, 360);
    wheel(view, -48); // 0.4 of a notch: one key
    EXPECT_TRUE(waitUntil([&] { return files.recorded().mid(focusReport) == QByteArray("\x1bOA\x1bOA\x1bOA\x1bOB"); }))
        << files.recorded().toStdString();
    EXPECT_FALSE(session.altPresentation()->isShowingPreservedView()); // nothing preserved to show

    // With mouse reports: Alt + 7 notches down are five wheel reports with the meta flag.
    view->feed("\x1b[?1000h\x1b[?1006h");
    // -840 is seven notches down, capped at five. In the SGR button code, 64 marks a wheel event,
    // 1 marks down and 8 marks Alt, which gives 73.
    wheel(view, -840, Qt::AltModifier);
    const QByteArray report = "\x1b[<73;1;1M";
    EXPECT_TRUE(waitUntil([&] { return files.recorded().endsWith(report.repeated(5)); }))
        << files.recorded().toStdString();

    // With the preserved history open, the wheel leaves the remote program alone.
    session.altPresentation()->setPreservedText(QStringLiteral("earlier"));
    const qsizetype before = files.recorded().size();
    wheel(view, 120);
    EXPECT_TRUE(session.altPresentation()->isShowingPreservedView());
    wheel(view, -120);
    // Anything the wheel sent would reach the fake ssh before what is sent next.
    view->send("|");
    ASSERT_TRUE(waitUntil([&] { return files.recorded().endsWith('|'); }));
    EXPECT_EQ(files.recorded().mid(before), QByteArray("|"));
    // Mouse reports are turned off and the overlay is closed so the session ends in its plain
    // state.
    view->feed("\x1b[?1000l");
    session.altPresentation()->setShowingPreservedView(false);
}

TEST(AutoscrollingTerminalView, DraggingPastAnEdgeScrollsAndTheSelectionFollows)
{
    AutoscrollingTerminalView view;
    // The short interval makes several autoscroll steps fit within the waits below.
    view.setAutoscrollInterval(10ms);
    focus(&view, &view);
    ASSERT_TRUE(view.hasFocus());
    view.feed(numberedLines(1, 200));
    const qint64 bottom = view.topVisibleLine();
    const QPointF middle(50, view.height() / 2);
    mouse(&view, QEvent::MouseButtonPress, middle, Qt::LeftButton);
    // A point near the top-left corner lies within the top edge zone, so the drag starts scrolling
    // toward older lines.
    mouse(&view, QEvent::MouseMove, QPointF(2, 3), Qt::LeftButton);
    EXPECT_EQ(view.autoscrollDirection(), AutoscrollingTerminalView::Direction::history);
    EXPECT_TRUE(waitUntil([&] { return view.topVisibleLine() <= bottom - 5; }));
    EXPECT_TRUE(view.hasSelection());
    // The selection reaches from the line under the pointer, now an older one, to the press.
    EXPECT_TRUE(view.selectedText().startsWith(QStringLiteral("line ")));
    EXPECT_GE(view.selectedText().count(QLatin1Char('\n')), 5);

    mouse(&view, QEvent::MouseMove, middle, Qt::LeftButton);
    EXPECT_FALSE(view.isAutoscrolling());
    const qint64 stopped = view.topVisibleLine();
    // Waiting past several 10 ms intervals with no change shows that the timer really stopped.
    ASSERT_TRUE(waitPastTimers(50));
    EXPECT_EQ(view.topVisibleLine(), stopped);

    mouse(&view, QEvent::MouseMove, QPointF(50, view.height() + 20), Qt::LeftButton); // beyond the bottom edge
    EXPECT_EQ(view.autoscrollDirection(), AutoscrollingTerminalView::Direction::recent);
    EXPECT_TRUE(waitUntil([&] { return view.topVisibleLine() > stopped; }));
    // Releasing the button ends the drag, stops scrolling and clears the direction.
    mouse(&view, QEvent::MouseButtonRelease, QPointF(50, view.height() + 20), Qt::NoButton);
    EXPECT_FALSE(view.isAutoscrolling());
    EXPECT_FALSE(view.autoscrollDirection().has_value());
}

TEST(TerminalHostView, StartsTheSessionOnceWhenShownWithASizeAndKeepsTheView)
{
    LogCapture log;
    FakeSshFiles files;
    TerminalSession session(testProfile(), files.configuration());
    // A `QPointer` reveals whether deleting the host also destroyed the view, which the session
    // owns.
    QPointer<AutoscrollingTerminalView> view = session.terminalView();

    QWidget window;
    // At 1×1 the host is too small to count as having a size, so no ready step runs and nothing
    // starts.
    window.resize(1, 1);
    auto *host = new TerminalHostView(&session, &window);
    host->resize(1, 1);
    focus(&window, &window);
    ASSERT_TRUE(waitPastTimers(20));
    EXPECT_FALSE(host->hasTriggeredReady());
    EXPECT_FALSE(session.hasStartedProcess());

    int readies = 0;
    QObject::connect(host, &TerminalHostView::ready, [&] { ++readies; });
    host->resize(300, 200);
    // Two resizes in a row still lead to only one ready signal.
    host->resize(320, 220);
    EXPECT_TRUE(waitUntil([&] { return readies == 1; }));
    EXPECT_TRUE(session.hasStartedProcess());
    EXPECT_EQ(view->parentWidget(), host);
    EXPECT_TRUE(view->hasFocus());
    ASSERT_TRUE(waitUntil([&] { return view->normalScreenText().contains(QStringLiteral("ready")); }));

    // Removing the host hands the view back; a new host shows it again without a second start.
    delete host;
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_TRUE(view->isProcessRunning());
    auto *again = new TerminalHostView(&session, &window);
    again->resize(300, 200);
    again->show();
    EXPECT_TRUE(waitUntil([&] { return again->hasTriggeredReady(); }));
    ASSERT_TRUE(waitPastTimers(0));
    // One log line and one entry in the starts file show that the second host reused the running
    // session.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Starting SSH session for ")), 1);
    EXPECT_EQ(files.startCount(), 1);
    EXPECT_EQ(view->parentWidget(), again);
}

TEST(TerminalHostView, AHostHiddenBeforeTheReadyStepStartsButTakesNoFocus)
{
    FakeSshFiles files;
    TerminalSession session(testProfile(), files.configuration());
    QWidget window;
    window.resize(300, 200);
    auto *host = new TerminalHostView(&session, &window);
    host->resize(300, 200);
    window.show();
    // Hiding happens after showing has already triggered the ready step but before the posted step
    // runs, so the start still happens while focus is not taken.
    host->hide(); // before the posted step runs
    EXPECT_TRUE(host->hasTriggeredReady());
    EXPECT_TRUE(waitUntil([&] { return session.hasStartedProcess(); }));
    EXPECT_FALSE(session.terminalView()->hasFocus());
}
