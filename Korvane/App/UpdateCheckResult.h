#pragma once

#include <QString>
#include <QUrl>

// The outcome of one update check.
struct UpdateCheckResult {
    enum class Kind {
        // No feed is built in: Korvane comes from the system's package manager.
        noFeed,
        // `version` is the running version; the feed announced nothing newer.
        upToDate,
        // `version` and `pageURL` are the feed's newer version and its https download page.
        available,
        // `failureReason` says why, in German.
        failed,
    };

    Kind kind = Kind::noFeed;
    QString version;
    QUrl pageURL;
    QString failureReason;

    static UpdateCheckResult noFeed() { return {}; }
    static UpdateCheckResult upToDate(const QString &version) { return {Kind::upToDate, version, {}, {}}; }
    static UpdateCheckResult available(const QString &version, const QUrl &pageURL)
    {
        return {Kind::available, version, pageURL, {}};
    }
    static UpdateCheckResult failed(const QString &reason) { return {Kind::failed, {}, {}, reason}; }
};
