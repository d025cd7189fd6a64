#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QDateTime>
#include <QString>
#include <optional>

class SSHJobContext;

// What one look at a remote entry showed.
struct RemoteEntryLook {
    FileItemKind kind = FileItemKind::unknown;
    qint64 size = 0;
    // Seconds since 1970-01-01 UTC; none when the server gave no time.
    std::optional<qint64> modifiedAt;

    // An entry of a listing, which the server looks at without following a link.
    static RemoteEntryLook of(const FileItem &listed);
};

// A remote file as a download brought it: the size of what arrived and the modification time the server gave for the
// file it read. A move removes its source only while a look at the source, never through a link, still shows exactly
// this. SFTP version 3 gives times in whole seconds: a rewrite to the same size within the second of the look cannot
// be told apart.
struct RemoteFileVersion {
    qint64 size = 0;
    std::optional<qint64> modifiedAt;

    // Whether `look` shows this version, as a regular file.
    bool isShownBy(const RemoteEntryLook &look) const;
    friend bool operator==(const RemoteFileVersion &, const RemoteFileVersion &) = default;
};

// An LSTAT of `path` (or a STAT, following a link, when `followLink`): none when nothing is there. Throws any other
// failure.
std::optional<RemoteEntryLook> lookAtRemoteEntry(SSHJobContext &context, const QString &path, bool followLink = false);
