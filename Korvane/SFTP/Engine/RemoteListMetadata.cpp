#include "Korvane/SFTP/Engine/RemoteListMetadata.h"

#include <QLocale>

namespace {

bool isDecimalInteger(const QString &text)
{
    qsizetype start = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        start = 1;
    if (start == text.size())
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar character = text.at(i);
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<QDateTime> parseDate(const QString &text, const QString &format)
{
    // Month names in listings are English whatever the user's language.
    const QDateTime date = QLocale::c().toDateTime(text, format);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace

QStringList splitListingFields(const QString &longName)
{
    QStringList fields;
    QString current;
    for (QChar character : longName) {
        if (character.isSpace()) {
            if (!current.isEmpty())
                fields.append(std::exchange(current, QString()));
        } else {
            current.append(character);
        }
    }
    if (!current.isEmpty())
        fields.append(current);
    return fields;
}

FileItemKind fileItemKindFromModeString(const QString &modeString)
{
    if (modeString.startsWith(QLatin1Char('d')))
        return FileItemKind::directory;
    if (modeString.startsWith(QLatin1Char('l')))
        return FileItemKind::symbolicLink;
    if (modeString.startsWith(QLatin1Char('-')))
        return FileItemKind::file;
    return FileItemKind::unknown;
}

qint64 parseListingSize(const QStringList &fields)
{
    if (fields.size() < 5)
        return 0;
    const QString &text = fields.at(4);
    if (!isDecimalInteger(text))
        return 0;
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    return ok ? size : 0;
}

std::optional<QDateTime> parseListingDate(const QStringList &fields, const QDateTime &now)
{
    if (fields.size() < 8)
        return std::nullopt;
    const QString monthAndDay = fields.at(5) + QLatin1Char(' ') + fields.at(6) + QLatin1Char(' ');
    const QString &timeOrYear = fields.at(7);
    if (!timeOrYear.contains(QLatin1Char(':')))
        return parseDate(monthAndDay + timeOrYear, QStringLiteral("MMM d yyyy"));

    // ls prints a time of day only for files changed within the last months, so a date that would lie in the
    // future belongs to the year before. A day of slack absorbs clocks and time zones that differ a little.
    const int year = now.date().year();
    const QString format = QStringLiteral("MMM d HH:mm yyyy");
    std::optional<QDateTime> date =
        parseDate(monthAndDay + timeOrYear + QLatin1Char(' ') + QString::number(year), format);
    if (date && *date > now.addDays(1))
        date = parseDate(monthAndDay + timeOrYear + QLatin1Char(' ') + QString::number(year - 1), format);
    return date;
}

RemoteListMetadata RemoteListMetadata::fromLongName(const QString &longName, const QDateTime &now)
{
    const QStringList fields = splitListingFields(longName);
    const QString mode = fields.isEmpty() ? QString() : fields.first();
    RemoteListMetadata metadata;
    metadata.kind = fileItemKindFromModeString(mode);
    if (mode.isEmpty())
        metadata.permissions = QStringLiteral("---");
    else if (mode.size() >= 10)
        metadata.permissions = mode.mid(1);
    else
        metadata.permissions = mode;
    metadata.size = parseListingSize(fields);
    metadata.modifiedAt = parseListingDate(fields, now);
    return metadata;
}
