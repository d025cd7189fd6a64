#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

// One local port-forward of a profile.
struct TunnelRule {
    QUuid id = QUuid::createUuid();
    QString name;
    qint64 localPort = 0;
    QString targetHost;
    qint64 targetPort = 0;
    bool isEnabled = false;

    // "localhost:<local> -> <host>:<target>", nothing trimmed.
    QString endpointDescription() const;

    QJsonObject toJson() const;
    // Throws JsonDecodeError; every member is required.
    static TunnelRule fromJson(const QJsonValue &value, const QString &context = QStringLiteral("tunnelRule"));

    friend bool operator==(const TunnelRule &, const TunnelRule &) = default;
};
