#include "Korvane/SFTP/Engine/RemoteListing.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

bool isAcceptableRemoteName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QList<FileItem> makeRemoteItems(const QString &directory, const QList<RemoteDirectoryEntry> &entries,
                                const QDateTime &now)
{
    QList<FileItem> items;
    items.reserve(entries.size());
    for (const RemoteDirectoryEntry &entry : entries) {
        if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
            continue;
        if (!isAcceptableRemoteName(entry.name)) {
            QString shown = entry.name;
            shown.replace(QChar(0), QStringLiteral("\\0"));
            Logger::sftp().error(
                QStringLiteral("listRemote(%1): dropped an entry with the unusable name \"%2\"").arg(directory, shown));
            continue;
        }
        const RemoteListMetadata metadata = RemoteListMetadata::fromEntry(entry.attributes, entry.longName, now);
        FileItem item;
        item.name = entry.name;
        item.path = joinRemotePath(directory, entry.name);
        item.kind = metadata.kind;
        item.size = metadata.size;
        item.modifiedAt = metadata.modifiedAt;
        item.permissions = metadata.permissions;
        items.append(std::move(item));
    }
    sortForDisplay(items);
    return items;
}
