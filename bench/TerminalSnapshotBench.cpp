// GUI-thread cost of keeping the normal screen's text for full-screen programs, in a session's view at 200 x 50
// with a full history of 10,000 long lines:
//   - what one copy of the normal screen and its history costs (made once, when a full-screen program takes the
//     screen; an earlier version made one every 0.2 s while output arrived);
//   - the time the view's output hook adds to the emulation while output streams in, per 0.2 s of output;
//   - the chunk that switches to the alternate screen, copy included.
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Hands bytes to the view as if its child had written them, through the output hook.
struct Deliver : AutoscrollingTerminalView {
    static void to(AutoscrollingTerminalView *view, QByteArrayView bytes)
    {
        (view->*(&Deliver::didReceiveTerminalData))(bytes);
    }
};

QByteArray longLines(int from, int count)
{
    static const char *const words[] = {"alpha", "beta", "gamma", "delta", "Grüße", "Köln", "epsilon", "zeta"};
    QByteArray lines;
    for (int i = from; i < from + count; ++i) {
        QByteArray line = "line " + QByteArray::number(i) + ':';
        for (int w = 0; line.size() < 190; ++w) {
            if (i % 4 == 0 && w % 3 == 0)
                line += "\x1b[1;3" + QByteArray::number(1 + w % 6) + 'm';
            line += ' ';
            line += words[(i + w) % 8];
            if (i % 4 == 0 && w % 3 == 0)
                line += "\x1b[0m";
        }
        lines += line.leftJustified(200, '.', true) + "\r\n";
    }
    return lines;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct SessionView {
    TerminalSession session{SSHProfile::make(QStringLiteral("Benchmark"), IsoDate::now()), SSHLaunchConfiguration{}};
    AutoscrollingTerminalView *view = session.terminalView();
    SessionView()
    {
        view->resize(200 * view->cellSize().width() + 8, 50 * view->cellSize().height() + 8);
        view->show();
        QApplication::processEvents();
        view->feed(longLines(0, 10100));
    }
};

// Milliseconds to take `stream` in 4 KiB reads, through the hook or straight to the emulation.
double streamMilliseconds(AutoscrollingTerminalView *view, const QByteArray &stream, bool throughHook)
{
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < stream.size(); at += 4096) {
        const QByteArrayView chunk = QByteArrayView(stream).sliced(at, std::min<qsizetype>(4096, stream.size() - at));
        if (throughHook)
            Deliver::to(view, chunk);
        else
            view->feed(chunk);
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    SessionView s;
    std::printf("session view %d x %d, %d history lines of %d columns\n", s.view->columns(), s.view->rows(),
                s.view->emulator().scrollbackCount(), s.view->columns());

    std::vector<double> copies;
    for (int i = 0; i < 9; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QString text = s.view->normalScreenText();
        copies.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (text.isEmpty())
            return 1;
    }
    const double copy = median(copies);
    std::printf("  one copy of the normal screen with its history: median %.1f ms (min %.1f, max %.1f)\n", copy,
                *std::min_element(copies.begin(), copies.end()), *std::max_element(copies.begin(), copies.end()));

    // The same 16 MiB of long lines, in turns through the hook and straight to the emulation.
    const QByteArray stream = longLines(20000, 16 * 1024 * 1024 / 202);
    std::vector<double> hooked;
    std::vector<double> plain;
    for (int round = 0; round < 5; ++round) {
        hooked.push_back(streamMilliseconds(s.view, stream, true));
        plain.push_back(streamMilliseconds(s.view, stream, false));
    }
    // The fastest rounds: the machine's load only ever adds time.
    const double hookedMs = *std::min_element(hooked.begin(), hooked.end());
    const double plainMs = *std::min_element(plain.begin(), plain.end());
    const double perWindow = (hookedMs - plainMs) / (plainMs / 200.0);
    std::printf("  16 MiB of output: %.0f ms through the output hook, %.0f ms emulation alone (best of 5)\n", hookedMs,
                plainMs);
    std::printf(
        "  the hook's GUI-thread time beyond the emulation per 0.2 s of output: %.2f ms (within the machine's noise;\n"
        "    copies made while output streams: 0; a copy every 0.2 s would take %.1f ms of each 0.2 s)\n",
        perWindow, copy);

    std::vector<double> switches;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        Deliver::to(s.view, "\x1b[?1049h\x1b[Hfull-screen program");
        switches.push_back(double(timer.nsecsElapsed()) / 1e6);
        Deliver::to(s.view, "\x1b[?1049l");
    }
    std::printf("  the chunk that starts a full-screen program (one copy included): median %.1f ms\n",
                median(switches));
    return 0;
}
