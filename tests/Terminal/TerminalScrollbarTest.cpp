#include "Korvane/Terminal/TerminalScrollbar.h"

#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"
#include "Korvane/Terminal/TerminalScrollState.h"
#include "support/WaitUntil.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

TEST(TerminalScrollbar, ThumbArithmetic)
{
    struct Row {
        double trackHeight, thumb, position, length, offset;
    };
    const QList<Row> rows = {
        {400, 0.01, 1.0, 28, 372}, // 0.05 x 400 = 20, raised to the minimum
        {400, 0.01, 0.0, 28, 0},     {400, 0.05, 0.5, 28, 186}, {400, 0.5, 0.5, 200, 100},
        {400, 1.0, 1.0, 400, 0},     {400, 1.5, 1.0, 400, 0}, // more than the track is the track
        {20, 1.5, 1.0, 28, 0},                                // a short track still gets a thumb of the minimum length
        {1000, 0.001, 1.0, 50, 950},                          // the smallest fraction, above the minimum length
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.trackHeight << " " << row.thumb << " " << row.position);
        EXPECT_DOUBLE_EQ(TerminalScrollbar::thumbLength(row.trackHeight, row.thumb), row.length);
        EXPECT_DOUBLE_EQ(TerminalScrollbar::thumbOffset(row.trackHeight, row.thumb, row.position), row.offset);
    }
}

TEST(TerminalScrollbar, DragFractionHoldsTheThumbAtItsMiddle)
{
    struct Row {
        double y, fraction;
    };
    // Track 400, thumb 28 long: the travel is 372.
    const QList<Row> rows = {
        {14, 0.0}, {0, 0.0}, {-50, 0.0}, {200, 0.5}, {386, 1.0}, {399, 1.0}, {1000, 1.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.y);
        EXPECT_DOUBLE_EQ(TerminalScrollbar::dragFraction(row.y, 400, 0.01), row.fraction);
    }
    // A thumb as long as the track leaves no travel; the divisor stays 1.
    EXPECT_DOUBLE_EQ(TerminalScrollbar::dragFraction(199, 400, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(TerminalScrollbar::dragFraction(201, 400, 1.0), 1.0);
}

namespace {

QByteArray numberedLines(int count)
{
    QByteArray lines;
    for (int i = 1; i <= count; ++i)
        lines += "line " + QByteArray::number(i) + (i < count ? "\r\n" : "");
    return lines;
}

void mouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A terminal whose scroll state feeds the scrollbar, as a session wires them.
struct ScrolledTerminal {
    ScrolledTerminal()
    {
        QObject::connect(&view, &TerminalEmulatorView::scrollStateChanged, &state, &TerminalScrollState::update);
        view.resize(8 + 40 * view.cellSize().width(), 8 + 10 * view.cellSize().height());
        view.show();
        scrollbar.resize(TerminalScrollbar::trackWidth + 2, 404); // a 400-high track
        scrollbar.show();
    }
    TerminalEmulatorView view;
    TerminalScrollState state;
    TerminalScrollbar scrollbar{&state, &view};
};

} // namespace

TEST(TerminalScrollbar, HiddenAndClickThroughWithoutScrollBack)
{
    ScrolledTerminal t;
    EXPECT_FALSE(t.state.canScroll());
    EXPECT_EQ(t.scrollbar.opacity(), 0.0);
    EXPECT_TRUE(t.scrollbar.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(t.scrollbar.width(), 14);
    EXPECT_DOUBLE_EQ(t.scrollbar.trackHeight(), 400);

    // Even a direct call does nothing while there is nothing to scroll.
    t.view.feed("one\r\ntwo");
    const qint64 top = t.view.topVisibleLine();
    t.scrollbar.scrollToDragLocation(QPointF(6, 0), 400);
    EXPECT_EQ(t.view.topVisibleLine(), top);
}

TEST(TerminalScrollbar, ClicksAndDragsScrollTheTerminalAndTheThumbFollowsItsState)
{
    ScrolledTerminal t;
    t.view.feed(numberedLines(400)); // 390 lines of history: the thumb fraction is 1/40
    ASSERT_TRUE(t.state.canScroll());
    EXPECT_FALSE(t.scrollbar.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(waitUntil([&] { return t.scrollbar.opacity() == 1.0; }, 2000)); // fades in over 0.15 s
    EXPECT_DOUBLE_EQ(t.scrollbar.thumbOffset(400), 372);

    // 14 below the track's top (the widget adds 2 of padding) is the oldest line.
    mouse(&t.scrollbar, QEvent::MouseButtonPress, QPointF(6, 2 + 14), Qt::LeftButton);
    EXPECT_EQ(t.view.topVisibleLine(), t.view.emulator().firstLine());
    EXPECT_DOUBLE_EQ(t.state.position(), 0.0);
    EXPECT_DOUBLE_EQ(t.scrollbar.thumbOffset(400), 0);

    // The middle of the travel; a drag that leaves the track below ends at the live bottom.
    mouse(&t.scrollbar, QEvent::MouseMove, QPointF(6, 2 + 200), Qt::LeftButton);
    EXPECT_EQ(t.view.topVisibleLine(), t.view.emulator().firstLine() + 195);
    mouse(&t.scrollbar, QEvent::MouseMove, QPointF(30, 900), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(t.state.position(), 1.0);
    EXPECT_EQ(t.view.topVisibleLine(), t.view.emulator().screenTopLine());
    // Above the track: the oldest line again.
    mouse(&t.scrollbar, QEvent::MouseMove, QPointF(6, -300), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(t.state.position(), 0.0);
    mouse(&t.scrollbar, QEvent::MouseButtonRelease, QPointF(6, -300), Qt::NoButton);
    // Moving without a button does nothing.
    mouse(&t.scrollbar, QEvent::MouseMove, QPointF(6, 390), Qt::NoButton);
    EXPECT_DOUBLE_EQ(t.state.position(), 0.0);

    // A full-screen program: no scrolling, the scrollbar fades and lets clicks through.
    t.view.feed("\x1b[?1049h");
    EXPECT_FALSE(t.state.canScroll());
    EXPECT_TRUE(t.scrollbar.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(waitUntil([&] { return t.scrollbar.opacity() == 0.0; }, 2000));
}

TEST(TerminalScrollbar, PaintsTrackAndThumb)
{
    ScrolledTerminal t;
    t.view.feed(numberedLines(400));
    ASSERT_TRUE(waitUntil([&] { return t.scrollbar.opacity() == 1.0; }, 2000));
    QImage image(t.scrollbar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    t.scrollbar.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    // The thumb sits at the bottom (position 1): light near the bottom, only the dark track near the top.
    EXPECT_GT(qGray(image.pixel(6, 2 + 372 + 14)), 80);
    EXPECT_LT(qGray(image.pixel(6, 2 + 100)), 10);
    // The 2 of padding on the right stays empty.
    EXPECT_EQ(image.pixel(13, 2 + 372 + 14), QColor(Qt::black).rgb());
}
