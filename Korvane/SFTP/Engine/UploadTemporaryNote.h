#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// The note of upload temporaries that may still be on a server, kept beside the profiles so that the next connection
// of the same profile to the same server can remove them. An entry belongs to the profile's id, host, port and user
// together: a profile whose host was changed since reaches another server, where the path may name another file,
// and another profile of the same server is not this entry's business. Paths are kept as the server's bytes.
//
// A note that cannot be read (damaged, of another version, unreadable) is left as it is, and so is every entry in
// it: it is logged, and nothing more is noted until it is mended or removed. All changes of the note in this process
// go one at a time; each one reads the file anew, so that what another connection noted meanwhile stays.
class UploadTemporaryNote {
public:
    struct Server {
        QUuid profileID;
        QString host;
        int port = 22;
        QString username;

        bool operator==(const Server &) const = default;
    };

    struct Entry {
        Server server;
        QString path;
        // Set while the upload that is writing the file runs: the process and the boot it runs in. Such an entry is
        // that upload's to settle for as long as its process lives.
        std::optional<qint64> uploadingProcess;
        QString boot;
    };

    // An empty `path` keeps nothing: every change does nothing and there are no entries.
    explicit UploadTemporaryNote(QString path);

    // "upload-temporaries.json" in the data folder.
    static QString defaultPath();

    bool isEnabled() const { return !m_path.isEmpty(); }

    // Notes `path` on `server`, or changes its entry: `uploading` marks it as the file of an upload of this process
    // under way; without it, the entry is for the next connection to remove. False (logged) when it could not be
    // noted.
    bool record(const Server &server, const QString &path, bool uploading) const;
    // Drops the entry of `path` on `server`, when there is one.
    void drop(const Server &server, const QString &path) const;
    // The entries of `server`, in the order they were noted; nothing (logged) when the note cannot be read.
    std::optional<QList<Entry>> entriesOf(const Server &server) const;
    // After a clean-up: drops the entries of `settled` and puts those of `retried` last, so that the next clean-up,
    // which handles only so many, comes to the others first.
    void settle(const Server &server, const QStringList &settled, const QStringList &retried) const;

    // Whether the upload that is writing `entry`'s file may still be running: its process lives, on this boot.
    bool uploadUnderWay(const Entry &entry) const;

private:
    std::optional<QList<Entry>> load() const;
    bool store(const QList<Entry> &entries) const;

    QString m_path;
    QString m_boot;
};
