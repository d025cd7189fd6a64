// `cat` in Korvane's session view: a TerminalSession (its AutoscrollingTerminalView with the session's settings)
// shown at 100 x 30 on a real X server, running a command instead of ssh. Prints the seconds from the start of the
// child to its end.
//   terminal-session-cat-bench [--frames FILE] COMMAND ARGS...
// With --frames it also watches the frames while output streams and writes one line to FILE:
//   "frames LATEST_MS INTERVAL_MS COUNT"
// A frame is due one frame interval after the previous one, or when output arrives if that is later; LATEST_MS is
// how late the latest frame came after it was due. Output is seen where it arrives: each wake-up of the
// pseudo-terminal's read notifier.
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Records when the view paints and when the pseudo-terminal has output for it.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget *view, double intervalMilliseconds)
        : m_view(view)
        , m_interval(intervalMilliseconds)
    {
        m_clock.start();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched == m_view) {
            paint(now());
        } else if (event->type() == QEvent::SockAct) {
            const auto *notifier = qobject_cast<QSocketNotifier *>(watched);
            if (notifier && notifier->type() == QSocketNotifier::Read && ::isatty(int(notifier->socket())))
                output(now());
        }
        return false;
    }

    double latest() const { return m_latest; }
    int frames() const { return m_frames; }
    double interval() const { return m_interval; }

private:
    double now() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    void output(double at)
    {
        if (!m_waiting) {
            m_waiting = true;
            m_firstWaiting = at;
        }
    }
    void paint(double at)
    {
        if (m_waiting && m_lastPaint >= 0) {
            const double due = std::max(m_lastPaint + m_interval, m_firstWaiting);
            m_latest = std::max(m_latest, at - due);
            ++m_frames;
        }
        m_waiting = false;
        m_lastPaint = at;
    }

    QWidget *m_view;
    double m_interval;
    QElapsedTimer m_clock;
    double m_lastPaint = -1;
    bool m_waiting = false;
    double m_firstWaiting = 0;
    double m_latest = 0;
    int m_frames = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QString framesPath;
    int first = 1;
    if (argc > 3 && QByteArray(argv[1]) == "--frames") {
        framesPath = QString::fromLocal8Bit(argv[2]);
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: terminal-session-cat-bench [--frames FILE] COMMAND ARGS...\n");
        return 2;
    }
    QApplication application(argc, argv);
    SSHLaunchConfiguration launch;
    launch.executablePath = QString::fromLocal8Bit(argv[first]);
    for (int i = first + 1; i < argc; ++i)
        launch.arguments << QString::fromLocal8Bit(argv[i]);
    launch.displayCommand = launch.arguments.join(QLatin1Char(' '));
    SSHProfile profile = SSHProfile::make(QStringLiteral("Benchmark"), IsoDate::now());
    TerminalSession session(profile, launch);
    AutoscrollingTerminalView *view = session.terminalView();
    view->resize(100 * view->cellSize().width() + 8, 30 * view->cellSize().height() + 8);
    view->show();
    // The view's own frame interval: the screen's refresh period, 16 ms when the screen gives none.
    const QScreen *screen = view->screen();
    const double refresh = screen ? screen->refreshRate() : 0.0;
    FrameWatch frames(view, refresh > 1 ? std::clamp(int(1000.0 / refresh), 4, 50) : 16);
    application.installEventFilter(&frames);

    QElapsedTimer elapsed;
    QObject::connect(view, &TerminalEmulatorView::processExited, &application, [&](std::optional<int> code) {
        std::printf("%.3f s, %d x %d, exit code %d; %d frames while output streamed, the latest %.1f ms after it "
                    "was due\n",
                    double(elapsed.nsecsElapsed()) / 1e9, view->columns(), view->rows(), code.value_or(-1),
                    frames.frames(), frames.latest());
        if (!framesPath.isEmpty()) {
            QFile file(framesPath);
            char line[64];
            const int length = std::snprintf(line, sizeof line, "frames %.1f %.0f %d\n", frames.latest(),
                                             frames.interval(), frames.frames());
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(line, length);
        }
        QTimer::singleShot(0, &application, &QApplication::quit);
    });
    QTimer::singleShot(200, view, [&] {
        elapsed.start();
        session.startIfNeeded();
    });
    return application.exec();
}
