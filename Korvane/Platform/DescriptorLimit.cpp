#include "Korvane/Platform/DescriptorLimit.h"

#include <atomic>
#include <mutex>
#include <pthread.h>

namespace {

// Written once, before `raised` is set; read in children, where only the raised flag decides.
rlimit originalLimit{};
std::atomic<bool> raised{false};

} // namespace

namespace DescriptorLimit {

std::optional<Raised> raiseToHardLimit()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (raised.load())
        return std::nullopt;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return std::nullopt;
    originalLimit = limit;
    static const bool handlerInstalled = ::pthread_atfork(nullptr, nullptr, &restoreInChild) == 0;
    // Without the handler a child of fork() would keep the raised limit: then the limit stays as it is.
    if (!handlerInstalled)
        return std::nullopt;
    raised.store(true);
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        raised.store(false);
        return std::nullopt;
    }
    return Raised{originalLimit.rlim_cur, limit.rlim_cur};
}

void restoreInChild() noexcept
{
    if (raised.load())
        ::setrlimit(RLIMIT_NOFILE, &originalLimit);
}

} // namespace DescriptorLimit
