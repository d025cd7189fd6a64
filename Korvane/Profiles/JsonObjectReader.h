#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>
#include <optional>

// Reads the members of one JSON object the way the stores need it. `require…` throws JsonDecodeError for a
// missing key, a null or a wrong type; `lenient…` turns all of those into "no value"; `…IfPresent` accepts a
// missing key or null as "no value" but still throws for a wrong type.
class JsonObjectReader {
public:
    JsonObjectReader(QJsonObject object, QString context);
    // The value must be an object.
    static JsonObjectReader fromValue(const QJsonValue &value, const QString &context);

    QString requireString(const QString &key) const;
    qint64 requireInteger(const QString &key) const;
    bool requireBool(const QString &key) const;
    QDateTime requireDate(const QString &key) const;
    QUuid requireUuid(const QString &key) const;
    QJsonArray requireArray(const QString &key) const;

    std::optional<bool> lenientBool(const QString &key) const;
    std::optional<qint64> lenientInteger(const QString &key) const;
    std::optional<QDateTime> lenientDate(const QString &key) const;
    std::optional<QStringList> lenientStringList(const QString &key) const;

    std::optional<QDateTime> dateIfPresent(const QString &key) const;

    const QJsonObject &object() const { return m_object; }
    QString path(const QString &key) const;

private:
    QJsonValue requireValue(const QString &key) const;
    [[noreturn]] void fail(const QString &key, const QString &problem) const;

    QJsonObject m_object;
    QString m_context;
};

namespace JsonValues {

// Strict readers of single values, shared with arrays of plain values.
std::optional<qint64> integer(const QJsonValue &value);
std::optional<QUuid> uuid(const QString &text);
// Canonical upper-case text of a UUID.
QString uuidText(const QUuid &uuid);

} // namespace JsonValues
