#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <deque>
#include <utility>
#include <vector>

// Makes the listing of one remote directory entry by entry, as the server's batches arrive: "." and ".." left out,
// unacceptable names dropped (and logged), kind, size and date from each entry's attributes where it has them, else
// from its long name, the permissions text from the long name; finish() puts the items in the display order.
//
// A listing may hold a hundred thousand entries, so an entry whose attributes say all that they can is read without
// splitting its long name (only its mode is needed), equal permissions texts share one string, and each name shares
// the storage of its path. The items are made only once the order is known, one after the other in that order, so
// whoever walks the listing in its order (the display does, on every keystroke of a search) reads memory in sequence.
class RemoteListingBuilder {
public:
    // `now` is the moment of the listing, for long names that show a time of day instead of a year.
    RemoteListingBuilder(const QString &directory, const QDateTime &now);

    // The entry's name and long name as the bytes the server sent.
    void add(QByteArrayView name, QByteArrayView longName, const RemoteEntryAttributes &attributes);
    qsizetype count() const { return qsizetype(m_entries.size()); }
    QList<FileItem> finish();

private:
    struct Entry {
        QString name;
        RemoteListMetadata metadata;
    };

    const QString &sharedPermissions(QByteArrayView mode);

    QString m_directory;
    // What every path of the listing begins with: joinRemotePath(directory, name) is this followed by the name.
    QString m_pathPrefix;
    QDateTime m_now;
    // A deque: growing it moves no entry.
    std::deque<Entry> m_entries;
    std::vector<std::pair<QByteArray, QString>> m_permissions;
};
