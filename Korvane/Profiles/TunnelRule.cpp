/*
 * Converts one port-forward rule to JSON and back, and formats it for display. toJson writes
 * exactly the keys that fromJson requires.
 */
#include "Korvane/Profiles/TunnelRule.h"

#include "Korvane/Profiles/JsonObjectReader.h"

QString TunnelRule::endpointDescription() const
{
    // Example: local port 8080, target host "db", target port 5432 gives "localhost:8080 ->
    // db:5432".
    return QStringLiteral("localhost:") + QString::number(localPort) + QStringLiteral(" -> ") + targetHost +
           QLatin1Char(':') + QString::number(targetPort);
}

QJsonObject TunnelRule::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), JsonValues::uuidText(id)}, {QStringLiteral("name"), name},
        {QStringLiteral("localPort"), localPort},         {QStringLiteral("targetHost"), targetHost},
        {QStringLiteral("targetPort"), targetPort},       {QStringLiteral("isEnabled"), isEnabled},
    };
}

TunnelRule TunnelRule::fromJson(const QJsonValue &value, const QString &context)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(value, context);
    TunnelRule rule;
    rule.id = reader.requireUuid(QStringLiteral("id"));
    rule.name = reader.requireString(QStringLiteral("name"));
    // The ports are read as plain integers; nothing here checks their range.
    rule.localPort = reader.requireInteger(QStringLiteral("localPort"));
    rule.targetHost = reader.requireString(QStringLiteral("targetHost"));
    rule.targetPort = reader.requireInteger(QStringLiteral("targetPort"));
    rule.isEnabled = reader.requireBool(QStringLiteral("isEnabled"));
    return rule;
}
