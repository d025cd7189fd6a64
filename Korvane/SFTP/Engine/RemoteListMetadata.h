#pragma once

#include "Korvane/Profiles/FileItemKind.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// What the SFTP attributes sent with a directory entry say; each field only when the server sent it.
struct RemoteEntryAttributes {
    std::optional<qint64> size;
    // The mode bits, file type included (S_IFDIR, S_IFLNK, ...).
    std::optional<quint32> permissions;
    // Seconds since 1970-01-01 UTC.
    std::optional<qint64> modifiedAt;
};

// What a remote listing says about one entry. The attributes are exact (the modification time to the second), so
// kind, size and date come from them; the long name (a line of `ls -l`, as SFTP version 3 servers send it with every
// entry) fills in what they lack, and gives the permissions text. Long-name fields, counted from 1: mode, link count,
// owner, group, size, month, day, time or year, name. Neither part ever fails: what cannot be read stays at its
// default.
struct RemoteListMetadata {
    FileItemKind kind = FileItemKind::unknown;
    qint64 size = 0;
    std::optional<QDateTime> modifiedAt;
    QString permissions;

    // `now` is the moment of the listing, in local time: it supplies the year of entries that show a time of day.
    static RemoteListMetadata fromLongName(const QString &longName, const QDateTime &now);
    // The attributes first, the long name for each field they lack.
    static RemoteListMetadata fromEntry(const RemoteEntryAttributes &attributes, const QString &longName,
                                        const QDateTime &now);
    // The attributes alone, with the permissions text made from the mode already: none unless they give kind,
    // size and date.
    static std::optional<RemoteListMetadata> fromAttributes(const RemoteEntryAttributes &attributes,
                                                            const QString &permissions);
};

// The permissions text of a long name's mode (field 1): the mode without its type character ("drwxr-xr-x" gives
// "rwxr-xr-x", a trailing "+" of an access control list stays); a shorter mode as it is; no mode gives "---".
QString listingPermissionsText(const QString &mode);

// The kind that the file type bits of a mode give: none when they are not set.
std::optional<FileItemKind> fileItemKindFromMode(quint32 mode);

// The long name split at white space, without empty fields.
QStringList splitListingFields(const QString &longName);

// "d" directory, "l" symbolic link, "-" file; anything else, and an empty mode, unknown.
FileItemKind fileItemKindFromModeString(const QString &modeString);

// Field 5 as a signed decimal number ("+" or "-" then digits only, within 64 bits); 0 for anything else.
qint64 parseListingSize(const QStringList &fields);

// Fields 6 to 8 as a local date: "Mar 3 2019" at midnight, or "Mar 3 14:02" in the year that puts it at most a day
// after `now` (ls shows a time instead of a year only for recent files). Absent when the fields are missing or
// are not such a date.
std::optional<QDateTime> parseListingDate(const QStringList &fields, const QDateTime &now);
