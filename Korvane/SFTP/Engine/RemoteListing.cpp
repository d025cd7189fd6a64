/*
 * Checks server-chosen names and builds a directory's file items by passing each received entry,
 * its name as bytes, to a RemoteListingBuilder.
 */
#include "Korvane/SFTP/Engine/RemoteListing.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/SFTP/Engine/RemoteListingBuilder.h"

bool isAcceptableRemoteName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QList<FileItem> makeRemoteItems(const QString &directory, const QList<RemoteDirectoryEntry> &entries,
                                const QDateTime &now)
{
    RemoteListingBuilder builder(directory, now);
    // The name goes back to bytes through FileNameBytes::encode, so that the builder's
    // FileNameBytes::decode sees the bytes the entry stands for.
    for (const RemoteDirectoryEntry &entry : entries)
        builder.add(FileNameBytes::encode(entry.name), entry.longName.toUtf8(), entry.attributes);
    return builder.finish();
}
