#pragma once

#include "Korvane/Profiles/HostKeyCandidate.h"
#include "Korvane/Profiles/HostKeyPromptReason.h"

#include <QStringList>
#include <QUuid>

// The question put to the user about a new or changed host key. Accepting it stores `candidate` and
// `allKnownHostsLines` as they were scanned, without scanning again.
struct HostKeyPrompt {
    QUuid id = QUuid::createUuid();
    HostKeyCandidate candidate;
    QStringList allKnownHostsLines;
    HostKeyPromptReason reason;

    // The German question. It carries outside text (host, key type, fingerprint): show it as plain text.
    QString message() const;

    friend bool operator==(const HostKeyPrompt &, const HostKeyPrompt &) = default;
};
