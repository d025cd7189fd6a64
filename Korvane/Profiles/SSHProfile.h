#pragma once

#include "Korvane/Profiles/AuthenticationMethod.h"
#include "Korvane/Profiles/TunnelRule.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// One saved connection. Secrets are never part of it: they live in the keyring under the profile's id.
struct SSHProfile {
    QUuid id = QUuid::createUuid();
    QString name;
    QString host;
    qint64 port = 22;
    QString username;
    AuthenticationMethod authenticationMethod = AuthenticationMethod::password;
    QString privateKeyPath;
    QString sftpStartDirectory;
    QString postLoginCommand;
    QList<TunnelRule> tunnelRules;
    QDateTime createdAt;
    QDateTime updatedAt;
    bool forwardSSHAgent = false;
    QStringList remoteBookmarks;
    std::optional<QDateTime> lastConnectedAt;
    qint64 connectionCount = 0;
    bool colorizePrompt = false;

    // A fresh profile with the defaults of a new one, created and updated at `now`.
    static SSHProfile make(const QString &name, const QDateTime &now);

    // The single test that a profile can be used for a connection.
    bool isValid() const;
    // "user@host:port", "host:port" without a user, "Kein Host" without a host.
    QString connectionSummary() const;
    // A copy with a new identity, " Kopie" names and disabled rule copies.
    SSHProfile duplicated(const QDateTime &now) const;

    QJsonObject toJson() const;
    // Throws JsonDecodeError when a required member is missing or malformed.
    static SSHProfile fromJson(const QJsonValue &value, const QString &context = QStringLiteral("profile"));

    friend bool operator==(const SSHProfile &, const SSHProfile &) = default;
};
