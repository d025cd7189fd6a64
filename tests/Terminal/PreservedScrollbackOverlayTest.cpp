/*
 * Checks that the preserved-scrollback overlay follows AltBufferPresentation's flag. It appears
 * and disappears with isShowingPreservedView, shows a placeholder when there is no text, and
 * scrolls to the end on every opening. It also checks that a plain Escape closes it. For the
 * Escape tests the overlay lies over a TerminalEmulatorView running cat in the same grid cell, so
 * any key the overlay does not take reaches the tty and comes back as echo.
 */
#include "Korvane/Terminal/PreservedScrollbackOverlay.h"

#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"
#include "Korvane/Terminal/AltBufferPresentation.h"
#include "support/ToolTipText.h"
#include "support/WaitUntil.h"

#include <QGridLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The overlay over a terminal that runs `cat`, so that a key that reaches the terminal shows up as the tty's echo.
struct OverlayOverTerminal {
    // The overlay shares cell 0,0 with the terminal and is added after it, so it covers the
    // terminal. The focus starts on the terminal, so the tests show that Escape is handled even
    // while the overlay itself has no focus.
    OverlayOverTerminal()
    {
        auto *layout = new QGridLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(terminal, 0, 0);
        layout->addWidget(overlay, 0, 0);
        window.resize(640, 300);
        window.show();
        EXPECT_TRUE(terminal->startProcess(QStringLiteral("/bin/cat"), {}, std::nullopt, QStringLiteral("cat")));
        terminal->setFocus();
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terminal; }, 2000));
    }
    // Ends cat before the window, which owns both widgets through the layout, deletes them.
    ~OverlayOverTerminal() { terminal->terminateProcess(); }

    // Declaration order matters: presentation is initialized before the overlay's initializer
    // takes its address.
    QWidget window;
    AltBufferPresentation presentation;
    TerminalEmulatorView *terminal = new TerminalEmulatorView;
    PreservedScrollbackOverlay *overlay = new PreservedScrollbackOverlay(&presentation);
};

QString numberedText(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("history line %1").arg(i);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST(PreservedScrollbackOverlay, VisibleExactlyWhileAskedAndCloseIsIdempotent)
{
    QWidget page;
    AltBufferPresentation presentation;
    PreservedScrollbackOverlay overlay(&presentation, &page);
    page.resize(500, 300);
    overlay.resize(500, 300);
    page.show();
    EXPECT_FALSE(overlay.isVisible());

    presentation.setShowingPreservedView(true); // the flag without any text
    EXPECT_TRUE(overlay.isVisible());
    // With the flag on and no text, the view shows a fixed placeholder instead of staying empty.
    EXPECT_EQ(overlay.historyView()->toPlainText(), QStringLiteral("(kein gespeicherter Verlauf)"));
    EXPECT_TRUE(overlay.historyView()->isReadOnly());
    EXPECT_TRUE(overlay.historyView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(overlay.closeButton()->text(), QStringLiteral("Zurueck zur Live-Ansicht"));
    EXPECT_EQ(toolTipText(overlay.closeButton()->toolTip()), QStringLiteral("ESC schliesst die Verlaufsansicht."));
    EXPECT_EQ(overlay.closeButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // Top-right corner, 10 from both edges.
    EXPECT_EQ(overlay.closeButton()->geometry().right(), overlay.width() - 1 - 10);
    EXPECT_EQ(overlay.closeButton()->geometry().top(), 10);

    // The click closes the view and emits once; a second closePreservedView, with the view already
    // closed, emits nothing more.
    QSignalSpy changes(&presentation, &AltBufferPresentation::isShowingPreservedViewChanged);
    QTest::mouseClick(overlay.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(presentation.isShowingPreservedView());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(changes.size(), 1);
    overlay.closePreservedView();
    EXPECT_EQ(changes.size(), 1);
}

TEST(PreservedScrollbackOverlay, EachOpeningShowsTheEndOfALongHistory)
{
    QWidget page;
    AltBufferPresentation presentation;
    PreservedScrollbackOverlay overlay(&presentation, &page);
    overlay.resize(500, 300);
    page.show();
    presentation.setPreservedText(numberedText(500));
    presentation.showPreservedIfAvailable();
    QScrollBar *bar = overlay.historyView()->verticalScrollBar();
    // Scrolling to the end happens only after layout, so the test waits; maximum() > 0 proves that
    // 500 lines overflow the 300-pixel overlay.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 2000));
    EXPECT_TRUE(overlay.historyView()->toPlainText().endsWith(QStringLiteral("history line 500")));

    bar->setValue(0); // the user reads further up
    overlay.closePreservedView();
    // Reopening must jump back to the end instead of keeping the position at 0 that the user left.
    presentation.showPreservedIfAvailable();
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }, 2000));
}

TEST(PreservedScrollbackOverlay, EscapeClosesItFirstAndThenReachesTheTerminal)
{
    OverlayOverTerminal t;
    t.presentation.setPreservedText(QStringLiteral("earlier output"));
    t.presentation.showPreservedIfAvailable();
    ASSERT_TRUE(t.overlay->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), t.terminal);

    // Escape with a modifier is not the overlay's.
    QTest::keyClick(t.terminal, Qt::Key_Escape, Qt::ShiftModifier);
    // A Shift+Escape leaves the view open and passes on to the terminal; it is one of the two
    // echoes counted below.
    EXPECT_TRUE(t.presentation.isShowingPreservedView());

    // A plain Escape sent to the terminal widget closes the overlay and is consumed there.
    QTest::keyClick(t.terminal, Qt::Key_Escape);
    EXPECT_FALSE(t.presentation.isShowingPreservedView());
    EXPECT_FALSE(t.overlay->isVisible());

    // The tty echoes a received Escape as ^[; a marker typed after the second Escape proves the first never
    // arrived.
    QTest::keyClick(t.terminal, Qt::Key_Escape);
    QTest::keyClicks(t.terminal, QStringLiteral("z"));
    // The echo arrives asynchronously; once "z" shows, every earlier echo is on the screen too.
    ASSERT_TRUE(waitUntil([&] { return t.terminal->normalScreenText().contains(QLatin1Char('z')); }, 5000));
    const QString screen = t.terminal->normalScreenText();
    // Three Escapes were sent; two echoes mean the one that closed the overlay never reached cat.
    EXPECT_EQ(screen.count(QStringLiteral("^[")), 2) << screen.toStdString(); // the Shift+Escape and this one
}

TEST(PreservedScrollbackOverlay, EscapeClosesItWhileTheHistoryHasTheFocus)
{
    OverlayOverTerminal t;
    t.presentation.setPreservedText(QStringLiteral("earlier output"));
    t.presentation.showPreservedIfAvailable();
    // Moves the focus into the read-only history view to show that Escape closes the overlay from
    // there as well.
    t.overlay->historyView()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == t.overlay->historyView(); }, 2000));
    QTest::keyClick(t.overlay->historyView(), Qt::Key_Escape);
    EXPECT_FALSE(t.presentation.isShowingPreservedView());
}
