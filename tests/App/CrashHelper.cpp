// A program that crashes on purpose, in the way its first argument names, after installing the crash reporter as
// Korvane does. Built without sanitizers: they would take the fatal signals for themselves.
#include "Korvane/App/CrashReporter.h"
#include "Korvane/Platform/CrashSignals.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// Both volatile: the compiler turns 1 / x into comparisons, without a division that could trap.
volatile int numerator = 7;
volatile int zero = 0;
volatile bool keepGoing = true;

// Deep enough for any stack; the volatile buffer keeps every frame from being optimised away.
int recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (!keepGoing)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

// Like every thread Korvane starts.
template<typename Work> void onKorvaneThread(Work work)
{
    std::thread thread([work] {
        CrashSignals::prepareThread();
        work();
    });
    thread.join();
}

[[noreturn]] void busError()
{
    char path[] = "/tmp/korvane-crash-helper-XXXXXX";
    const int fd = ::mkstemp(path);
    ::unlink(path);
    // A mapping past the end of an empty file.
    auto *bytes = static_cast<volatile char *>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    bytes[0] = 1;
    std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: korvane-crash-helper MODE\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    CrashReporter::install();

    if (mode == "exception")
        throw std::runtime_error("Verbindung + Schlüssel & Wert = 42");
    if (mode == "exception-without-text")
        throw 42;
    if (mode == "exception-on-thread")
        onKorvaneThread([] { throw std::length_error("zu lang"); });
    if (mode == "terminate")
        std::terminate();
    if (mode == "null") {
        volatile int *nothing = nullptr;
        *nothing = 1;
    }
    if (mode == "abort")
        std::abort();
    if (mode == "stack-overflow")
        return recurse(0);
    if (mode == "stack-overflow-on-thread")
        onKorvaneThread([] { recurse(0); });
    if (mode == "divide-by-zero")
        return numerator / zero;
    if (mode == "illegal-instruction")
        __builtin_trap();
    if (mode == "bus-error")
        busError();
    if (mode == "long-preamble") {
        const std::string preamble(CrashSignals::headerCapacity + 100, 'x');
        CrashSignals::prepareSignalSafeBuffers(QFile::encodeName(CrashReporter::crashReportURL()).toStdString(),
                                               preamble);
        std::abort();
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
