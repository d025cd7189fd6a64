// Resident size of a terminal view holding 10,000 lines of 200-column history, shown on a real X server.
#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"
#include "Korvane/Terminal/TerminalSessionLook.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

namespace {

double residentMebibytes()
{
    // Linux's per-process status file has a line like "VmRSS:  123456 kB"; the number in kB
    // divided by 1024 gives MiB, and 0 is returned when the file or the line is missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void settle()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Runs the event loop for 300 ms so that showing, layout and painting have finished before the
    // size is read.
    while (elapsed.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    auto view = std::make_unique<TerminalEmulatorView>();
    TerminalSessionLook::applyTo(*view);
    view->resize(200 * view->cellSize().width() + 8, 50 * view->cellSize().height() + 8);
    view->show();
    settle();
    const double empty = residentMebibytes();

    // Full 200-column lines, every fourth with colours.
    static const char *const words[] = {"alpha", "beta", "gamma", "delta", "Grüße", "Köln", "epsilon", "zeta"};
    QByteArray line;
    // Feeds 10,000 lines more than the view's rows, so that once the screen is full 10,000 lines
    // have scrolled past it into the history.
    for (int i = 0; i < 10000 + view->rows(); ++i) {
        line = "line " + QByteArray::number(i) + ':';
        for (int w = 0; line.size() < 190; ++w) {
            // Every fourth line colours every third word bold with SGR 31 to 36 (1 + w % 6 gives 1
            // to 6) and resets after it.
            if (i % 4 == 0 && w % 3 == 0)
                line += "\x1b[1;3" + QByteArray::number(1 + w % 6) + 'm';
            line += ' ';
            line += words[(i + w) % 8];
            if (i % 4 == 0 && w % 3 == 0)
                line += "\x1b[0m";
        }
        // Pads with dots or cuts to exactly 200 bytes; the count includes escapes and both bytes
        // of each ü and ö, so coloured lines show fewer than 200 columns.
        view->feed(line.leftJustified(200, '.', true) + "\r\n");
    }
    settle();
    const double full = residentMebibytes();
    std::printf("terminal view %d x %d, %d history lines of %d columns\n", view->columns(), view->rows(),
                view->emulator().scrollbackCount(), view->columns());
    std::printf("  resident size: %.1f MiB (%.1f MiB with an empty view; the history itself %.1f MiB)\n", full, empty,
                double(view->emulator().scrollback().memoryUsed()) / (1024.0 * 1024.0));
    return 0;
}
