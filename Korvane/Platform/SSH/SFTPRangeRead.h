#pragma once

#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

// A pipelined read of the bytes [start, limit) of an open file, driven one answer at a time, so that reads on
// several channels can run side by side from one thread. Each answer goes to `received` (answers may come for
// any offset; short ones are asked again for the rest). Without a limit the read goes on until the server
// reports the file's end; a file that ends before the limit ends the read there too. Up to `sizeHint` (the size
// the file is expected to have, 0 when unknown) the requests are cut to it, so a small file comes in one answer;
// past it only one request is out until an answer shows that the file goes on. A read given up with requests
// still out leaves the channel broken().
class SFTPRangeRead {
public:
    static constexpr uint64_t noLimit = UINT64_MAX;

    SFTPRangeRead(SFTPRequestChannel &channel, QByteArray handle, QString path, uint64_t start, uint64_t limit,
                  uint64_t sizeHint, size_t maximumInFlight);
    ~SFTPRangeRead();
    SFTPRangeRead(const SFTPRangeRead &) = delete;
    SFTPRangeRead &operator=(const SFTPRangeRead &) = delete;

    // Queues requests until `maximumInFlight` are out or the range is asked for; they go out before the next
    // answer is read.
    void fill();
    // Waits for the next answer on the channel, hands it on, and asks for more.
    void step(const SFTPRequestChannel::Progress &progress, const SFTPRequestChannel::Received &received);
    // Whether the answer `id` belongs to this read.
    bool awaits(uint32_t id) const;
    // An answer taken by someone else that belongs to this read (awaits()): handled as step() would.
    void take(const SFTPRequestChannel::Answer &answer, const SFTPRequestChannel::Received &received);
    // Forgets a request whose answer came after the read failed; true when it was one of this read's.
    bool discard(uint32_t id);
    bool finished() const { return m_inFlight.empty(); }
    // Where the server reported the file's end, when it did.
    std::optional<uint64_t> end() const { return m_end; }

private:
    struct Request {
        uint32_t id;
        uint64_t offset;
        uint32_t length;
    };
    void request(uint64_t offset, uint32_t length);

    SFTPRequestChannel &m_channel;
    const QByteArray m_handle;
    const QString m_path;
    const uint64_t m_limit;
    const uint64_t m_hint;
    const size_t m_maximumInFlight;
    std::deque<Request> m_inFlight;
    uint64_t m_nextOffset;
    std::optional<uint64_t> m_end;
    bool m_pastHint = false;
};
