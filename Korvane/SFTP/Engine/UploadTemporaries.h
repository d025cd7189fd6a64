#pragma once

#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"

#include <QSet>
#include <QString>
#include <cstdint>
#include <mutex>

class SSHJobContext;

// The temporary files of the replacing uploads on one connection, and what the note keeps of them. Only a large
// upload's temporary is noted before it is created, so that even a process that is killed leaves it noted; the many
// small files of a batch cost no write each, and theirs is noted only when it could not be removed (a failure, a
// connection gone, the quit: the upload's own clean-up runs before the exit ends the process). What the note holds
// for the connection's server from before is removed at its start (removeNoted()).
class UploadTemporaries {
public:
    // The note's two writes (before and after, each flushed to disk) take about a millisecond each on an SSD and
    // some tens on a spinning disk: little against moving 64 MiB.
    static constexpr uint64_t defaultNotedBeforeFrom = uint64_t(64) << 20;
    // Requests of one clean-up: the connection's other work waits behind it. The rest comes at later connections.
    static constexpr int maximumRemovedPerConnection = 32;

    UploadTemporaries(UploadTemporaryNote note, UploadTemporaryNote::Server server,
                      uint64_t notedBeforeFrom = defaultNotedBeforeFrom);

    // Before anything is sent that may create `path`, the temporary of an upload of `size` bytes.
    void creating(const QString &path, uint64_t size);
    // `path` was renamed into place or removed, or is not there.
    void gone(const QString &path);
    // `path` may still be on the server: noted for the next connection.
    void stayed(const QString &path);

    // Removes what the note holds for this server, each only when it still is a regular file with the name of an
    // upload temporary (never through a link) and no upload of a living process may write it. Whatever fails is logged
    // and stays noted; nothing is thrown. Runs as a job of the connection.
    void removeNoted(SSHJobContext &context);

    const UploadTemporaryNote &note() const { return m_note; }

private:
    const UploadTemporaryNote m_note;
    const UploadTemporaryNote::Server m_server;
    const uint64_t m_notedBeforeFrom;
    std::mutex m_mutex;
    // Noted before they were created, so their entries go when they do.
    QSet<QString> m_noted;
};
