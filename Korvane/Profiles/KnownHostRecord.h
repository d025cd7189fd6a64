#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// One trusted key of one host and port in known_hosts.json.
struct KnownHostRecord {
    // The host as the profile names it, trimmed; compared exactly (case-sensitive).
    QString host;
    qint64 port = 22;
    QString keyType;
    QString fingerprint;
    // The OpenSSH line of the preferred key.
    std::optional<QString> knownHostsLine;
    // The OpenSSH lines of every key the server offered, preferred key first.
    std::optional<QStringList> allKnownHostsLines;
    QDateTime acceptedAt;

    // host + ":" + port.
    QString id() const;

    QJsonObject toJson() const;
    // Throws JsonDecodeError for a missing required key or any value of the wrong type.
    static KnownHostRecord fromJson(const QJsonValue &value, const QString &context);

    friend bool operator==(const KnownHostRecord &, const KnownHostRecord &) = default;
};
