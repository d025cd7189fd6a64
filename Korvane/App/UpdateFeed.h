#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <compare>
#include <variant>

// What an update feed announces: the newest version and the https page it can be downloaded from. The feed is a
// JSON object {"version": "1.2.0", "url": "https://…"}; Korvane never downloads anything itself.
struct UpdateFeed {
    QString version;
    QUrl pageURL;

    // The feed, or the German reason why the text is not one.
    static std::variant<UpdateFeed, QString> parse(const QByteArray &json);

    // Dotted decimal numbers only ("2", "0.10.1"): anything else could not be compared as numbers.
    static bool isValidVersion(const QString &version);
    // Part by part as numbers of any length, so "0.10" is newer than "0.9"; missing parts count as 0, so "1.2"
    // and "1.2.0" are the same version. Both must be valid versions.
    static std::strong_ordering compareVersions(const QString &left, const QString &right);
};
