// End to end: the time for `cat` of a text file to finish inside the terminal view, on a real X server.
//   terminal-cat-bench --write FILE MEBIBYTES    writes the benchmark text file
//   terminal-cat-bench FILE                      shows a 100 x 30 view, runs `cat FILE` in it and prints the seconds
//                                                from starting the child to its end (all output emulated by then)
#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"
#include "Korvane/Terminal/TerminalSessionLook.h"
#include "TerminalCorpus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--write") {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(terminalCorpus(qsizetype(QByteArray(argv[3]).toInt()) * 1024 * 1024, false));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: terminal-cat-bench --write FILE MEBIBYTES | terminal-cat-bench FILE\n");
        return 2;
    }
    QApplication application(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[1]);
    TerminalEmulatorView view;
    TerminalSessionLook::applyTo(view);
    view.resize(100 * view.cellSize().width() + 8, 30 * view.cellSize().height() + 8);
    view.show();

    QElapsedTimer elapsed;
    QObject::connect(&view, &TerminalEmulatorView::processExited, &application, [&](std::optional<int> code) {
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        const double mebibytes = double(QFile(path).size()) / (1024.0 * 1024.0);
        std::printf("%.3f s (%.1f MiB/s), exit code %d\n", seconds, mebibytes / seconds, code.value_or(-1));
        application.quit();
    });
    QTimer::singleShot(200, &view, [&] {
        elapsed.start();
        view.startProcess(QStringLiteral("/bin/cat"), {path}, std::nullopt, QStringLiteral("cat"));
    });
    return application.exec();
}
