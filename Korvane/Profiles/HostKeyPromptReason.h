#pragma once

#include <QString>

// Why the user is asked about a host key: it is new, or it differs from the stored fingerprint.
struct HostKeyPromptReason {
    enum class Kind { unknown, changed };

    Kind kind = Kind::unknown;
    // The stored fingerprint; empty for `unknown`.
    QString expected;

    static HostKeyPromptReason unknown() { return {Kind::unknown, QString()}; }
    static HostKeyPromptReason changed(const QString &expected) { return {Kind::changed, expected}; }

    friend bool operator==(const HostKeyPromptReason &, const HostKeyPromptReason &) = default;
};
