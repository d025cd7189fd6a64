/*
 * Converts between QDateTime and the stores' ISO-8601 text: format writes UTC to whole seconds
 * with a "Z", and parse accepts "Z" or an offset with or without a colon and turns it into UTC.
 * Both go through isWritable, so a date that parses will also format.
 */
#include "Korvane/Profiles/IsoDate.h"

#include "Korvane/Profiles/JsonEncodeError.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace IsoDate {

bool isWritable(const QDateTime &date)
{
    if (!date.isValid())
        return false;
    // The year is judged in UTC because format writes the UTC form: 9999-12-31T23:00:00-02:00 lies
    // in year 10000 in UTC and is refused.
    const int year = date.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

QString format(const QDateTime &date)
{
    if (!isWritable(date))
        throw JsonEncodeError(date.isValid() ? QStringLiteral("the date ") + date.toUTC().toString(Qt::ISODate) +
                                                   QStringLiteral(" lies outside the years 0001-9999")
                                             : QStringLiteral("an invalid date"));
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parse(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):?(\d{2}))$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern fixes only digit counts, so fields such as month 13 or hour 24 fail here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (match.captured(7) != QLatin1String("Z")) {
        const int hours = match.captured(9).toInt();
        const int minutes = match.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (match.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime result = QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
    if (!isWritable(result))
        return std::nullopt;
    return result;
}

QDateTime now()
{
    const QDateTime current = QDateTime::currentDateTimeUtc();
    // Rebuilt from whole seconds to drop the milliseconds, so a date still compares equal after a
    // round trip through the text.
    return QDateTime::fromSecsSinceEpoch(current.toSecsSinceEpoch(), QTimeZone::utc());
}

} // namespace IsoDate
