#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

// The note of upload temporaries that may still be on a server, kept beside the profiles so that the next connection
// of the same profile to the same server can remove them. An entry belongs to the profile's id, host, port and user
// together: a profile whose host was changed since reaches another server, where the path may name another file,
// and another profile of the same server is not this entry's business. Paths are kept as the server's bytes.
//
// A note that cannot be read (damaged, of another version, unreadable) is left as it is, and so is every entry in
// it: it is logged, and nothing more is noted until it is mended or removed. All changes of the note go one at a
// time, those of other Korvane processes on the same folder too (a lock on a file of its own beside the note,
// "upload-temporaries.lock"); each one reads the file anew, so that what another connection noted meanwhile stays. A
// change waits for the lock a bounded time, and not at all once the application has ended: the exit waits for the
// uploads' clean-up, which notes what stays, and a Korvane that was stopped (SIGSTOP, a debugger) while it held the
// lock must hold up neither the uploads nor the quit of another. A change that cannot have the lock is not made, and
// is logged like one that could not be written.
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

    // How long a change waits for the lock that another process holds. Changes take milliseconds: a lock held for
    // seconds is held by a process that does not go on.
    static constexpr std::chrono::milliseconds defaultLockWait{3000};

    // An empty `path` keeps nothing: every change does nothing and there are no entries. The id of the running boot
    // is read from `bootSource`; when it cannot be read (or is empty) the boot is unknown. A change waits at most
    // `lockWait` for the lock.
    explicit UploadTemporaryNote(QString path, const QString &bootSource = defaultBootSource(),
                                 std::chrono::milliseconds lockWait = defaultLockWait);

    // "upload-temporaries.json" in the data folder.
    static QString defaultPath();
    // The kernel's id of the running boot.
    static QString defaultBootSource();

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

    // Whether the upload that is writing `entry`'s file may still be running: its process lives, on this boot. When
    // the boot the entry was noted in or the running one is unknown, it may always be, and its file is never removed
    // (logged): a process that cannot read the boot's id most likely runs in a sandbox with process ids of its own,
    // which say nothing about the processes here.
    bool uploadUnderWay(const Entry &entry) const;

private:
    std::optional<QList<Entry>> load() const;
    bool store(const QList<Entry> &entries) const;
    // Reads the note, lets `change` alter the entries (false: nothing to write) and writes them back, all under the
    // lock. False (logged) when the note could not be locked, read or written.
    bool change(const std::function<bool(QList<Entry> &)> &change) const;

    QString m_path;
    QString m_boot;
    std::chrono::milliseconds m_lockWait;
};
