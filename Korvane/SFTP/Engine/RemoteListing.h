#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"

#include <QDateTime>
#include <QList>
#include <QString>

// One entry of a remote directory as the server sent it: its file name, its long name (a line of `ls -l`) and its
// attributes.
struct RemoteDirectoryEntry {
    QString name;
    QString longName;
    RemoteEntryAttributes attributes;
};

// Remote names are chosen by the server and later become local file names and path parts. A name is taken only
// when it is one plain path component: not empty, without "/" and without NUL.
bool isAcceptableRemoteName(const QString &name);

// The listing of `directory` from the entries in the order received: "." and ".." left out, unacceptable names
// dropped (and logged), kind, size and date from each entry's attributes where it has them, else from its long name,
// the permissions text from the long name; in the display order.
QList<FileItem> makeRemoteItems(const QString &directory, const QList<RemoteDirectoryEntry> &entries,
                                const QDateTime &now);
