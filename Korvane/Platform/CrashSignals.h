#pragma once

#include <cstddef>
#include <string_view>

// The part of crash capture that runs inside a fatal signal: SIGABRT, SIGSEGV, SIGILL, SIGBUS and SIGFPE write a
// report with the preamble prepared at start-up, the signal's reason line and the raw frames, then end the
// process with the same signal. The process is already damaged when the handler runs, so the handler only calls
// open, write, backtrace, backtrace_symbols_fd, close, signal and raise, on memory prepared beforehand.
//
// Plain C++ without Qt, so that programs built without sanitizers (which take these signals themselves) can
// compile it on its own.
namespace CrashSignals {

inline constexpr std::size_t headerCapacity = 4096;
inline constexpr int maximumFrames = 64;

// Copies the report preamble (up to its first NUL, at most headerCapacity - 1 bytes) and the report file's path
// into the storage the handler reads. Call before install().
void prepareSignalSafeBuffers(std::string_view reportPath, std::string_view preamble);

// Installs the handler for the five signals, on an alternate stack; earlier handlers are replaced, not chained.
// Prepares the calling thread with prepareThread().
void install();

// Gives the calling thread an alternate signal stack, so that even its stack overflow leaves a report: every
// thread Korvane starts calls this first (the stack is released when the thread ends). A thread that already has
// one, from this call or from elsewhere, keeps it.
void prepareThread();

// Called once a complete report was written by other means (the uncaught-exception report): a fatal signal that
// follows while the process ends, such as the abort() after it, then keeps that report instead of replacing it.
void keepWrittenReport();

// The handler itself; ends by raising `signalNumber` again with the default action.
void handleSignal(int signalNumber);

// The handler's reason line for a signal: a line feed, "Grund: …" and a line feed.
std::string_view reasonLine(int signalNumber);

} // namespace CrashSignals
