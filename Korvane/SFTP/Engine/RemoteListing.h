#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

// One entry of a remote directory as the server sent it: its file name and its long name (a line of `ls -l`).
struct RemoteDirectoryEntry {
    QString name;
    QString longName;
};

// Remote names are chosen by the server and later become local file names and path parts. A name is taken only
// when it is one plain path component: not empty, without "/" and without NUL.
bool isAcceptableRemoteName(const QString &name);

// The listing of `directory` from the entries in the order received: "." and ".." left out, unacceptable names
// dropped (and logged), kind, size, date and permissions read from each long name, in the display order.
QList<FileItem> makeRemoteItems(const QString &directory, const QList<RemoteDirectoryEntry> &entries,
                                const QDateTime &now);
