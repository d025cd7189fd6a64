// Where the main window opens, and its placement stored beside the profiles.
#include "Korvane/App/WindowPlacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Lets gtest print a QRect that fails a comparison as its x, y, width and height, so a wrong case
// shows its numbers instead of raw bytes.
inline void PrintTo(const QRect &value, std::ostream *os)
{
    *os << "QRect(" << value.x() << ", " << value.y() << ", " << value.width() << ", " << value.height() << ')';
}

namespace {

// The smallest client size the window may take; every openingGeometry and fitted call in this
// document passes it.
const QSize minimum(1080, 680);

} // namespace

// Each row gives what is stored, the screens and the frame, and the client rectangle expected. The
// first screen in the list is the primary: with {right, fullHD} the window centres on right.
// Frame-rect centring: the fullHD row has a frame of 1442 by 925, giving x = (1920 − 1442) / 2 + 1
// = 240 and y = (1050 − 925) / 2 + 20 = 82, with the half pixel dropped.
TEST(WindowPlacement, TheWindowOpensWithItsFrameOnTheScreenAtASizeThatSuitsItOrWhereTheUserLeftIt)
{
    // One row of the table: `stored` is nullopt when nothing was saved, `screens` may be empty,
    // and `opening` is the client rectangle without the frame.
    struct Case {
        const char *what;
        std::optional<WindowPlacement> stored;
        QList<QRect> screens;
        QRect opening;
        // The frame as a window manager draws it: a title bar of 20 pixels, a border of 1 and a bottom edge of 5.
        QMargins frame = QMargins(1, 20, 1, 5);
    };
    // fullHD is larger than the preferred 1440 by 900 even with the frame, so that size is used
    // whole.
    const QRect fullHD(0, 0, 1920, 1050);
    // wide equals the preferred size, so the frame would not fit: 9/10 of 1440 by 900 is a 1296 by
    // 810 frame, a 1294 by 785 client, at 72 + 1 and 45 + 20.
    const QRect wide(0, 0, 1440, 900);
    // laptop yields a 1152 by 720 frame, a 1150 by 695 client, at (1280 − 1152) / 2 + 1 = 65 and
    // (800 − 720) / 2 + 20 = 60.
    const QRect laptop(0, 0, 1280, 800);
    // tiny is below the 1080 by 680 minimum in both directions, so the window cannot fit on it.
    const QRect tiny(0, 0, 800, 600);
    // right lies beside fullHD, so a rectangle with x at 1920 or more is on it and not on fullHD.
    const QRect right(1920, 0, 2560, 1400);
    const QRect tall(0, 0, 1920, 1200);
    // lowerRight's bottom edge lines up with tall's bottom edge (400 + 800 = 1200), so x 1920 to
    // 3200 above y 400 belongs to no screen.
    const QRect lowerRight(1920, 400, 1280, 800);
    // Builds a stored placement whose second field is false; the "on the second screen" row sets
    // it true.
    const auto stored = [](QRect geometry) { return WindowPlacement{geometry, false}; };
    const QList<Case> cases = {
        {"a large screen: the preferred size, centred", std::nullopt, {fullHD}, QRect(240, 82, 1440, 900)},
        // The frame fills nine tenths of the screen: the screen shows around it that this is a window.
        {"a screen of the preferred size: room around the frame", std::nullopt, {wide}, QRect(73, 65, 1294, 785)},
        {"a smaller screen: room around the frame", std::nullopt, {laptop}, QRect(65, 60, 1150, 695)},
        {"a screen smaller than the minimum: the minimum, the frame from its corner",
         std::nullopt,
         {tiny},
         QRect(1, 20, 1080, 680)},
        {"centred on the primary screen", std::nullopt, {right, fullHD}, QRect(2480, 257, 1440, 900)},
        {"no screen known", std::nullopt, {}, QRect(1, 20, 1440, 900)},
        {"the stored place comes back", stored(QRect(100, 50, 1200, 800)), {fullHD}, QRect(100, 50, 1200, 800)},
        {"on the second screen",
         WindowPlacement{QRect(2000, 100, 1600, 1000), true},
         {fullHD, right},
         QRect(2000, 100, 1600, 1000)},
        {"a window flush with the top, its frame not known yet",
         stored(QRect(0, 0, 1440, 900)),
         {wide},
         QRect(0, 0, 1440, 900),
         QMargins()},
        {"a stored size below the minimum grows to it",
         stored(QRect(10, 30, 300, 200)),
         {fullHD},
         QRect(10, 30, 1080, 680)},
        {"a window that filled the screen: its frame comes onto it",
         stored(QRect(0, 0, 1440, 900)),
         {wide},
         QRect(1, 20, 1438, 875)},
        {"a stored size beyond its screen shrinks to it",
         stored(QRect(0, 0, 4000, 3000)),
         {fullHD},
         QRect(1, 20, 1918, 1025)},
        {"a title bar above every screen: moved down the least",
         stored(QRect(100, -500, 1200, 800)),
         {fullHD},
         QRect(100, 20, 1200, 800)},
        {"the title bar just above the screen, the rest on it: moved down the least",
         stored(QRect(100, -15, 1200, 800)),
         {fullHD},
         QRect(100, 20, 1200, 800)},
        {"half the title bar above the screen: it can still be dragged, as left",
         stored(QRect(100, 10, 1200, 800)),
         {fullHD},
         QRect(100, 10, 1200, 800)},
        {"partly beyond the screen's edge, mostly on it: as left",
         stored(QRect(1000, 100, 1200, 800)),
         {fullHD},
         QRect(1000, 100, 1200, 800)},
        {"most of the frame beyond the screen's corner: moved onto it the least",
         stored(QRect(1200, 600, 1200, 800)),
         {fullHD},
         QRect(719, 245, 1200, 800)},
        {"across two screens: as left",
         stored(QRect(1500, 100, 1200, 800)),
         {fullHD, right},
         QRect(1500, 100, 1200, 800)},
        {"across two screens, the title bar above them: onto the one that holds most of it",
         stored(QRect(1500, -300, 1200, 800)),
         {fullHD, right},
         QRect(1921, 20, 1200, 800)},
        // The lower screen's bottom edge lines up with the taller one's: above it lies a corner of no screen.
        {"across screens of different heights, partly in the corner of none: as left",
         stored(QRect(1500, 300, 1200, 800)),
         {tall, lowerRight},
         QRect(1500, 300, 1200, 800)},
        {"the title bar in the corner of no screen above the lower one: moved down onto it",
         stored(QRect(2000, 100, 1100, 700)),
         {tall, lowerRight},
         QRect(2000, 420, 1100, 700)},
        {"no more than a sliver of the title bar on a screen: moved onto the one that holds most of it",
         stored(QRect(1880, 100, 1100, 700)),
         {tall, lowerRight},
         QRect(1921, 420, 1100, 700)},
        {"a screen that is gone: the size kept, centred on the primary",
         stored(QRect(2000, 100, 1600, 1000)),
         {fullHD},
         QRect(160, 32, 1600, 1000)},
        {"a screen smaller than the minimum: the frame from its corner",
         stored(QRect(300, 300, 1080, 680)),
         {tiny},
         QRect(1, 20, 1080, 680)},
    };
    // SCOPED_TRACE puts the row's description into any failure message, so a failing row can be
    // found in the table.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both calls take the same `minimum` and frame as the row, so the opening is judged
        // against the frame the row describes.
        const QRect opening = WindowPlacement::openingGeometry(c.stored, c.screens, minimum, c.frame);
        EXPECT_EQ(opening, c.opening);
        // Where it opens needs no further fitting.
        EXPECT_EQ(WindowPlacement::fitted(opening, c.frame, c.screens, minimum), opening);
    }
}

// The real frame is known only after the window is shown, so an opening computed with assumedFrame
// has to survive fitted() for whatever frame turns up.
TEST(WindowPlacement, OnAScreenSmallerThanTheMinimumTheRealFrameStartsAtItsCorner)
{
    // The first window opens for an assumed frame; the window manager's real one may be another.
    const QRect tiny(0, 0, 800, 600);
    // On tiny with nothing stored, the minimum size is the only choice.
    const QRect opening =
        WindowPlacement::openingGeometry(std::nullopt, {tiny}, minimum, WindowPlacement::assumedFrame);
    // Includes an empty frame and one with a taller title bar and wider borders than assumedFrame.
    for (const QMargins &frame : {QMargins(), QMargins(1, 20, 1, 5), QMargins(4, 30, 4, 4)}) {
        SCOPED_TRACE(frame.top());
        const QRect fitted = WindowPlacement::fitted(opening, frame, {tiny}, minimum);
        // The size stays at the minimum even though it exceeds the 800 by 600 screen.
        EXPECT_EQ(fitted.size(), minimum);
        // Whatever the frame, fitted moves the client so the frame's top-left corner is the
        // screen's (0, 0), keeping the title bar reachable.
        EXPECT_EQ(fitted.marginsAdded(frame).topLeft(), tiny.topLeft());
    }
}

// Points the data folder at a temporary directory, so the real user's window.json is never read or
// overwritten.
TEST(WindowPlacement, StoredBesideTheProfilesThroughTheAtomicWriter)
{
    QTemporaryDir root;
    // defaultPath is resolved from this variable, as the next check shows: window.json inside it.
    qputenv("KORVANE_DATA_DIR", QFile::encodeName(root.filePath(QStringLiteral("Korvane"))));
    const QString path = WindowPlacement::defaultPath();
    EXPECT_EQ(path, root.filePath(QStringLiteral("Korvane/window.json")));
    // A file that does not exist yet loads as no placement, not as an error.
    EXPECT_FALSE(WindowPlacement::load(path).has_value());

    // A negative x is stored as given, not clamped; fitting happens only when the window opens.
    const WindowPlacement placement{QRect(-20, 30, 1500, 950), true};
    placement.save(path);
    EXPECT_EQ(WindowPlacement::load(path), std::optional<WindowPlacement>(placement));
    struct stat status {};
    // Reads the file's permission bits through POSIX stat, since QFile does not report them as an
    // octal mode.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Only the owner may read or write the file (0600); group and others get nothing.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Nothing but the file is left in the folder: the writer's temporary file took its place.
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("Korvane"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("window.json")});

    // A file that is not understood is no placement, and loses nothing else.
    for (const QByteArray &bad :
         {QByteArray("kaputt"), QByteArray("[]"), QByteArray("{\"x\":1,\"y\":2,\"width\":0,\"height\":5}"),
          QByteArray("{\"x\":\"1\",\"y\":2,\"width\":800,\"height\":600}"),
          QByteArray("{\"x\":1.5,\"y\":2,\"width\":800,\"height\":600}")}) {
        // Overwrites window.json directly, bypassing save(), to put unreadable contents where
        // load() looks.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad);
        file.close();
        // Plain text, a JSON array, a width of 0, an x given as a string and an x of 1.5 are all
        // refused as a whole; load() returns nothing instead of a partial placement.
        EXPECT_FALSE(WindowPlacement::load(path).has_value()) << bad.toStdString();
    }
    // Removes the variable so that later tests in the same process resolve their paths again
    // without this folder.
    qunsetenv("KORVANE_DATA_DIR");
}
