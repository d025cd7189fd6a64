#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// ISO-8601 date texts as the JSON stores use them: written in UTC to whole seconds ("2024-05-01T12:00:00Z"),
// read with a "Z" or a numeric offset and without fractional seconds.
namespace IsoDate {

QString format(const QDateTime &date);
std::optional<QDateTime> parse(const QString &text);
// The current time truncated to whole seconds, as the stores keep it.
QDateTime now();

} // namespace IsoDate
