// Where Korvane's window lands as a window manager frames it: the program started as a user starts it, on a private
// X server with openbox, the window's frame read from the server.
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

inline void PrintTo(const QRect &value, std::ostream *os)
{
    *os << "QRect(" << value.x() << ", " << value.y() << ", " << value.width() << ", " << value.height() << ')';
}

namespace {

const QSize minimum(1080, 680);

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The numbers after "NAME(TYPE) = " in xprop's answer.
QList<int> cardinals(const QString &xpropAnswer)
{
    QList<int> numbers;
    const qsizetype equals = xpropAnswer.indexOf(QLatin1String(" = "));
    if (equals < 0)
        return numbers;
    for (const QString &part : xpropAnswer.mid(equals + 3).split(QLatin1Char(','))) {
        bool ok = false;
        const int number = part.trimmed().toInt(&ok);
        if (!ok)
            return {};
        numbers << number;
    }
    return numbers;
}

// The screen's area for windows as the window manager tells it.
QRect workArea()
{
    const QList<int> area =
        cardinals(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}));
    return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
}

// The monitors of the desktop as the X server has them, the primary first, each as far as `area` reaches onto it.
QList<QRect> screens(const QRect &area)
{
    // " 0: *monitor0 1440/381x900/238+0+0  screen": flags ("*" the primary), name, width/millimetres x height/
    // millimetres + left + top.
    static const QRegularExpression monitor(
        QStringLiteral(R"(^\s*\d+:\s+([+*]*)\S+\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))"),
        QRegularExpression::MultilineOption);
    QList<QRect> found;
    for (const QRegularExpressionMatch &match :
         monitor.globalMatch(run(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")}))) {
        const QRect screen = QRect(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(2).toInt(),
                                   match.captured(3).toInt())
                                 .intersected(area);
        if (match.captured(1).contains(QLatin1Char('*')))
            found.prepend(screen);
        else
            found.append(screen);
    }
    return found;
}

bool withinOne(const QList<QRect> &screens, const QRect &rect)
{
    return std::any_of(screens.begin(), screens.end(), [&](const QRect &screen) { return screen.contains(rect); });
}

// A shown main window as the X server has it: the window's own area and the frame the window manager put around it.
struct FramedWindow {
    QString id;
    QRect client;
    QMargins frame;

    QRect outer() const { return client.marginsAdded(frame); }
};

std::optional<FramedWindow> framedWindow()
{
    const QString found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                          QStringLiteral("--name"), QStringLiteral("^Korvane$")});
    const QString id = found.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (id.isEmpty())
        return std::nullopt;
    // Left, right, top, bottom; set by the window manager once it framed the window.
    const QList<int> extents =
        cardinals(run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")}));
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    const auto field = [&](const char *name) {
        static const QString number = QStringLiteral(":\\s+(-?\\d+)");
        const QRegularExpressionMatch match =
            QRegularExpression(QRegularExpression::escape(QLatin1String(name)) + number).match(info);
        return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
    };
    const auto x = field("Absolute upper-left X");
    const auto y = field("Absolute upper-left Y");
    const auto width = field("Width");
    const auto height = field("Height");
    if (extents.size() != 4 || !x || !y || !width || !height)
        return std::nullopt;
    return FramedWindow{id, QRect(*x, *y, *width, *height), QMargins(extents[0], extents[2], extents[1], extents[3])};
}

std::string describe(const QRect &rect)
{
    return QStringLiteral("%1x%2%3%4%5%6")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x() < 0 ? QString() : QStringLiteral("+"))
        .arg(rect.x())
        .arg(rect.y() < 0 ? QString() : QStringLiteral("+"))
        .arg(rect.y())
        .toStdString();
}

// Korvane started with a home of its own, and, when given, the window's placement as an earlier run left it.
class StartedKorvane {
public:
    explicit StartedKorvane(const std::optional<QByteArray> &windowFile)
    {
        for (const char *folder : {"data/Korvane", "cache", "config", "runtime"})
            QDir(m_home.path()).mkpath(QString::fromLatin1(folder));
        ::chmod(QFile::encodeName(m_home.filePath(QStringLiteral("runtime"))).constData(), 0700);
        if (windowFile) {
            QFile file(m_home.filePath(QStringLiteral("data/Korvane/window.json")));
            if (file.open(QIODevice::WriteOnly))
                file.write(*windowFile);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        environment.remove(QStringLiteral("KORVANE_DATA_DIR"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(KORVANE_BINARY), {});
    }

    ~StartedKorvane()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // Quits Korvane as a user does, with Ctrl+Q in its window, and gives the placement it stored then; none when it
    // did not end or stored none. The key reaches the program after everything the X server sent the window before
    // it, its first Expose too: what is stored is where Korvane placed the window once it knew the frame.
    std::optional<QRect> quitByKeyboard(const FramedWindow &window)
    {
        // The key goes to the window that has the focus: Korvane's, once the window manager gave it.
        waitUntil(
            [&] {
                if (run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed() == window.id)
                    return true;
                QThread::msleep(100);
                return false;
            },
            10000);
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")});
        if (!m_process.waitForFinished(30000))
            return std::nullopt;
        QFile file(m_home.filePath(QStringLiteral("data/Korvane/window.json")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
        const auto number = [&](const char *key) { return stored.value(QLatin1String(key)).toInt(); };
        return QRect(number("x"), number("y"), number("width"), number("height"));
    }

    // The window once the window manager has framed it and shown it; none when it does not come.
    std::optional<FramedWindow> waitForWindow()
    {
        std::optional<FramedWindow> window;
        waitUntil(
            [&] {
                window = framedWindow();
                if (window || m_process.state() == QProcess::NotRunning)
                    return true;
                // Each look starts programs: a few per second are enough.
                QThread::msleep(100);
                return false;
            },
            60000);
        return window;
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

// The window, once its frame lies within one of `screens`, or as it last stood when that does not come to pass.
std::optional<FramedWindow> waitUntilFramedWithin(StartedKorvane &korvane, const QList<QRect> &screens)
{
    std::optional<FramedWindow> window = korvane.waitForWindow();
    if (!window)
        return window;
    // Korvane moves a frame that does not fit once the window manager told it the frame's size.
    waitUntil(
        [&] {
            if (const std::optional<FramedWindow> now = framedWindow())
                window = now;
            if (withinOne(screens, window->outer()))
                return true;
            QThread::msleep(100);
            return false;
        },
        10000);
    return window;
}

} // namespace

TEST(WindowFrame, AtTheFirstStartTheFrameLiesOnTheScreenWithRoomAroundIt)
{
    const QRect desktop = workArea();
    ASSERT_TRUE(desktop.isValid()) << "the window manager named no work area";
    const QList<QRect> screens = ::screens(desktop);
    ASSERT_FALSE(screens.isEmpty()) << "xrandr named no monitor";
    // The primary's.
    const QRect area = screens.first();
    StartedKorvane korvane(std::nullopt);
    const std::optional<FramedWindow> window = waitUntilFramedWithin(korvane, {area});
    ASSERT_TRUE(window) << "no framed window titled Korvane appeared";
    const QRect outer = window->outer();
    SCOPED_TRACE("frame " + describe(outer) + " on " + describe(area));
    EXPECT_TRUE(area.contains(outer));
    // Smaller than the screen, so that it shows as a window of its own, centred across.
    EXPECT_GT(outer.left(), area.left());
    EXPECT_GT(outer.top(), area.top());
    EXPECT_LT(outer.right(), area.right());
    EXPECT_LT(outer.bottom(), area.bottom());
    EXPECT_LE(std::abs((outer.left() - area.left()) - (area.right() - outer.right())), 1);
    EXPECT_GE(window->client.width(), minimum.width());
    EXPECT_GE(window->client.height(), minimum.height());
}

TEST(WindowFrame, AStoredPlacementComesBackAsItWasLeftWhereItFitsAndOntoTheScreenWhereItDoesNot)
{
    const QRect area = workArea();
    ASSERT_TRUE(area.isValid()) << "the window manager named no work area";
    const QList<QRect> screens = ::screens(area);
    ASSERT_FALSE(screens.isEmpty()) << "xrandr named no monitor";
    struct Case {
        const char *what;
        QRect stored;
        // Where the window comes back, when it comes back as it was left.
        std::optional<QRect> same;
        // The monitors side by side that the case needs; on a desktop with fewer it is left out.
        qsizetype screens = 1;
    };
    const QList<Case> cases = {
        {"left on the screen", QRect(100, 80, 1100, 700), QRect(100, 80, 1100, 700)},
        {"as large as the screen, the title bar above it", QRect(0, 0, 1440, 900), std::nullopt},
        {"partly beyond the top left corner", QRect(-300, -200, 1200, 800), std::nullopt},
        {"on a screen that is gone", QRect(3000, 2000, 1200, 800), std::nullopt},
        {"across two screens", QRect(1000, 60, 1200, 700), QRect(1000, 60, 1200, 700), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (screens.size() < c.screens)
            continue;
        if (c.screens > 1) {
            ASSERT_EQ(std::count_if(screens.begin(), screens.end(),
                                    [&](const QRect &screen) { return screen.intersects(c.stored); }),
                      c.screens)
                << "the case lies across other screens on this desktop";
        }
        const QByteArray file = QStringLiteral(R"({"x": %1, "y": %2, "width": %3, "height": %4, "maximized": false})")
                                    .arg(c.stored.x())
                                    .arg(c.stored.y())
                                    .arg(c.stored.width())
                                    .arg(c.stored.height())
                                    .toUtf8();
        StartedKorvane korvane(file);
        // A frame that stays is never within one screen when it lies across several: nothing to wait for.
        const std::optional<FramedWindow> window =
            c.same ? korvane.waitForWindow() : waitUntilFramedWithin(korvane, screens);
        ASSERT_TRUE(window) << "no framed window titled Korvane appeared";
        SCOPED_TRACE("frame " + describe(window->outer()) + " on " + describe(area));
        const std::optional<QRect> left = korvane.quitByKeyboard(*window);
        ASSERT_TRUE(left) << "Korvane did not end on Ctrl+Q and store where it left the window";
        if (c.same) {
            EXPECT_EQ(window->client, *c.same);
            EXPECT_EQ(*left, *c.same) << "moved after it showed";
        } else {
            EXPECT_TRUE(withinOne(screens, window->outer()));
            EXPECT_GE(window->client.width(), minimum.width());
            EXPECT_GE(window->client.height(), minimum.height());
            EXPECT_EQ(*left, window->client);
        }
    }
}
