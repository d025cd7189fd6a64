// Emulation alone, no painting: how fast the emulator takes a mixed corpus in pseudo-terminal-sized reads.
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "TerminalCorpus.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype corpusSize = 64 * 1024 * 1024;
constexpr qsizetype readSize = 4096;
constexpr int rounds = 5;

double mebibytesPerSecond(const QByteArray &corpus, int columns, int rows)
{
    TerminalEmulator emulator(columns, rows, 10000);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < corpus.size(); at += readSize)
        emulator.feed(QByteArrayView(corpus).sliced(at, std::min(readSize, corpus.size() - at)));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return double(corpus.size()) / (1024.0 * 1024.0) / seconds;
}

} // namespace

int main()
{
    const QByteArray corpus = terminalCorpus(corpusSize);
    std::printf("Emulation throughput, %lld MiB corpus in %lld-byte reads, best and median of %d rounds\n",
                static_cast<long long>(corpusSize >> 20), static_cast<long long>(readSize), rounds);
    for (const auto &[columns, rows] : {std::pair{80, 24}, std::pair{200, 50}}) {
        std::vector<double> results;
        for (int round = 0; round < rounds; ++round)
            results.push_back(mebibytesPerSecond(corpus, columns, rows));
        std::sort(results.begin(), results.end());
        std::printf("  %3d x %-3d  best %6.1f MiB/s   median %6.1f MiB/s\n", columns, rows, results.back(),
                    results[results.size() / 2]);
    }
    return 0;
}
