#pragma once

#include "Korvane/Profiles/HostKeyCandidate.h"

#include <QStringList>

// What one scan found: the best-ranked key and the known-hosts lines of every key, best first.
struct HostKeyScanResult {
    HostKeyCandidate primary;
    QStringList allLines;

    friend bool operator==(const HostKeyScanResult &, const HostKeyScanResult &) = default;
};
