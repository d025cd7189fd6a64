#pragma once

#include "Korvane/Profiles/FileItemKind.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// What one long name of a remote listing (a line of `ls -l`, as SFTP version 3 servers send it with every
// entry) says about the entry. Fields, counted from 1: mode, link count, owner, group, size, month, day, time or
// year, name. A line that does not follow this format never fails: what cannot be read stays at its default.
struct RemoteListMetadata {
    FileItemKind kind = FileItemKind::unknown;
    qint64 size = 0;
    std::optional<QDateTime> modifiedAt;
    QString permissions;

    // `now` is the moment of the listing, in local time: it supplies the year of entries that show a time of day.
    static RemoteListMetadata fromLongName(const QString &longName, const QDateTime &now);
};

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
