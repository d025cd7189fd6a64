#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/IncrementalDisplayOrder.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

// Makes the listing of one remote directory entry by entry, as the server's batches arrive: "." and ".." left out,
// unacceptable names dropped (and logged), kind, size and date from each entry's attributes where it has them, else
// from its long name, the permissions text from the long name; finish() puts the items in the display order.
//
// A listing may hold a hundred thousand entries, and the server takes most of a second to send them; whatever is
// done as they arrive is done while it reads the next batch, whatever finish() does is waited for. So each entry
// becomes its finished item at once, its name is collated for the display order at once (IncrementalDisplayOrder),
// and finish() only puts the items in that order, in place. Fresh memory costs a fault per page the first time it is
// written, so nothing the listing keeps is written for the first time in finish(). An entry whose attributes say all
// that they can is read without splitting its long name (only its mode is needed), equal permissions texts share one
// string, and the paths of consecutive entries share blocks of storage, each name sharing its path's.
class RemoteListingBuilder {
public:
    // `now` is the moment of the listing, for long names that show a time of day instead of a year.
    RemoteListingBuilder(const QString &directory, const QDateTime &now);

    // The entry's name and long name as the bytes the server sent.
    void add(QByteArrayView name, QByteArrayView longName, const RemoteEntryAttributes &attributes);
    qsizetype count() const { return m_items.size(); }
    QList<FileItem> finish();

private:
    const QString &sharedPermissions(QByteArrayView mode);
    // Room for `length` characters and a NUL in the current block of paths, a new block when it has none left.
    QChar *pathSpace(qsizetype length);

    QString m_directory;
    // What every path of the listing begins with: joinRemotePath(directory, name) is this followed by the name.
    QString m_pathPrefix;
    QDateTime m_now;
    // In the order the entries arrived, until finish().
    QList<FileItem> m_items;
    IncrementalDisplayOrder m_order;
    std::vector<std::pair<QByteArray, QString>> m_permissions;
    // The block that paths are written to: written only at m_blockUsed and after, where no string of it looks.
    QString m_block;
    QChar *m_blockData = nullptr;
    qsizetype m_blockUsed = 0;
};
