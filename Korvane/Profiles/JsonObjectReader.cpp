/*
 * Typed access to one JSON object for the stores; each failure is a JsonDecodeError that names the
 * dotted key path. The require… readers go through requireValue, which rejects a missing key or a
 * null before any type check. The lenient… readers look the key up directly and turn anything
 * unexpected into no value, and dateIfPresent combines the two. The JsonValues helpers hold the
 * strict rules for single values.
 */
#include "Korvane/Profiles/JsonObjectReader.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/JsonDecodeError.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace JsonValues {

std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Qt keeps integers exactly when the text had no fraction; fall back to the double for "22.0".
    const QVariant variant = value.toVariant();
    // An integer that Qt kept as Int or LongLong is taken exactly, which avoids the rounding a
    // double brings above 2^53.
    if (variant.typeId() == QMetaType::LongLong || variant.typeId() == QMetaType::Int)
        return variant.toLongLong();
    const double number = value.toDouble();
    // Rejects fractions, infinities and NaN, and keeps the cast inside qint64: -2^63 fits but 2^63
    // does not, hence ">=". For example, 22.0 gives 22, and 22.5 gives nothing.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2233720368547758e18 ||
        number >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QUuid> uuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The pattern demands the bare hyphenated form, so braced texts, which QUuid::fromString would
    // also accept, are refused.
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace JsonValues

JsonObjectReader::JsonObjectReader(QJsonObject object, QString context)
    : m_object(std::move(object))
    , m_context(std::move(context))
{}

JsonObjectReader JsonObjectReader::fromValue(const QJsonValue &value, const QString &context)
{
    if (!value.isObject())
        throw JsonDecodeError(QStringLiteral("%1: expected an object").arg(context));
    return JsonObjectReader(value.toObject(), context);
}

QString JsonObjectReader::path(const QString &key) const
{
    // An empty context gives the bare key; otherwise the context "profile" and the key "port" give
    // "profile.port".
    return m_context.isEmpty() ? key : m_context + QLatin1Char('.') + key;
}

void JsonObjectReader::fail(const QString &key, const QString &problem) const
{
    throw JsonDecodeError(QStringLiteral("%1: %2").arg(path(key), problem));
}

QJsonValue JsonObjectReader::requireValue(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd())
        fail(key, QStringLiteral("key not found"));
    // A null counts as a failure for every require… reader, but the message tells it apart from a
    // missing key.
    if (it->isNull())
        fail(key, QStringLiteral("value is null"));
    return *it;
}

QString JsonObjectReader::requireString(const QString &key) const
{
    const QJsonValue value = requireValue(key);
    if (!value.isString())
        fail(key, QStringLiteral("expected a string"));
    return value.toString();
}

qint64 JsonObjectReader::requireInteger(const QString &key) const
{
    const std::optional<qint64> number = JsonValues::integer(requireValue(key));
    if (!number)
        fail(key, QStringLiteral("expected a 64-bit integer"));
    return *number;
}

bool JsonObjectReader::requireBool(const QString &key) const
{
    const QJsonValue value = requireValue(key);
    if (!value.isBool())
        fail(key, QStringLiteral("expected a boolean"));
    return value.toBool();
}

QDateTime JsonObjectReader::requireDate(const QString &key) const
{
    const std::optional<QDateTime> date = IsoDate::parse(requireString(key));
    if (!date)
        fail(key, QStringLiteral("expected an ISO-8601 date"));
    return *date;
}

QUuid JsonObjectReader::requireUuid(const QString &key) const
{
    const std::optional<QUuid> uuid = JsonValues::uuid(requireString(key));
    if (!uuid)
        fail(key, QStringLiteral("expected a UUID"));
    return *uuid;
}

QJsonArray JsonObjectReader::requireArray(const QString &key) const
{
    const QJsonValue value = requireValue(key);
    if (!value.isArray())
        fail(key, QStringLiteral("expected an array"));
    return value.toArray();
}

std::optional<bool> JsonObjectReader::lenientBool(const QString &key) const
{
    // value() returns undefined for a missing key, which fails isBool like any other wrong type.
    const QJsonValue value = m_object.value(key);
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

std::optional<qint64> JsonObjectReader::lenientInteger(const QString &key) const
{
    return JsonValues::integer(m_object.value(key));
}

std::optional<QDateTime> JsonObjectReader::lenientDate(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    return value.isString() ? IsoDate::parse(value.toString()) : std::nullopt;
}

std::optional<QStringList> JsonObjectReader::lenientStringList(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue element : value.toArray()) {
        // A single element that is not a string discards the whole list, not just that element.
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QDateTime> JsonObjectReader::dateIfPresent(const QString &key) const
{
    const QJsonValue value = m_object.value(key);
    // Only presence is decided here; requireDate still throws for a non-string value or a
    // malformed date.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return requireDate(key);
}
