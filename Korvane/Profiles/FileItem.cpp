/*
 * Converts a listing entry to and from a JSON object and hashes it for Qt containers. The JSON
 * keys match the fields, and the kind travels as its raw string. modifiedAt is written only when
 * present and accepted by IsoDate::isWritable, and it is read back only when the key is there.
 */
#include "Korvane/Profiles/FileItem.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonObjectReader.h"

#include <QHashFunctions>

QJsonObject FileItem::toJson() const
{
    QJsonObject object{
        {QStringLiteral("name"), name},
        {QStringLiteral("path"), path},
        {QStringLiteral("kind"), FileItemKinds::rawValue(kind)},
        {QStringLiteral("size"), size},
        {QStringLiteral("permissions"), permissions},
    };
    // A missing or unwritable date leaves the key out, so decoding that object gives an empty
    // modifiedAt.
    if (modifiedAt && IsoDate::isWritable(*modifiedAt))
        object.insert(QStringLiteral("modifiedAt"), IsoDate::format(*modifiedAt));
    return object;
}

FileItem FileItem::fromJson(const QJsonValue &value, const QString &context)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(value, context);
    FileItem item;
    item.name = reader.requireString(QStringLiteral("name"));
    item.path = reader.requireString(QStringLiteral("path"));
    const QString kind = reader.requireString(QStringLiteral("kind"));
    const std::optional<FileItemKind> parsedKind = FileItemKinds::fromRawValue(kind);
    // An unknown kind string is refused, not mapped to FileItemKind::unknown; the message names
    // the field path and the text.
    if (!parsedKind)
        throw JsonDecodeError(QStringLiteral("%1: unknown kind \"%2\"").arg(reader.path(QStringLiteral("kind")), kind));
    item.kind = *parsedKind;
    item.size = reader.requireInteger(QStringLiteral("size"));
    item.modifiedAt = reader.dateIfPresent(QStringLiteral("modifiedAt"));
    item.permissions = reader.requireString(QStringLiteral("permissions"));
    return item;
}

size_t qHash(const FileItem &item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.name);
    seed = combine(seed, item.path);
    seed = combine(seed, FileItemKinds::rawValue(item.kind));
    seed = combine(seed, item.size);
    // Hashing the presence flag first keeps an absent date apart from a present one; a present
    // date adds its epoch milliseconds.
    seed = combine(seed, item.modifiedAt.has_value());
    if (item.modifiedAt)
        seed = combine(seed, item.modifiedAt->toMSecsSinceEpoch());
    seed = combine(seed, item.permissions);
    return seed;
}
