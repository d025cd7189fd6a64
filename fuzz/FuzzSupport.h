#pragma once

#include "Korvane/Platform/LogSink.h"

#include <cstdio>
#include <cstdlib>

// Helpers of the fuzz targets.
namespace FuzzSupport {

// Log records of rejected input are expected by the thousand: they go nowhere instead of into the journal.
inline void silenceLog()
{
    static const bool installed = [] {
        LogSink::install([](const LogRecord &) {});
        return true;
    }();
    (void)installed;
}

// A broken invariant ends the run like a sanitizer report, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char *what)
{
    if (!condition)
        fail(what);
}

} // namespace FuzzSupport
