// Emulation alone, no painting: how fast the emulator takes a mixed corpus in pseudo-terminal-sized reads, beside
// libvterm's own work on the same reads, so that the emulator's overhead over its parser shows:
//   libvterm parser   the escape-sequence and UTF-8 parser with callbacks that do nothing;
//   libvterm state    the parser and libvterm's state layer (cursor, pen, modes) without callbacks, no cells;
//   emulation         TerminalEmulator: the state layer driving Korvane's cell grid and history.
//   terminal-throughput-bench [--mebibytes N] [--rounds N] [--only parser|state|emulation] [--size COLUMNSxROWS]
//                             [--corpus mixed|text]
// The options make a short run for a profiler (valgrind --tool=callgrind, perf): one kind of work, one size. The
// mixed corpus (the default) has colours and escapes; `text` is the text file of the end-to-end `cat` benchmark as
// the terminal receives it (each "\n" as "\r\n").
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "TerminalCorpus.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <vterm.h>

namespace {

constexpr qsizetype readSize = 4096;

double mebibytesPerSecond(const QByteArray &corpus, const std::function<void(QByteArrayView)> &feed)
{
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < corpus.size(); at += readSize)
        feed(QByteArrayView(corpus).sliced(at, std::min(readSize, corpus.size() - at)));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return double(corpus.size()) / (1024.0 * 1024.0) / seconds;
}

double emulation(const QByteArray &corpus, int columns, int rows)
{
    TerminalEmulator emulator(columns, rows, 10000);
    return mebibytesPerSecond(corpus, [&](QByteArrayView chunk) { emulator.feed(chunk); });
}

// libvterm hands a text callback the rest of the read and goes on after what it took: the printable run up to the
// next control character, as its state layer takes it.
int ignoreText(const char *bytes, size_t length, void *)
{
    size_t taken = 0;
    while (taken < length && static_cast<unsigned char>(bytes[taken]) >= 0x20 && bytes[taken] != 0x7f)
        ++taken;
    return int(taken);
}
int ignoreControl(unsigned char, void *)
{
    return 1;
}
int ignoreEscape(const char *, size_t, void *)
{
    return 1;
}
int ignoreCsi(const char *, const long[], int, const char *, char, void *)
{
    return 1;
}

double libvterm(const QByteArray &corpus, int columns, int rows, bool withState)
{
    VTerm *vterm = vterm_new(rows, columns);
    vterm_set_utf8(vterm, 1);
    static const VTermParserCallbacks parserCallbacks = {ignoreText,   ignoreControl, ignoreEscape, ignoreCsi,
                                                         ignoreEscape, ignoreEscape,  nullptr};
    if (withState) {
        VTermState *state = vterm_obtain_state(vterm);
        vterm_state_set_bold_highbright(state, 0);
        vterm_state_reset(state, 1);
    } else {
        vterm_parser_set_callbacks(vterm, &parserCallbacks, nullptr);
    }
    const double result = mebibytesPerSecond(
        corpus, [&](QByteArrayView chunk) { vterm_input_write(vterm, chunk.data(), size_t(chunk.size())); });
    vterm_free(vterm);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qsizetype corpusSize = 64 * 1024 * 1024;
    int rounds = 5;
    std::string only;
    bool textCorpus = false;
    std::vector<std::pair<int, int>> sizes = {{80, 24}, {200, 50}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--mebibytes") {
            corpusSize = qsizetype(std::max(1, std::atoi(value))) * 1024 * 1024;
        } else if (option == "--rounds") {
            rounds = std::max(1, std::atoi(value));
        } else if (option == "--only") {
            only = value;
        } else if (option == "--corpus" && (std::string(value) == "mixed" || std::string(value) == "text")) {
            textCorpus = std::string(value) == "text";
        } else if (int columns = 0, rows = 0; option == "--size" && std::sscanf(value, "%dx%d", &columns, &rows) == 2) {
            sizes = {{columns, rows}};
        } else {
            std::fprintf(stderr, "usage: terminal-throughput-bench [--mebibytes N] [--rounds N] "
                                 "[--only parser|state|emulation] [--size COLUMNSxROWS] [--corpus mixed|text]\n");
            return 2;
        }
    }
    const auto runs = [&only](const char *kind) { return only.empty() || only == kind; };
    QByteArray corpus = terminalCorpus(corpusSize, !textCorpus);
    if (textCorpus)
        corpus.replace("\n", "\r\n");
    std::printf("Emulation throughput, %lld MiB %s corpus in %lld-byte reads, best and median of %d rounds\n",
                static_cast<long long>(corpusSize >> 20), textCorpus ? "text" : "mixed",
                static_cast<long long>(readSize), rounds);
    for (const auto &[columns, rows] : sizes) {
        // Rounds of the three alternate, so that a change of the machine's load touches all of them alike.
        std::vector<double> parser, state, emulated;
        for (int round = 0; round < rounds; ++round) {
            parser.push_back(runs("parser") ? libvterm(corpus, columns, rows, false) : 0.0);
            state.push_back(runs("state") ? libvterm(corpus, columns, rows, true) : 0.0);
            emulated.push_back(runs("emulation") ? emulation(corpus, columns, rows) : 0.0);
        }
        for (std::vector<double> *results : {&parser, &state, &emulated})
            std::sort(results->begin(), results->end());
        const auto best = [](const std::vector<double> &r) { return r.back(); };
        const auto median = [](const std::vector<double> &r) { return r[r.size() / 2]; };
        if (runs("parser"))
            std::printf("  %3d x %-3d  libvterm parser  best %6.1f MiB/s   median %6.1f MiB/s\n", columns, rows,
                        best(parser), median(parser));
        if (runs("state"))
            std::printf("  %3d x %-3d  libvterm state   best %6.1f MiB/s   median %6.1f MiB/s\n", columns, rows,
                        best(state), median(state));
        if (only.empty())
            std::printf("  %3d x %-3d  emulation        best %6.1f MiB/s   median %6.1f MiB/s   "
                        "(median %.0f %% of libvterm state, %.0f %% of its parser)\n",
                        columns, rows, best(emulated), median(emulated), 100.0 * median(emulated) / median(state),
                        100.0 * median(emulated) / median(parser));
        else if (runs("emulation"))
            std::printf("  %3d x %-3d  emulation        best %6.1f MiB/s   median %6.1f MiB/s\n", columns, rows,
                        best(emulated), median(emulated));
    }
    return 0;
}
