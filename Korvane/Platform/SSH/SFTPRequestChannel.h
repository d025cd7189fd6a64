#pragma once

#include "Korvane/Platform/SSH/SSHClientError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <libssh/libssh.h>
#include <memory>
#include <optional>
#include <vector>

class SFTPAnswerCursor;

// A small SFTP version 3 client of our own on a second "sftp" channel of a session, for the requests libssh 0.10
// does badly: its reads keep libssh's channel window of 1.28 MB, its sftp_write waits for each reply (at 10 ms round
// trip that caps an upload near 18 MiB/s), and it has no way to replace a file in one step (its sftp_rename is the
// plain version 3 rename). Here writes are pipelined, a rename is the plain SFTP rename, which fails when the target
// exists, and a replacement goes through OpenSSH's posix-rename extension where the server has it.
//
// Blocking, and used only from the thread that owns the session. Every failure throws SSHClientError; after a
// failure that is not a status answer of the server the channel is broken() and must be dropped.
//
// The order of answers: a server answers every request, but may answer those still out in any order. Every answer
// is matched to its request by id. Reads (READ) and listings (READDIR) take their answers in any order and lose
// none of them. Where a caller relies on the order (writes, whose completion is reported in order; the close of
// closeLater(), taken before the next answer; a request that waits for its own answer alone), an answer that is not
// the one due is a protocol error: the operation fails and the channel is broken(), nothing is dropped silently.
class SFTPRequestChannel {
public:
    // Called after every answer, so a watchdog sees the work advance.
    using Progress = std::function<void()>;
    // The attributes of a file as a version 3 server sends them.
    struct Attributes {
        // The SSH_FILEXFER_ATTR_* flags of the attributes: which of the fields below the server sent.
        uint32_t flags = 0;
        uint64_t size = 0;
        // The mode bits, file type included.
        uint32_t permissions = 0;
        // Seconds since 1970-01-01 UTC.
        uint32_t modifiedAt = 0;
    };

    // OpenSSH's server drops the channel on a message above 256 KiB; this leaves room for the header.
    static constexpr uint32_t writeRequestSize = 128 * 1024;
    // 1 MiB out per channel. More does not go faster: OpenSSH's server grants a channel a 2 MiB window, and with
    // 4 MiB out its session process spent most of its time moving and reallocating buffers (about twice the
    // processor time of 1 MiB out, and uploads took up to twice as long). Speed at a distance comes from several
    // channels instead.
    static constexpr int maximumWritesInFlight = 8;
    // Below the 261,120 bytes OpenSSH's server answers at most, and a divisor of the 1 MiB progress chunk.
    static constexpr uint32_t readRequestSize = 131072;
    static constexpr int maximumReadsInFlight = 48;
    // How far the channel's window is opened for answers.
    static constexpr size_t receiveWindow = 8 * 1024 * 1024;

    SFTPRequestChannel(ssh_session session, QString endpoint);
    // Requests on `shared`, an SFTP channel already started (libssh's): no start(), and the channel stays open.
    // Whoever else uses it must not while a request of this object runs.
    SFTPRequestChannel(ssh_session session, QString endpoint, ssh_channel shared);
    ~SFTPRequestChannel();

    SFTPRequestChannel(const SFTPRequestChannel &) = delete;
    SFTPRequestChannel &operator=(const SFTPRequestChannel &) = delete;

    // Opens the channel, starts the subsystem and agrees on version 3. A server that refuses the channel or the
    // subsystem while the session stays up fails it as sftpUnavailable.
    void start();
    bool broken() const { return m_broken; }
    bool sharesChannel() const { return m_shared; }

    // SSH_FXF_* flags; returns the handle.
    QByteArray open(const QString &path, uint32_t flags, const Progress &progress);
    // Queues writes of `length` bytes at `offset`, cut into requests of at most writeRequestSize bytes. Waits for
    // answers only while maximumWritesInFlight requests are out; `completed` receives the end offset of each write
    // call (in call order) once all its requests were answered.
    void write(const QByteArray &handle, uint64_t offset, const char *data, size_t length, const QString &path,
               const Progress &progress, const std::function<void(uint64_t end)> &completed);
    // Waits for every write still out; throws the first failure among them.
    void finishWrites(const QString &path, const Progress &progress, const std::function<void(uint64_t)> &completed);
    void close(const QByteArray &handle, const QString &path, const Progress &progress);
    // Sends a close whose outcome nobody waits for (a file that was only read): its answer is taken before the next
    // answer is read, a refusal logged. Saves a round trip per downloaded file. On a shared channel it is close().
    void closeLater(const QByteArray &handle, const QString &path);
    // Sends the close at once, then waits for the writes still out and for the close. Throws a failed write or a
    // broken channel; returns the server's refusal of the close, which leaves the data written.
    std::optional<SSHClientError> closeAfterWrites(const QByteArray &handle, const QString &path,
                                                   const Progress &progress,
                                                   const std::function<void(uint64_t)> &completed);
    // closeAfterWrites() in two steps, so that several channels' closes travel together: sendClose() returns the
    // request's id for awaitClose().
    uint32_t sendClose(const QByteArray &handle);
    std::optional<SSHClientError> awaitClose(uint32_t id, const QString &path, const Progress &progress,
                                             const std::function<void(uint64_t)> &completed);
    using Received = std::function<void(uint64_t offset, const char *data, size_t length)>;

    // Requests for work that keeps many files open at once: queued without waiting and sent together before the next
    // answer is read (or by flush()); their answers come back one at a time through takeAnswer(), in any order, to
    // whoever holds the id. Whoever queues must take all answers, or the channel is out of step (markBroken()).
    uint32_t queueOpen(const QString &path, uint32_t flags);
    // One write of at most writeRequestSize bytes.
    uint32_t queueWrite(const QByteArray &handle, uint64_t offset, const char *data, uint32_t length);
    uint32_t queueClose(const QByteArray &handle);
    // A folder with the permission bits 0777 (the server applies its umask).
    uint32_t queueMakeDirectory(const QString &path);
    // The attributes of `path` itself, a link not followed; the answer goes to attributesOf().
    uint32_t queueLinkStatus(const QString &path);
    uint32_t queueRemove(const QString &path);
    // Refused with a plain failure while the folder holds anything.
    uint32_t queueRemoveDirectory(const QString &path);
    void flush();
    // One answer, valid until the next is taken.
    struct Answer {
        uint8_t type = 0;
        uint32_t id = 0;
        // What follows the id.
        const char *body = nullptr;
        uint32_t length = 0;
    };
    Answer takeAnswer(const Progress &progress);
    // Throws unless `answer` is a STATUS of OK: the server's refusal as sftpStatus, anything else as a protocol
    // error that leaves the channel broken().
    void expectOk(const Answer &answer, const QString &operation, const QString &path);
    // The handle an answer to an open carries; throws like expectOk() for anything else.
    QByteArray handleOf(const Answer &answer, const QString &path);
    // The attributes an answer to a status request carries; none when the server answered that nothing is at the
    // path. Throws like expectOk() for anything else.
    std::optional<Attributes> attributesOf(const Answer &answer, const QString &operation, const QString &path);
    // For a caller that is done before the answer to its queued close `id` of `path` came (a server may never send
    // it): the answer is read past whenever it comes, a refusal logged. Only the id is kept, so that a server that
    // never answers closes costs a few bytes a close; `path` is named in the log now. Not on a shared channel, where
    // libssh would read it.
    void leaveCloseUnanswered(uint32_t id, const QString &path);
    // For a caller that gives up on answers still due.
    void markBroken() { m_broken = true; }

    // Reads the whole file (an SFTPRangeRead from 0 without a limit) until the server reports its end.
    void read(const QByteArray &handle, const QString &path, uint64_t sizeHint, const Progress &progress,
              const Received &received);
    // One entry of a directory listing as the server sent it, valid only during the call that hands it over.
    struct DirectoryEntry : Attributes {
        QByteArrayView name;
        // The line of `ls -l` that version 3 servers send with every entry.
        QByteArrayView longName;
    };
    using DirectoryEntries = std::function<void(const DirectoryEntry &entry)>;
    // How many READDIR requests stay out, so the server goes on with the next batches while we take in the last.
    // OpenSSH's server answers one with at most 100 entries, taking most of a millisecond for them (it stats each).
    // A listing starts with a few out, and from the batch that many in on, each batch adds one more up to the
    // maximum: a folder of fewer batches (a tree walk lists many) costs no request past its end more than that, and
    // a large one keeps the server busy through the few milliseconds that a merge of the listing's display order
    // takes now and then.
    static constexpr int initialDirectoryReadsInFlight = 4;
    static constexpr int maximumDirectoryReadsInFlight = 16;

    // Lists a directory: opens it, reads its batches of entries with initialDirectoryReadsInFlight requests out at
    // first and up to maximumDirectoryReadsInFlight later, hands every entry to `received` in the order the batches
    // arrive, and closes it. Every batch counts, also one that arrives after the answer that reports the end. A
    // failure of the server throws once the requests still out are answered, unless its request came after the one
    // answered with the end. What `received` throws stops the listing: no further batch is asked for and no further
    // entry handed over, the answers still due are taken and the directory closed, so that the channel stays in
    // step, and then it is thrown.
    void readDirectory(const QString &path, const Progress &progress, const DirectoryEntries &received);
    // The plain SFTP rename: fails when `to` exists.
    void rename(const QString &from, const QString &to, const Progress &progress);
    // OpenSSH's "posix-rename@openssh.com": rename(2) on the server, which replaces `to` in one atomic step. Only
    // for servers that announce the extension.
    void posixRename(const QString &from, const QString &to, const Progress &progress);

private:
    // Its requests go out with the channel's own.
    friend class SFTPRangeRead;
    friend class SFTPDirectoryRead;

    struct PendingWrite {
        uint32_t id;
        uint64_t callEnd;
        bool lastOfCall;
    };

    // Reads attributes at the cursor, each field only where their flags name it.
    static bool readAttributes(SFTPAnswerCursor &cursor, Attributes &attributes);
    uint32_t nextId() { return m_nextId++; }
    // Queues a request whose one field after its id is a path.
    uint32_t queuePathRequest(uint8_t type, const QString &path);
    // Sends what is queued, then `packet`.
    void send(const QByteArray &packet);
    void sendBytes(const char *data, size_t length);
    void queue(const QByteArray &packet) { m_outgoing.append(packet); }
    QByteArray receive(uint8_t &type);
    void fillInput(size_t wanted);
    // The next answer, valid until the next call, after the answers to closes sent with closeLater().
    uint8_t receiveView(const char *&body, uint32_t &length);
    uint8_t nextAnswer(const char *&body, uint32_t &length);
    // The next answer that is not one to a close left unanswered: those are read past wherever they come.
    uint8_t nextAnswerPastLeftCloses(const char *&body, uint32_t &length);
    // Reads the STATUS answer to `id` and throws unless it is OK.
    void expectStatus(uint32_t id, const QString &operation, const QString &path);
    void awaitOldestWrite(const QString &path, const Progress &progress,
                          const std::function<void(uint64_t)> &completed);
    [[noreturn]] void fail(const QString &operation);

    ssh_session m_session;
    QString m_endpoint;
    ssh_channel m_channel = nullptr;
    uint32_t m_nextId = 1;
    bool m_broken = false;
    bool m_shared = false;
    std::deque<PendingWrite> m_writes;
    struct UnsettledClose {
        uint32_t id;
        QString path;
    };
    std::deque<UnsettledClose> m_unsettledCloses;
    // Closes whose answers may come at any time, by id.
    QSet<uint32_t> m_closesLeft;
    QByteArray m_packet;
    // Requests queued and not sent yet.
    QByteArray m_outgoing;
    // Not zero-filled: only what arrived is ever read.
    std::unique_ptr<char[]> m_input;
    size_t m_inputCapacity = 0;
    size_t m_inputStart = 0;
    size_t m_inputEnd = 0;
    size_t m_consumed = 0;
};
