#pragma once

#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <utility>

// One listing of a directory on a request channel, as SFTPRequestChannel::readDirectory() describes it: the open,
// the batches of entries with a growing number of requests out (see SFTPRequestChannel), and the close.
//
// run() does all of it at once. Work that lists several folders beside other requests drives it step by step
// instead: start() queues the open, every answer whose id the listing waitsFor() goes to take(), which queues the
// reads that follow, and once it has ended() the handle it opened (if any) is the caller's to close. A listing
// destroyed with answers still due leaves the channel broken().
//
// A caller that will not take a listing's entries (one past a bound of its own) refuse()s it, and goes on taking its
// answers until it has ended(): the channel then stays in step, also where it is the one channel of the connection.
class SFTPDirectoryRead {
public:
    // A batch without entries tells nothing, and every answer keeps the stall time-out from firing: a server that
    // answers each read with an empty batch and never with the end (OpenSSH's never sends one) would keep a listing
    // going for ever. This many in a row, with no batch of entries between them, fail it as listingWithoutEnd: a
    // failure of the listing, not of the connection, which stays in step.
    static constexpr int emptyBatchesInARow = 3;

    SFTPDirectoryRead(SFTPRequestChannel &channel, QString path);
    ~SFTPDirectoryRead();
    SFTPDirectoryRead(const SFTPDirectoryRead &) = delete;
    SFTPDirectoryRead &operator=(const SFTPDirectoryRead &) = delete;

    // Whatever `received` throws refuse()s the listing: it is thrown once the answers still due are in and the
    // handle is closed, before any failure() of the listing.
    void run(const SFTPRequestChannel::Progress &progress, const SFTPRequestChannel::DirectoryEntries &received);

    void start();
    bool waitsFor(uint32_t id) const;
    // Hands the entries of a batch to `received`, none once the listing is refuse()d. Throws a protocol error for an
    // answer that no read of a listing can have (the channel is then broken()), and whatever `received` throws, which
    // refuse()s the listing first: the answers still due can still be taken.
    void take(const SFTPRequestChannel::Answer &answer, const SFTPRequestChannel::DirectoryEntries &received);
    // Asks for no further batch: the listing ends once the answers still due are in.
    void stop() { m_stopped = true; }
    // Stops the listing for `reason` of the caller's (the first one given counts): no further entry is handed over,
    // and refusal() keeps it.
    void refuse(std::exception_ptr reason);
    const std::exception_ptr &refusal() const { return m_refusal; }
    // Every request answered, none to follow.
    bool ended() const { return m_started && m_pending.empty(); }
    // The open directory's handle, empty when the open failed.
    const QByteArray &handle() const { return m_handle; }
    // Once ended(): the failure of the open, or of a read before the one answered with the end, as the server's
    // status; or listingWithoutEnd after emptyBatchesInARow empty batches before the end. The channel is in step
    // after either.
    std::optional<SSHClientError> failure() const;

private:
    // Each request with its place among this listing's requests: the server takes a handle's requests in the order
    // sent, so the place tells which answers lie before the end it reports, whatever order the answers come in.
    struct Pending {
        uint32_t id;
        size_t place;
    };

    void request();
    SSHClientError protocolError();

    SFTPRequestChannel &m_channel;
    const QString m_path;
    bool m_started = false;
    bool m_stopped = false;
    uint32_t m_openId = 0;
    QByteArray m_handle;
    std::deque<Pending> m_pending;
    size_t m_sent = 0;
    size_t m_inFlight = SFTPRequestChannel::initialDirectoryReadsInFlight;
    // Batches with entries, which let the listing ask for more at a time.
    size_t m_batches = 0;
    // The empty batches since the last batch of entries, and the furthest place among them.
    int m_emptyInARow = 0;
    size_t m_emptyReach = 0;
    // The first request answered with the end, and the first answered with an error. Requests sent past the end get
    // an end or an error of their own; an error counts only when its request came before the end.
    std::optional<size_t> m_endPlace;
    std::optional<std::pair<size_t, SSHClientError>> m_readFailure;
    std::optional<SSHClientError> m_openFailure;
    std::exception_ptr m_refusal;
};
