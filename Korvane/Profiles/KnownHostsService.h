#pragma once

#include "Korvane/Profiles/KnownHostRecord.h"
#include "Korvane/Profiles/KnownHostStatus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

// The store of trusted host keys: "known_hosts.json" in the data folder and, rebuilt from it after every change,
// the OpenSSH-format mirror "known_hosts" beside it, which ssh and the in-process client are told to trust.
//
// It keeps nothing in memory: every call reads the files afresh, and several instances (the window's, the ssh
// launch's, the profile editor's) share them. Both files are replaced whole by atomic renames, so readers never
// see a partial file; read-modify-write sequences go through `modifyRecords`, which serialises them across the
// whole process so that a refresh on a worker thread and an acceptance on the GUI thread never lose a record.
// Failures throw SystemError (reading, writing) or KnownHostsStoreError (a file that does not decode).
class KnownHostsService {
public:
    // The store in AppPaths::dataDirectory().
    KnownHostsService();
    // The store at `storePath`, the mirror beside it.
    explicit KnownHostsService(QString storePath);

    static QString defaultStoreURL();

    const QString &storeURL() const { return m_storeURL; }
    const QString &openSSHStoreURL() const { return m_openSSHStoreURL; }

    // The stored records in file order; none when the file does not exist. Reads an envelope with any
    // "schemaVersion" above 0, else a bare array of records (the older layout).
    QList<KnownHostRecord> loadRecords() const;
    // The first record in file order with exactly this host and port decides.
    KnownHostStatus status(const QString &host, qint64 port, const QString &fingerprint) const;
    // Replaces known_hosts.json by `records`, then rewrites the mirror from them.
    void save(const QList<KnownHostRecord> &records) const;
    // Rewrites only the mirror from `records`.
    void writeOpenSSHKnownHosts(const QList<KnownHostRecord> &records) const;

    enum class Change { none, mirrorOnly, records };
    // Loads the records, lets `edit` change them and writes what it asks for: nothing, the mirror only, or both
    // files. The whole sequence holds the process-wide store lock.
    void modifyRecords(const std::function<Change(QList<KnownHostRecord> &records)> &edit) const;

    // Creates the folder and an empty mirror of mode 0600 when there is none, for a client that is about to
    // be pointed at it; an existing mirror is left as it is.
    void ensureOpenSSHStoreExists() const;

private:
    QList<KnownHostRecord> decodeStore(const QByteArray &bytes) const;
    void saveLocked(const QList<KnownHostRecord> &records) const;
    void writeOpenSSHKnownHostsLocked(const QList<KnownHostRecord> &records) const;

    QString m_storeURL;
    QString m_openSSHStoreURL;
};
