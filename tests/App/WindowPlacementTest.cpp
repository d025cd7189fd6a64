// Where the main window opens, and its placement stored beside the profiles.
#include "Korvane/App/WindowPlacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const QSize minimum(1080, 680);

} // namespace

TEST(WindowPlacement, TheWindowOpensAtASizeThatSuitsTheScreenOrWhereTheUserLeftIt)
{
    struct Case {
        const char *what;
        std::optional<WindowPlacement> stored;
        QList<QRect> screens;
        QRect opening;
    };
    const QRect fullHD(0, 0, 1920, 1050);
    const QRect laptop(0, 0, 1366, 740);
    const QRect tiny(0, 0, 800, 600);
    const QRect right(1920, 0, 2560, 1400);
    const QList<Case> cases = {
        {"a large screen: the preferred size, centred", std::nullopt, {fullHD}, QRect(240, 75, 1440, 900)},
        {"a screen smaller than the preferred size: the screen", std::nullopt, {laptop}, QRect(0, 0, 1366, 740)},
        {"a screen smaller than the minimum: the minimum, from its corner",
         std::nullopt,
         {tiny},
         QRect(0, 0, 1080, 680)},
        {"no screen known", std::nullopt, {}, QRect(0, 0, 1440, 900)},
        {"the stored place comes back",
         WindowPlacement{QRect(100, 50, 1200, 800), false},
         {fullHD},
         QRect(100, 50, 1200, 800)},
        {"on the second screen",
         WindowPlacement{QRect(2000, 100, 1600, 1000), true},
         {fullHD, right},
         QRect(2000, 100, 1600, 1000)},
        {"a stored size below the minimum grows to it",
         WindowPlacement{QRect(10, 10, 300, 200), false},
         {fullHD},
         QRect(10, 10, 1080, 680)},
        {"a stored size beyond its screen shrinks to it",
         WindowPlacement{QRect(0, 0, 4000, 3000), false},
         {fullHD},
         QRect(0, 0, 1920, 1050)},
        {"a screen that is gone: the default place",
         WindowPlacement{QRect(2000, 100, 1600, 1000), false},
         {fullHD},
         QRect(240, 75, 1440, 900)},
        {"a title bar above every screen",
         WindowPlacement{QRect(100, -500, 1200, 800), false},
         {fullHD},
         QRect(240, 75, 1440, 900)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowPlacement::openingGeometry(c.stored, c.screens, minimum), c.opening);
    }
}

TEST(WindowPlacement, StoredBesideTheProfilesThroughTheAtomicWriter)
{
    QTemporaryDir root;
    qputenv("KORVANE_DATA_DIR", QFile::encodeName(root.filePath(QStringLiteral("Korvane"))));
    const QString path = WindowPlacement::defaultPath();
    EXPECT_EQ(path, root.filePath(QStringLiteral("Korvane/window.json")));
    EXPECT_FALSE(WindowPlacement::load(path).has_value());

    const WindowPlacement placement{QRect(-20, 30, 1500, 950), true};
    placement.save(path);
    EXPECT_EQ(WindowPlacement::load(path), std::optional<WindowPlacement>(placement));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Nothing but the file is left in the folder: the writer's temporary file took its place.
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("Korvane"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("window.json")});

    // A file that is not understood is no placement, and loses nothing else.
    for (const QByteArray &bad :
         {QByteArray("kaputt"), QByteArray("[]"), QByteArray("{\"x\":1,\"y\":2,\"width\":0,\"height\":5}"),
          QByteArray("{\"x\":\"1\",\"y\":2,\"width\":800,\"height\":600}"),
          QByteArray("{\"x\":1.5,\"y\":2,\"width\":800,\"height\":600}")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bad);
        file.close();
        EXPECT_FALSE(WindowPlacement::load(path).has_value()) << bad.toStdString();
    }
    qunsetenv("KORVANE_DATA_DIR");
}
