#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"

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
    static RemoteEntryLook of(const RemoteListMetadata &listed);
    // What the attributes of a status answer say.
    static RemoteEntryLook of(const RemoteEntryAttributes &attributes);
    friend bool operator==(const RemoteEntryLook &, const RemoteEntryLook &) = default;
};

// A remote file as a download brought it: the size of what arrived, and the modification time a look gave before the
// file was read (the walk of a tree, or a look just before a single file's open: a change after it gives the file
// another time or size). A move removes its source only while a look at the source, never through a link, still
// shows exactly this. SFTP version 3 gives times in whole seconds: a rewrite to the same size within the second of
// the first look cannot be told apart.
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

// Removes the remote file `path` (of `kind`, as its listing showed it) that a download brought as `arrived`, only
// while a look at it still shows that version: an LSTAT of a regular file, or for a link an LSTAT of a link and a STAT
// of a regular file behind it; the link is then removed itself, never its target. True when it went or was gone
// already; false when it stays. Throws any other failure of a look or the removal.
bool removeDownloadedRemoteFile(SSHJobContext &context, const QString &path, FileItemKind kind,
                                const RemoteFileVersion &arrived);
