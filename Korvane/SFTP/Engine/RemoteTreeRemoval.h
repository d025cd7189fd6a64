#pragma once

#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/RemoteTreeLimits.h"

#include <QDateTime>
#include <QString>

class SSHJobContext;

// Removes of the remote folder `root` only what a download of it brought over: each file of `transferred` while its
// listing still shows the version that arrived (a regular file, the size that arrived, the time the walk listed; see
// RemoteFileVersion), then each of its folders that this left empty, the deepest first. Every batch of removals in a
// folder (up to 1,024 files), and the folder's own removal, goes out right after an LSTAT of every folder from `root`
// down to it showed real folders, each look taking one round trip: a folder that became a link (or anything else) is
// never emptied through, and stays with its parents. A listing may read through such a link, but its entries are
// only acted on once a later look found the way real. Whatever else is there (files that appeared or changed
// meanwhile, a name listed twice, entries the download left out) stays, with the folders that hold it. A folder
// counts as gone only when a look found nothing at its path: a server answers a listing or a removal of something
// that is no folder as if nothing were there. Only the folders of `transferred` are listed, a few side by side.
// True when `root` itself went. The first refusal of the server stops the removal, and is thrown once every answer
// still due is in, so the channel stays usable; a listing holds at most `listingEntryLimit` entries.
bool removeRemoteTransferred(SSHJobContext &context, const QString &root, const RemoteTreeTransferred &transferred,
                             const QDateTime &now, qsizetype listingEntryLimit = RemoteTreeLimits{}.listingEntries);
