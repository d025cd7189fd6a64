#pragma once

#include <QString>

// The store's answer for a scanned key: trusted, unknown (no record for the host and port) or changed.
struct KnownHostStatus {
    enum class Kind { trusted, unknown, changed };

    Kind kind = Kind::unknown;
    // The stored fingerprint; only for `changed`.
    QString expected;

    static KnownHostStatus trusted() { return {Kind::trusted, QString()}; }
    static KnownHostStatus unknown() { return {Kind::unknown, QString()}; }
    static KnownHostStatus changed(const QString &expected) { return {Kind::changed, expected}; }

    friend bool operator==(const KnownHostStatus &, const KnownHostStatus &) = default;
};
