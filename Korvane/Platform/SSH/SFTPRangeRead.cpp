/*
 * Keeps a bounded set of SFTP read requests queued on an SFTPRequestChannel and settles their
 * answers one at a time. fill() issues requests from m_nextOffset while the in-flight count, the
 * range and an unknown end allow. step() pulls the next answer off the channel, and take() matches
 * it by id against m_inFlight, hands the data on, asks again for the missing tail of a short
 * answer, and refills. An EOF status or an empty data answer records m_end; that stops new
 * requests while the ones already out are drained. The channel is marked broken only when answers
 * would stay unmatched or the stream is malformed.
 */
#include "Korvane/Platform/SSH/SFTPRangeRead.h"

#include "Korvane/Platform/SSH/SFTPAnswerReader.h"
#include "Korvane/Platform/SSH/SFTPPacket.h"
#include "Korvane/Platform/SSH/SSHClientError.h"

#include <QtEndian>
#include <algorithm>
#include <libssh/sftp.h>

using namespace SFTPPacket;

// m_hint is clamped to the limit so the hint test in fill() never reaches past the range. A
// maximumInFlight of 0 is raised to 1 so fill() can always issue a request.
SFTPRangeRead::SFTPRangeRead(SFTPRequestChannel &channel, QByteArray handle, QString path, uint64_t start,
                             uint64_t limit, uint64_t sizeHint, size_t maximumInFlight)
    : m_channel(channel)
    , m_handle(std::move(handle))
    , m_path(std::move(path))
    , m_limit(limit)
    , m_hint(std::min(sizeHint, limit))
    , m_maximumInFlight(std::max<size_t>(maximumInFlight, 1))
    , m_nextOffset(start)
{}

SFTPRangeRead::~SFTPRangeRead()
{
    // Answers still due would be taken for answers to later requests.
    if (!m_inFlight.empty())
        m_channel.markBroken();
}

// The request is only queued on the channel. It is recorded with its id, offset and length so
// take() can match the answer and check its size.
void SFTPRangeRead::request(uint64_t offset, uint32_t length)
{
    const uint32_t id = m_channel.nextId();
    QByteArray packet = startPacket(SSH_FXP_READ, id, 64 + m_handle.size());
    appendString(packet, m_handle);
    appendUint64(packet, offset);
    appendUint32(packet, length);
    sealPacket(packet);
    m_channel.queue(packet);
    m_inFlight.push_back(Request{id, offset, length});
}

void SFTPRangeRead::fill()
{
    // Up to the expected size the requests are cut to it, so a small file comes in one answer; past it only one
    // request is out until an answer shows that the file goes on.
    while (!m_end && m_inFlight.size() < m_maximumInFlight && m_nextOffset < m_limit) {
        // Example with sizeHint 0 (unknown): m_hint is 0, so the first request runs up to
        // readRequestSize. The next pass returns because that request's offset 0 is at the hint.
        // Pipelining starts once a data answer sets m_pastHint.
        if (m_nextOffset >= m_hint && !m_pastHint &&
            std::any_of(m_inFlight.begin(), m_inFlight.end(),
                        [this](const Request &pending) { return pending.offset >= m_hint; }))
            return;
        // Below the hint, the last request is cut so it ends exactly at the hint. Past it,
        // requests run toward the limit in readRequestSize steps.
        const uint64_t left = m_nextOffset < m_hint ? m_hint - m_nextOffset : m_limit - m_nextOffset;
        const uint32_t length = uint32_t(std::min<uint64_t>(SFTPRequestChannel::readRequestSize, left));
        request(m_nextOffset, length);
        m_nextOffset += length;
    }
}

// The answer's body points into the channel's input buffer and is valid only until the next answer
// is read, so take() must finish with it first.
void SFTPRangeRead::step(const SFTPRequestChannel::Progress &progress, const SFTPRequestChannel::Received &received)
{
    take(m_channel.takeAnswer(progress), received);
}

bool SFTPRangeRead::awaits(uint32_t id) const
{
    return std::any_of(m_inFlight.begin(), m_inFlight.end(), [id](const Request &pending) { return pending.id == id; });
}

// Dropping the entry without handing on data keeps finished() accurate for answers read after this
// read failed.
bool SFTPRangeRead::discard(uint32_t id)
{
    const auto found =
        std::find_if(m_inFlight.begin(), m_inFlight.end(), [id](const Request &pending) { return pending.id == id; });
    if (found == m_inFlight.end())
        return false;
    m_inFlight.erase(found);
    return true;
}

void SFTPRangeRead::take(const SFTPRequestChannel::Answer &answer, const SFTPRequestChannel::Received &received)
{
    const char *body = answer.body;
    const uint32_t length = answer.length;
    // Servers answer in order as a rule; the search takes any other order as well.
    const auto found = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                    [&answer](const Request &pending) { return pending.id == answer.id; });
    // An unknown id means the stream no longer lines up with the requests, so the channel is
    // broken for every user.
    if (found == m_inFlight.end()) {
        m_channel.markBroken();
        throw SSHClientError(SSHClientError::Case::protocolError, m_path,
                             QStringLiteral("read \"%1\": an answer to no request").arg(m_path));
    }
    const Request answered = *found;
    m_inFlight.erase(found);
    if (answer.type == SSH_FXP_STATUS) {
        // A status answer too short to hold a code is treated as a failure.
        const uint32_t code = length >= 4 ? qFromBigEndian<uint32_t>(body) : uint32_t(SSH_FX_FAILURE);
        if (code != SSH_FX_EOF) {
            // The reader skips the code already read and takes the message; if the message is
            // missing, it stays empty.
            SFTPAnswerReader reader(QByteArrayView(body, qsizetype(length)));
            QByteArray message;
            uint32_t skip = 0;
            reader.uint32(skip);
            reader.string(message);
            throw SSHClientError::fromSftpStatus(QStringLiteral("read"), m_path, message, code);
        }
        // m_end keeps the lowest offset at which EOF was reported, because answers may arrive out
        // of order. fill() then issues nothing more.
        m_end = std::min(m_end.value_or(answered.offset), answered.offset);
        fill();
        return;
    }
    const uint32_t dataLength = length >= 4 ? qFromBigEndian<uint32_t>(body) : 0;
    // The data must fit inside the answer and must not exceed what was asked; otherwise the
    // offsets handed on would be wrong.
    if (answer.type != SSH_FXP_DATA || length < 4 || dataLength > length - 4 || dataLength > answered.length) {
        m_channel.markBroken();
        throw SSHClientError(SSHClientError::Case::protocolError, m_path,
                             QStringLiteral("read \"%1\": an unexpected SFTP answer").arg(m_path));
    }
    if (dataLength == 0) {
        m_end = std::min(m_end.value_or(answered.offset), answered.offset);
        fill();
        return;
    }
    received(answered.offset, body + 4, dataLength);
    if (answered.offset >= m_hint)
        m_pastHint = true;
    // Example: asking 32768 bytes at offset 0 and getting 20000 re-asks 12768 bytes at offset
    // 20000, unless EOF was already reported at or below 20000. The re-ask takes the answered
    // request's slot, so the in-flight count does not change.
    const uint64_t reached = answered.offset + dataLength;
    // A short answer is no end: the rest is asked for again at its own offset.
    if (dataLength < answered.length && (!m_end || reached < *m_end))
        request(reached, answered.length - dataLength);
    fill();
}
