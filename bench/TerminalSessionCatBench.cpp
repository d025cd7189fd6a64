// `cat` in Korvane's session view: a TerminalSession (its AutoscrollingTerminalView with the session's settings)
// shown at 100 x 30 on a real X server, running a command instead of ssh. Prints the seconds from the start of the
// child to its end.
//   terminal-session-cat-bench COMMAND ARGS...
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: terminal-session-cat-bench COMMAND ARGS...\n");
        return 2;
    }
    QApplication application(argc, argv);
    SSHLaunchConfiguration launch;
    launch.executablePath = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i)
        launch.arguments << QString::fromLocal8Bit(argv[i]);
    launch.displayCommand = launch.arguments.join(QLatin1Char(' '));
    SSHProfile profile = SSHProfile::make(QStringLiteral("Benchmark"), IsoDate::now());
    TerminalSession session(profile, launch);
    AutoscrollingTerminalView *view = session.terminalView();
    view->resize(100 * view->cellSize().width() + 8, 30 * view->cellSize().height() + 8);
    view->show();

    QElapsedTimer elapsed;
    QObject::connect(view, &TerminalEmulatorView::processExited, &application, [&](std::optional<int> code) {
        std::printf("%.3f s, %d x %d, exit code %d\n", double(elapsed.nsecsElapsed()) / 1e9, view->columns(),
                    view->rows(), code.value_or(-1));
        QTimer::singleShot(0, &application, &QApplication::quit);
    });
    QTimer::singleShot(200, view, [&] {
        elapsed.start();
        session.startIfNeeded();
    });
    return application.exec();
}
