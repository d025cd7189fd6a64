/*
 * Converts one trusted host-key record to and from a JSON object and builds its host:port key.
 * Serialisation leaves out the two optional OpenSSH-line fields when they are empty optionals.
 * Decoding maps a missing or null key back to an empty optional, so a record survives a round
 * trip. Required keys and any value of the wrong type fail through JsonDecodeError, which names
 * the reader's path.
 */
#include "Korvane/Profiles/KnownHostRecord.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonObjectReader.h"

#include <QJsonArray>

namespace {

// A missing key or null is "no value"; any other type than the expected one fails the whole file.
std::optional<QString> stringIfPresent(const JsonObjectReader &reader, const QString &key)
{
    const QJsonValue value = reader.object().value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw JsonDecodeError(reader.path(key) + QStringLiteral(": expected a string"));
    return value.toString();
}

// Works like stringIfPresent, but every element must be a string: one number anywhere in the array
// fails the whole value, not just that element. An empty array gives an empty list, not nullopt.
std::optional<QStringList> stringListIfPresent(const JsonObjectReader &reader, const QString &key)
{
    const QJsonValue value = reader.object().value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray())
        throw JsonDecodeError(reader.path(key) + QStringLiteral(": expected an array of strings"));
    QStringList list;
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString())
            throw JsonDecodeError(reader.path(key) + QStringLiteral(": expected an array of strings"));
        list.append(element.toString());
    }
    return list;
}

} // namespace

QString KnownHostRecord::id() const
{
    // For host "example.org" and port 2222 this gives "example.org:2222". The host is used exactly
    // as stored, so two ids are equal only when case and spelling match.
    return host + QLatin1Char(':') + QString::number(port);
}

QJsonObject KnownHostRecord::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("host"), host);
    object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("keyType"), keyType);
    object.insert(QStringLiteral("fingerprint"), fingerprint);
    if (knownHostsLine)
        object.insert(QStringLiteral("knownHostsLine"), *knownHostsLine);
    if (allKnownHostsLines)
        object.insert(QStringLiteral("allKnownHostsLines"), QJsonArray::fromStringList(*allKnownHostsLines));
    object.insert(QStringLiteral("acceptedAt"), IsoDate::format(acceptedAt));
    return object;
}

KnownHostRecord KnownHostRecord::fromJson(const QJsonValue &value, const QString &context)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(value, context);
    KnownHostRecord record;
    record.host = reader.requireString(QStringLiteral("host"));
    // The port is read as any integer; no 1-65535 range is checked here.
    record.port = reader.requireInteger(QStringLiteral("port"));
    record.keyType = reader.requireString(QStringLiteral("keyType"));
    record.fingerprint = reader.requireString(QStringLiteral("fingerprint"));
    record.knownHostsLine = stringIfPresent(reader, QStringLiteral("knownHostsLine"));
    record.allKnownHostsLines = stringListIfPresent(reader, QStringLiteral("allKnownHostsLines"));
    record.acceptedAt = reader.requireDate(QStringLiteral("acceptedAt"));
    return record;
}
