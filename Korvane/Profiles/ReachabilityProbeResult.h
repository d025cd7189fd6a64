#pragma once

#include <QString>
#include <QStringList>

// The outcome of a scan-only probe (the profile editor's connection test).
struct ReachabilityProbeResult {
    enum class Kind { success, failure };

    Kind kind = Kind::failure;
    // success: the preferred key's fingerprint and the key type of every line, best first ("?" for a line with
    // fewer than two fields).
    QString fingerprint;
    QStringList keyTypes;
    // failure: the German text of the error.
    QString message;

    static ReachabilityProbeResult success(const QString &fingerprint, const QStringList &keyTypes)
    {
        return {Kind::success, fingerprint, keyTypes, QString()};
    }
    static ReachabilityProbeResult failure(const QString &message) { return {Kind::failure, {}, {}, message}; }

    friend bool operator==(const ReachabilityProbeResult &, const ReachabilityProbeResult &) = default;
};
