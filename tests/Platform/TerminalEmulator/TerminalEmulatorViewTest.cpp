/*
 * Tests for a Qt terminal widget that draws emulator output, keeps scrollback, handles selection
 * and the clipboard, and runs a child process on a terminal. Tests without a child push bytes
 * straight in with feed() and inspect the widget right away. Tests with a child start /bin/sh and
 * poll the shown text with waitUntil until the expected output appears. EchoingChild turns every
 * byte the view writes into a hex line on screen, and received() rebuilds those bytes from that
 * text.
 */
#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include "support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

QByteArray numberedLines(int count)
{
    QByteArray lines;
    for (int i = 1; i <= count; ++i)
        lines += "line " + QByteArray::number(i) + (i < count ? "\r\n" : "");
    return lines;
}

// Only a KeyPress is sent, with no release. Keys such as Ctrl+C or the arrows pass no text, so
// their bytes must come from the key code and modifiers alone.
void pressKey(QWidget &widget, int key, Qt::KeyboardModifiers modifiers, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&widget, &press);
}

// A view whose child prints, in hex, every byte the view sends it, one byte per line.
class EchoingChild {
public:
    // "raw -echo" stops the line discipline from editing or echoing input, so every byte reaches
    // od unchanged and only od's output shows. "opost onlcr" keeps output newlines as CRLF, so
    // each hex line starts at column 0. The setup runs before "ready" is printed, so the modes it
    // sets are in force before the test sends anything. od prints one byte per line in hex, with
    // no offsets, and -v keeps repeated bytes from being collapsed.
    explicit EchoingChild(const QString &setup = {})
    {
        const QString script = QStringLiteral("stty raw -echo; stty opost onlcr; %1 printf 'ready\\n'; "
                                              "exec od -An -tx1 -v -w1")
                                   .arg(setup);
        EXPECT_TRUE(view.startProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, std::nullopt,
                                      QStringLiteral("sh")));
        EXPECT_TRUE(waitUntil([this] { return shownText().contains(QStringLiteral("ready")); }));
    }
    // The text of the screen that is shown, with the history of the normal one.
    QString shownText() const
    {
        if (view.isAlternateScreenActive())
            return view.text(0, 0, view.rows() - 1, view.columns());
        return view.normalScreenText();
    }
    // The bytes the child received so far.
    QByteArray received() const
    {
        const QString text = shownText();
        // The 5 skips the word "ready" itself. Everything after it is od output.
        const QString afterReady = text.mid(text.indexOf(QStringLiteral("ready")) + 5);
        QByteArray bytes;
        // Each whitespace-separated token is one byte in hex. For example, "1b" becomes 0x1b.
        for (const QString &hex : afterReady.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            bytes.append(char(hex.toInt(nullptr, 16)));
        return bytes;
    }
    bool waitForReceived(const QByteArray &expected)
    {
        // The whole stream must match, so an extra or missing byte fails. The wait gives up after
        // 5000 ms.
        return waitUntil([&] { return received() == expected; }, 5000);
    }

    TerminalEmulatorView view;
};

TEST(TerminalEmulatorView, PaletteNeedsExactlySixteenColours)
{
    TerminalEmulatorView view;
    const QList<QColor> before = view.ansiPalette();
    // Both rejected sizes must leave the earlier palette untouched, which is checked on the next
    // lines.
    EXPECT_FALSE(view.installPalette(QList<QColor>(15, Qt::red)));
    EXPECT_FALSE(view.installPalette(QList<QColor>(17, Qt::red)));
    EXPECT_EQ(view.ansiPalette(), before);
    QList<QColor> colors;
    for (int i = 0; i < 16; ++i)
        colors << QColor(i * 16, 255 - i * 16, 100);
    EXPECT_TRUE(view.installPalette(colors));
    EXPECT_EQ(view.ansiPalette(), colors);
}

TEST(TerminalEmulatorView, PaintsColoursFromSettingsAndPalette)
{
    TerminalEmulatorView view;
    view.setBackgroundColor(QColor(0x21, 0x22, 0x2c));
    view.setForegroundColor(QColor(0xf8, 0xf8, 0xf2));
    QList<QColor> colors(16, QColor(0, 0, 0));
    colors[1] = QColor(0xff, 0x55, 0x55);
    ASSERT_TRUE(view.installPalette(colors));
    // The cells are filled in pairs. Columns 0–1 get background from palette index 1 (SGR 41).
    // Columns 2–3 are default after the reset. Columns 4–5 get the direct colour 1,2,3. Columns
    // 6–7 use reverse video.
    view.feed("\x1b[41m  \x1b[0m  \x1b[48;2;1;2;3m  \x1b[0m\x1b[7m  ");
    const QImage image = view.grab().toImage();
    const QSize cell = view.cellSize();
    const auto centreOf = [&](int column) {
        // The text starts 4 pixels in from the widget edge. The centre of column c is at x = 4 +
        // c·width + width/2, in the middle of the first row.
        return image.pixelColor(4 + column * cell.width() + cell.width() / 2, 4 + cell.height() / 2);
    };
    EXPECT_EQ(centreOf(0), QColor(0xff, 0x55, 0x55));
    EXPECT_EQ(centreOf(2), QColor(0x21, 0x22, 0x2c));
    EXPECT_EQ(centreOf(4), QColor(1, 2, 3));
    EXPECT_EQ(centreOf(6), QColor(0xf8, 0xf8, 0xf2)) << "reverse video swaps the default colours";
    // A pixel in the margin near the bottom-right corner must show the configured background too.
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), QColor(0x21, 0x22, 0x2c));
}

TEST(TerminalEmulatorView, ContextMenuItemsInOrder)
{
    TerminalEmulatorView view;
    // The caller owns the menu, so unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(view.createContextMenu(nullptr));
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Kopieren"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Einfügen"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Alles auswählen"));
    for (QAction *action : actions)
        EXPECT_TRUE(action->shortcut().isEmpty());
    // Copy is disabled because nothing is selected yet.
    EXPECT_FALSE(actions[0]->isEnabled()) << "nothing selected";

    view.feed("hello\r\nworld");
    actions[3]->trigger();
    EXPECT_TRUE(view.hasSelection());
    // A new menu is built so that its Copy item reflects the selection that now exists.
    std::unique_ptr<QMenu> second(view.createContextMenu(nullptr));
    EXPECT_TRUE(second->actions()[0]->isEnabled());
    second->actions()[0]->trigger();
    // The CRLF that was fed comes out as a single \n in the copied text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello\nworld"));
}

TEST(TerminalEmulatorView, SizeFollowsTheWidget)
{
    TerminalEmulatorView view;
    view.show();
    std::vector<std::pair<int, int>> sizes;
    QObject::connect(&view, &TerminalEmulatorView::terminalSizeChanged,
                     [&](int columns, int rows) { sizes.emplace_back(columns, rows); });
    const QSize cell = view.cellSize();
    // The 8 pixels are the 4-pixel margin on both sides. The extra half cell is dropped, so the
    // width still gives 100 columns.
    view.resize(8 + 100 * cell.width() + cell.width() / 2, 8 + 30 * cell.height());
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes.back(), std::make_pair(100, 30));
    EXPECT_EQ(view.columns(), 100);
    // One more pixel changes neither count, so terminalSizeChanged must not fire again.
    view.resize(view.size() + QSize(1, 1));
    EXPECT_EQ(sizes.size(), 1u) << "no report while the cell count stays";
}

TEST(TerminalEmulatorView, ScrollStateAndScrolling)
{
    TerminalEmulatorView view;
    view.show();
    view.resize(8 + 40 * view.cellSize().width(), 8 + 10 * view.cellSize().height());
    ASSERT_EQ(view.rows(), 10);
    std::vector<std::tuple<double, double, bool>> states;
    QObject::connect(
        &view, &TerminalEmulatorView::scrollStateChanged,
        [&](double position, double thumb, bool scrollable) { states.emplace_back(position, thumb, scrollable); });
    // With no history, the position is 1.0 (the bottom) and the thumb covers everything.
    EXPECT_FALSE(view.canScroll());
    EXPECT_EQ(view.scrollPosition(), 1.0);
    EXPECT_EQ(view.scrollThumb(), 1.0);

    view.feed(numberedLines(100)); // 90 lines of history
    ASSERT_FALSE(states.empty());
    // The thumb is rows over all lines, 10/100. The position stays 1.0 because the view follows
    // the bottom.
    EXPECT_EQ(states.back(), std::make_tuple(1.0, 10.0 / 100.0, true));

    view.scrollToPosition(0);
    EXPECT_EQ(view.topVisibleLine(), view.emulator().firstLine());
    EXPECT_EQ(view.scrollPosition(), 0.0);
    view.scrollToPosition(0.5);
    EXPECT_EQ(view.topVisibleLine(), view.emulator().firstLine() + 45);
    view.scrollDown(3);
    EXPECT_EQ(view.topVisibleLine(), view.emulator().firstLine() + 48);
    // Scrolling past the top stops at position 0.
    view.scrollUp(1000);
    EXPECT_EQ(view.scrollPosition(), 0.0);

    // Reading the history: new output does not move the text.
    view.scrollToLine(view.emulator().firstLine() + 20);
    // Captures the top visible line, columns 0 to 40, so it can be compared after more output.
    const QString shown = view.text(view.topVisibleLine(), 0, view.topVisibleLine(), 40);
    view.feed("\r\nmore\r\nand more");
    EXPECT_EQ(view.text(view.topVisibleLine(), 0, view.topVisibleLine(), 40), shown);
    // The view is still inside the history, so the position stays below 1.
    EXPECT_LT(view.scrollPosition(), 0.999);

    // At the bottom it follows.
    view.scrollToBottom();
    view.feed("\r\nlast");
    EXPECT_EQ(view.topVisibleLine(), view.emulator().screenTopLine());
    // Once back at the bottom, the last reported position is 1.0 again.
    EXPECT_EQ(std::get<0>(states.back()), 1.0);
}

TEST(TerminalEmulatorView, ReadingPositionSurvivesTrimming)
{
    TerminalEmulatorView view;
    // The history is capped at 50 lines, so further output drops the oldest lines.
    view.setScrollbackLines(50);
    view.feed(numberedLines(100));
    view.scrollToLine(view.emulator().firstLine() + 30);
    const QString shown = view.text(view.topVisibleLine(), 0, view.topVisibleLine(), 40);
    view.feed("\r\n" + numberedLines(10)); // trims ten lines, not the shown one
    EXPECT_EQ(view.text(view.topVisibleLine(), 0, view.topVisibleLine(), 40), shown);
    // The 40 extra lines trim past the line that was shown, so the view falls back to the oldest
    // kept line.
    view.feed("\r\n" + numberedLines(40)); // now the shown line is gone: the oldest is shown
    EXPECT_EQ(view.topVisibleLine(), view.emulator().firstLine());
    EXPECT_EQ(view.scrollPosition(), 0.0);
}

TEST(TerminalEmulatorView, AlternateScreenDoesNotScroll)
{
    TerminalEmulatorView view;
    std::vector<bool> switches;
    QObject::connect(&view, &TerminalEmulatorView::alternateScreenChanged,
                     [&](bool active) { switches.push_back(active); });
    view.feed(numberedLines(100));
    view.scrollToPosition(0.2);
    // 1049h switches to the alternate screen. The scroll state then reports that nothing can be
    // scrolled, and line numbers start at 0 on that screen.
    view.feed("\x1b[?1049h");
    EXPECT_TRUE(view.isAlternateScreenActive());
    EXPECT_FALSE(view.canScroll());
    EXPECT_EQ(view.scrollPosition(), 1.0);
    EXPECT_EQ(view.scrollThumb(), 1.0);
    EXPECT_EQ(view.topVisibleLine(), 0);
    view.scrollToPosition(0);
    EXPECT_EQ(view.topVisibleLine(), 0);
    // The normal screen's history is kept while the alternate screen is active.
    EXPECT_TRUE(view.normalScreenText().startsWith(QStringLiteral("line 1\n")));
    view.feed("\x1b[?1049l");
    EXPECT_EQ(switches, (std::vector<bool>{true, false}));
    // Leaving the alternate screen returns to the live bottom, not to the 0.2 position scrolled to
    // before.
    EXPECT_EQ(view.topVisibleLine(), view.emulator().screenTopLine()) << "back at the live bottom";
}

TEST(TerminalEmulatorView, SelectionIsClearedWhenItsTextChanges)
{
    TerminalEmulatorView view;
    view.feed("one\r\ntwo\r\nthree");
    view.selectAll();
    EXPECT_EQ(view.selectedText(), QStringLiteral("one\ntwo\nthree"));
    view.feed("\r\nfour");
    // New text below the selection leaves the selected cells unchanged.
    EXPECT_TRUE(view.hasSelection()) << "output below the selection keeps it";
    // This moves the cursor to row 2, column 1 and overwrites "two", which lies inside the
    // selection, so the selection is dropped.
    view.feed("\x1b[2;1Hxx");
    EXPECT_FALSE(view.hasSelection());
}

TEST(TerminalEmulatorView, MouseSelectsWordsAndLines)
{
    TerminalEmulatorView view;
    view.feed("alpha beta/gamma delta\r\nsecond line");
    const QSize cell = view.cellSize();
    // One pixel inside column 8 of row 0, which falls within "beta/gamma".
    const QPointF onBeta(4 + 8 * cell.width() + 1, 4 + cell.height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, onBeta, onBeta, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, onBeta, onBeta, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, onBeta, onBeta, Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    QApplication::sendEvent(&view, &release);
    // Press, release, double-click, release is the event order Qt produces for a double click. The
    // '/' counts as part of the word.
    QApplication::sendEvent(&view, &doubleClick);
    QApplication::sendEvent(&view, &release);
    EXPECT_EQ(view.selectedText(), QStringLiteral("beta/gamma"));
    // A further press right after the double click counts as a third click.
    QApplication::sendEvent(&view, &press);
    QApplication::sendEvent(&view, &release);
    EXPECT_EQ(view.selectedText(), QStringLiteral("alpha beta/gamma delta")) << "a third click takes the line";

    // The drag runs inside row 1 from the left edge of column 1 to the left edge of column 4.
    // Columns 1–3 of "second line" give "eco", so the column where the drag ends is not included.
    const QPointF from(4 + 1 * cell.width(), 4 + cell.height() * 1.5);
    const QPointF to(4 + 4 * cell.width(), 4 + cell.height() * 1.5);
    QMouseEvent down(QEvent::MouseButtonPress, from, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // A move with LeftButton held is what makes this a drag.
    QMouseEvent drag(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, to, to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &down);
    QApplication::sendEvent(&view, &drag);
    QApplication::sendEvent(&view, &up);
    EXPECT_EQ(view.selectedText(), QStringLiteral("eco"));
}

TEST(TerminalEmulatorView, TerminalKeepsItsKeysFromShortcuts)
{
    TerminalEmulatorView view;
    using Case = std::tuple<int, Qt::KeyboardModifiers, bool>;
    const Qt::KeyboardModifiers controlShift = Qt::ControlModifier | Qt::ShiftModifier;
    for (const auto &[key, modifiers, kept] :
         {Case{Qt::Key_R, Qt::ControlModifier, true}, Case{Qt::Key_C, Qt::ControlModifier, true},
          Case{Qt::Key_F5, Qt::NoModifier, true}, Case{Qt::Key_C, controlShift, true},
          Case{Qt::Key_N, controlShift, false}, Case{Qt::Key_Shift, Qt::ShiftModifier, false}}) {
        QKeyEvent event(QEvent::ShortcutOverride, key, modifiers);
        // The event starts out ignored, so an accepted result can only mean the view claimed the
        // key.
        event.ignore();
        QApplication::sendEvent(&view, &event);
        EXPECT_EQ(event.isAccepted(), kept) << key;
    }
}

TEST(TerminalEmulatorViewWithChild, ExitCodeTitleDirectoryAndSize)
{
    TerminalEmulatorView view;
    view.show();
    std::vector<std::optional<int>> ends;
    QString title;
    std::optional<QString> directory;
    QObject::connect(&view, &TerminalEmulatorView::processExited,
                     [&](std::optional<int> code) { ends.push_back(code); });
    QObject::connect(&view, &TerminalEmulatorView::titleChanged, [&](const QString &text) { title = text; });
    QObject::connect(&view, &TerminalEmulatorView::currentDirectoryChanged,
                     [&](const std::optional<QString> &value) { directory = value; });
    const QSize cell = view.cellSize();
    view.resize(8 + 70 * cell.width(), 8 + 20 * cell.height());
    // The title sequence (OSC 2, ended by BEL) is split over two printf calls, so it may arrive in
    // pieces. OSC 7 is ended by ESC \. "stty size" prints rows then columns. "read x" holds the
    // shell until the test sends Enter, and the exit status is 3.
    ASSERT_TRUE(view.startProcess(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("printf '\\033]2;Mein Ti'; printf 'tel\\007\\033]7;file://h/tmp\\033\\\\'; stty size; read x; "
                        "stty size; exit 3")},
        std::nullopt, QStringLiteral("sh")));
    // A second start must fail while a child is still running.
    EXPECT_FALSE(view.startProcess(QStringLiteral("/bin/true"), {}, std::nullopt, QStringLiteral("true")));
    // Waiting for "20 70" confirms the child saw the 20×70 size set before it started.
    ASSERT_TRUE(waitUntil([&] { return view.normalScreenText().contains(QStringLiteral("20 70")); }));
    EXPECT_EQ(title, QStringLiteral("Mein Titel"));
    EXPECT_EQ(directory, std::optional<QString>(QStringLiteral("file://h/tmp")));
    // The resize comes before the Enter, so the second "stty size" must print 25 90.
    view.resize(8 + 90 * cell.width(), 8 + 25 * cell.height());
    view.send("\r");
    ASSERT_TRUE(waitUntil([&] { return !ends.empty(); }));
    EXPECT_TRUE(view.normalScreenText().contains(QStringLiteral("25 90")));
    EXPECT_EQ(ends, std::vector<std::optional<int>>{3});
}

TEST(TerminalEmulatorViewWithChild, KeysReachTheChildAsBytes)
{
    EchoingChild child;
    // The expected bytes, in order, are: Ctrl+C as 0x03, Alt+a as ESC followed by 'a', and '@'
    // typed with Alt plus GroupSwitch sent without ESC. The Up arrow gives ESC [ A and Return
    // gives CR.
    pressKey(child.view, Qt::Key_C, Qt::ControlModifier);
    pressKey(child.view, Qt::Key_A, Qt::AltModifier, QStringLiteral("a"));
    pressKey(child.view, Qt::Key_At, Qt::AltModifier | Qt::GroupSwitchModifier, QStringLiteral("@"));
    pressKey(child.view, Qt::Key_Up, Qt::NoModifier);
    pressKey(child.view, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // The literal is split after \x1b so that the following 'a' is not read as another hex digit
    // of that escape.
    EXPECT_TRUE(child.waitForReceived(QByteArray("\x03\x1b"
                                                 "a@\x1b[A\r")))
        << child.received().toHex(' ').toStdString();
}

TEST(TerminalEmulatorViewWithChild, BracketedPasteCannotBeEndedByThePastedText)
{
    // 2004h turns on bracketed paste. The clipboard text contains the paste end marker and a
    // newline.
    EchoingChild child(QStringLiteral("printf '\\033[?2004h';"));
    QGuiApplication::clipboard()->setText(QStringLiteral("ls\n\x1b[201~rm"));
    pressKey(child.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The pasted end marker is removed and \n becomes \r, so only the view's own 201~ marker
    // closes the paste.
    EXPECT_TRUE(child.waitForReceived(QByteArray("\x1b[200~ls\rrm\x1b[201~")))
        << child.received().toHex(' ').toStdString();
}

TEST(TerminalEmulatorViewWithChild, FocusAndMouseReportsWhenAskedFor)
{
    // The modes enabled are 1004 (focus reports), 1000 (button reports) and 1006 (SGR encoding).
    EchoingChild child(QStringLiteral("printf '\\033[?1004h\\033[?1000h\\033[?1006h';"));
    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(&child.view, &focusIn);
    const QSize cell = child.view.cellSize();
    // Just inside column 2, row 1. Reports count from 1, so this is reported as column 3, row 2.
    const QPointF point(4 + 2 * cell.width() + 1, 4 + 1 * cell.height() + 1);
    QMouseEvent press(QEvent::MouseButtonPress, point, point, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, point, point, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&child.view, &press);
    QApplication::sendEvent(&child.view, &release);
    // Shift bypasses the reports and selects.
    QMouseEvent shiftPress(QEvent::MouseButtonPress, point, point, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&child.view, &shiftPress);
    QWheelEvent wheel(point, child.view.mapToGlobal(point), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&child.view, &wheel);
    // The expected bytes are focus-in (ESC [ I), the press ending in M, and the release ending in
    // m. The Shift press adds nothing. A wheel step down is reported as button 65.
    EXPECT_TRUE(child.waitForReceived(QByteArray("\x1b[I\x1b[<0;3;2M\x1b[<0;3;2m\x1b[<65;3;2M")))
        << child.received().toHex(' ').toStdString();
}

TEST(TerminalEmulatorViewWithChild, WheelOnTheAlternateScreenSendsArrowKeys)
{
    // The child enters the alternate screen and turns on application cursor keys (1h), so Up is
    // sent as ESC O A.
    EchoingChild child(QStringLiteral("printf '\\033[?1049h\\033[?1h';"));
    const QPointF point(20, 20);
    QWheelEvent wheel(point, child.view.mapToGlobal(point), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&child.view, &wheel);
    // One wheel notch up (an angle delta of 120) becomes three Up keys.
    EXPECT_TRUE(child.waitForReceived(QByteArray("\x1bOA\x1bOA\x1bOA"))) << child.received().toHex(' ').toStdString();
}

TEST(TerminalEmulatorViewWithChild, DestroyingTheViewEndsTheChild)
{
    auto view = std::make_unique<TerminalEmulatorView>();
    // "$$" makes the shell print its own process id between < and >. The sleep keeps the shell
    // alive.
    ASSERT_TRUE(view->startProcess(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), QStringLiteral("echo \"<$$>\"; sleep 300")}, std::nullopt,
                                   QStringLiteral("sh")));
    ASSERT_TRUE(waitUntil([&] { return view->normalScreenText().contains(QLatin1Char('>')); }));
    const QString text = view->normalScreenText();
    const int pid = text.mid(text.indexOf(QLatin1Char('<')) + 1,
                             text.indexOf(QLatin1Char('>')) - text.indexOf(QLatin1Char('<')) - 1)
                        .toInt();
    ASSERT_GT(pid, 0);
    // The child's /proc entry proves it is running before the view is destroyed.
    EXPECT_TRUE(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
    view.reset();
    // The check runs with no wait after the destructor. A child that has ended but not been reaped
    // still has a /proc entry, so the child must be both ended and reaped by the time the
    // destructor returns.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
}

} // namespace
