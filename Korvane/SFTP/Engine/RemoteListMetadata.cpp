/*
 * Parses the two descriptions an SFTP listing gives of an entry: the binary attributes and the `ls
 * -l` style long name. fromEntry tries fromAttributes first, which succeeds only when kind, size
 * and time are all present. Otherwise fromLongName parses the long name split at white space, and
 * each attribute that was sent then overrides its field. Nothing here throws: a field that cannot
 * be read keeps its default. Attribute times become UTC instants; long-name dates are read with
 * the C locale, and the year of a recent entry comes from `now`.
 */
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"

#include <QLocale>

namespace {

// An optional sign, then ASCII digits only: "+" alone fails the empty check, and "12k" fails in
// the loop.
bool isDecimalInteger(const QString &text)
{
    qsizetype start = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        start = 1;
    if (start == text.size())
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar character = text.at(i);
        // The comparison is by code unit, so digits of other scripts are rejected.
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<QDateTime> parseDate(const QString &text, const QString &format)
{
    // Month names in listings are English whatever the user's language.
    const QDateTime date = QLocale::c().toDateTime(text, format);
    // A text that is no real date, such as "Feb 30 2019", gives none rather than a guess.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// The file type bits of a mode, as POSIX and the SFTP attributes share them.
constexpr quint32 fileTypeMask = 0170000;
constexpr quint32 directoryType = 0040000;
constexpr quint32 symbolicLinkType = 0120000;
constexpr quint32 regularFileType = 0100000;

// An instant: shown in the user's time zone, and sorted without converting local times.
QDateTime modificationDate(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
}

// Field 1 of a long name, without splitting the rest.
QString firstField(const QString &longName)
{
    // Leading white space is skipped: "  drwxr-xr-x 2 ..." gives "drwxr-xr-x".
    qsizetype begin = 0;
    while (begin < longName.size() && longName.at(begin).isSpace())
        ++begin;
    qsizetype end = begin;
    while (end < longName.size() && !longName.at(end).isSpace())
        ++end;
    return longName.mid(begin, end - begin);
}

} // namespace

QString listingPermissionsText(const QString &mode)
{
    if (mode.isEmpty())
        return QStringLiteral("---");
    // "drwxr-xr-x" (10 characters) gives "rwxr-xr-x", and "drwxr-xr-x+" gives "rwxr-xr-x+"; a mode
    // of 9 or fewer characters, such as "rwx", is kept whole.
    if (mode.size() >= 10)
        return mode.mid(1);
    return mode;
}

QStringList splitListingFields(const QString &longName)
{
    QStringList fields;
    QString current;
    for (QChar character : longName) {
        if (character.isSpace()) {
            // Runs of spaces make no empty fields; std::exchange moves the field out and leaves
            // `current` empty for the next one.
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
    // Index 4 is field 5, the size, after mode, link count, owner and group.
    const QString &text = fields.at(4);
    if (!isDecimalInteger(text))
        return 0;
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    // toLongLong fails on overflow, so a 20-digit size reads as 0.
    return ok ? size : 0;
}

std::optional<QDateTime> parseListingDate(const QStringList &fields, const QDateTime &now)
{
    if (fields.size() < 8)
        return std::nullopt;
    // The trailing space lets the year or the time follow directly: "Mar 3 " + "2019".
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
    // With now = 2024-01-10, "Dec 28 14:02" first parses as 2024-12-28, which is later than
    // 2024-01-11, so it is read again as 2023-12-28.
    if (date && *date > now.addDays(1))
        date = parseDate(monthAndDay + timeOrYear + QLatin1Char(' ') + QString::number(year - 1), format);
    return date;
}

std::optional<FileItemKind> fileItemKindFromMode(quint32 mode)
{
    switch (mode & fileTypeMask) {
    // No type bits gives none, so callers keep the kind they had; sockets, FIFOs and device types
    // give unknown.
    case 0:
        return std::nullopt;
    case directoryType:
        return FileItemKind::directory;
    case symbolicLinkType:
        return FileItemKind::symbolicLink;
    case regularFileType:
        return FileItemKind::file;
    default:
        return FileItemKind::unknown;
    }
}

RemoteListMetadata RemoteListMetadata::fromLongName(const QString &longName, const QDateTime &now)
{
    const QStringList fields = splitListingFields(longName);
    RemoteListMetadata metadata;
    metadata.kind = fileItemKindFromModeString(fields.value(0));
    metadata.permissions = listingPermissionsText(fields.value(0));
    metadata.size = parseListingSize(fields);
    metadata.modifiedAt = parseListingDate(fields, now);
    return metadata;
}

std::optional<RemoteListMetadata> RemoteListMetadata::fromAttributes(const RemoteEntryAttributes &attributes,
                                                                     const QString &permissions)
{
    const std::optional<FileItemKind> kind =
        attributes.permissions ? fileItemKindFromMode(*attributes.permissions) : std::nullopt;
    // One missing field is enough to fall back to the long name for all of them.
    if (!kind || !attributes.size || !attributes.modifiedAt)
        return std::nullopt;
    return RemoteListMetadata{*kind, *attributes.size, modificationDate(*attributes.modifiedAt), permissions};
}

RemoteListMetadata RemoteListMetadata::fromEntry(const RemoteEntryAttributes &attributes, const QString &longName,
                                                 const QDateTime &now)
{
    // Even exact attributes take their permissions text from the long name's first field.
    if (std::optional<RemoteListMetadata> exact =
            fromAttributes(attributes, listingPermissionsText(firstField(longName))))
        return *std::move(exact);
    RemoteListMetadata metadata = fromLongName(longName, now);
    // A mode without type bits leaves the kind that the long name gave.
    if (attributes.permissions) {
        if (const std::optional<FileItemKind> kind = fileItemKindFromMode(*attributes.permissions))
            metadata.kind = *kind;
    }
    if (attributes.size)
        metadata.size = *attributes.size;
    if (attributes.modifiedAt)
        metadata.modifiedAt = modificationDate(*attributes.modifiedAt);
    return metadata;
}
