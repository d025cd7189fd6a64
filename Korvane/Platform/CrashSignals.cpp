#include "Korvane/Platform/CrashSignals.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::array<int, 5> fatalSignals = {SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE};

// Room for the handler, backtrace() and backtrace_symbols_fd() on top of the frame the kernel puts there.
constexpr std::size_t alternateStackSize = 64 * 1024;

constexpr std::string_view stackTraceLine = "\nStack Trace (raw):\n";

// Written before the handlers are installed, only read afterwards.
char headerBuffer[CrashSignals::headerCapacity] = {};
std::size_t headerLength = 0;
char *pathBuffer = nullptr;

// Set on the thread that wrote the exception report, read by whichever thread the signal hits.
std::atomic<bool> reportKept{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler may only use lock-free atomics");

void writeBytes(int fd, const char *bytes, std::size_t length)
{
    // A dying process has no use for a failed write's result.
    DescriptorIO::writeFull(fd, bytes, length);
}

// The calling thread's alternate signal stack, released when the thread ends.
class AlternateStack {
public:
    AlternateStack()
    {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
            return;
        void *memory =
            ::mmap(nullptr, alternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = alternateStackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, alternateStackSize);
            return;
        }
        m_memory = memory;
    }

    ~AlternateStack()
    {
        if (!m_memory)
            return;
        stack_t disabled{};
        disabled.ss_flags = SS_DISABLE;
        ::sigaltstack(&disabled, nullptr);
        ::munmap(m_memory, alternateStackSize);
    }

    AlternateStack(const AlternateStack &) = delete;
    AlternateStack &operator=(const AlternateStack &) = delete;

private:
    void *m_memory = nullptr;
};

} // namespace

namespace CrashSignals {

void prepareSignalSafeBuffers(std::string_view reportPath, std::string_view preamble)
{
    const std::size_t untilNul = std::min(preamble.find('\0'), preamble.size());
    std::memset(headerBuffer, 0, sizeof headerBuffer);
    headerLength = std::min(untilNul, headerCapacity - 1);
    std::memcpy(headerBuffer, preamble.data(), headerLength);

    char *path = new char[reportPath.size() + 1]();
    std::memcpy(path, reportPath.data(), reportPath.size());
    delete[] std::exchange(pathBuffer, path);
}

void install()
{
    // The first backtrace() loads the unwinder, which allocates; in the handler it must not.
    void *frame[1];
    ::backtrace(frame, 1);
    prepareThread();

    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (const int signalNumber : fatalSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

void prepareThread()
{
    thread_local AlternateStack stack;
}

void keepWrittenReport()
{
    reportKept.store(true);
}

void handleSignal(int signalNumber)
{
    if (!reportKept.load() && pathBuffer) {
        // No link is followed: the report goes only to the file Korvane itself names.
        const FileDescriptor report(::open(pathBuffer, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (report.isOpen()) {
            const int fd = report.get();
            writeBytes(fd, headerBuffer, headerLength);
            const std::string_view reason = reasonLine(signalNumber);
            writeBytes(fd, reason.data(), reason.size());
            writeBytes(fd, stackTraceLine.data(), stackTraceLine.size());
            void *frames[maximumFrames];
            const int count = ::backtrace(frames, maximumFrames);
            if (count > 0)
                ::backtrace_symbols_fd(frames, count, fd);
        }
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

std::string_view reasonLine(int signalNumber)
{
    switch (signalNumber) {
    case SIGILL:
        return "\nGrund: SIGILL (Ungültige Anweisung)\n";
    case SIGABRT:
        return "\nGrund: SIGABRT (Programmabbruch)\n";
    case SIGFPE:
        return "\nGrund: SIGFPE (Gleitkommaausnahme)\n";
    case SIGBUS:
        return "\nGrund: SIGBUS (Bus-Fehler)\n";
    case SIGSEGV:
        return "\nGrund: SIGSEGV (Speicherzugriffsfehler)\n";
    default:
        return "\nGrund: Signal\n";
    }
}

} // namespace CrashSignals
