#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// ISO-8601 date texts as the JSON stores use them: written in UTC to whole seconds ("2024-05-01T12:00:00Z"),
// read with a "Z" or a numeric offset and without fractional seconds. Only dates the written form can hold (years
// 0001 to 9999 in UTC) are read or written, so that every date read is written back in a form that reads again.
namespace IsoDate {

// A valid date whose UTC year lies in 0001-9999.
bool isWritable(const QDateTime &date);
// Throws JsonEncodeError for a date that is not writable.
QString format(const QDateTime &date);
// Nothing for a malformed text and for a date outside the writable range (an offset can carry it out).
std::optional<QDateTime> parse(const QString &text);
// The current time truncated to whole seconds, as the stores keep it.
QDateTime now();

} // namespace IsoDate
