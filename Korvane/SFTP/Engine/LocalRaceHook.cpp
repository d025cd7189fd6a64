/*
 * Holds the single installed test hook in a shared_ptr that is read and replaced with atomic
 * operations, so reach() calls the hook through its own reference even while install() swaps it.
 * An empty function is stored as null and skipped.
 */
#include "Korvane/SFTP/Engine/LocalRaceHook.h"

#include <atomic>
#include <memory>

namespace {

std::shared_ptr<const LocalRaceHook::Hook> &installed()
{
    static std::shared_ptr<const LocalRaceHook::Hook> hook;
    return hook;
}

} // namespace

namespace LocalRaceHook {

void install(Hook hook)
{
    std::atomic_store(&installed(), hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr);
}

void reach(Point point, const QString &path)
{
    if (const std::shared_ptr<const Hook> hook = std::atomic_load(&installed()))
        (*hook)(point, path);
}

} // namespace LocalRaceHook
