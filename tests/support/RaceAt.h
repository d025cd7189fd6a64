#pragma once

// Installs a hook at the engine's race points (LocalRaceHook) for one test and removes it at the end, whatever
// happens.
#include "Korvane/SFTP/Engine/LocalRaceHook.h"

#include <utility>

struct RaceAt {
    explicit RaceAt(LocalRaceHook::Hook hook) { LocalRaceHook::install(std::move(hook)); }
    ~RaceAt() { LocalRaceHook::install({}); }
    RaceAt(const RaceAt &) = delete;
    RaceAt &operator=(const RaceAt &) = delete;
};
