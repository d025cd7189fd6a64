/*
 * Speaks SFTP version 3 over one SSH channel: either a second channel that start() opens, or a
 * shared one that is neither closed nor freed here. Requests are built with SFTPPacket and are
 * either sent at once or queued for later; every send and every answer read first sends the queued
 * bytes, so no answer is awaited for a request still held back. Answers are parsed in place from
 * one growable input buffer. Callers rely on the server answering in request order: each caller
 * must consume the answers due to it before the next caller reads. For that reason, closes sent
 * without waiting are settled first, and any mismatch sets m_broken.
 */
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SFTPAnswerCursor.h"
#include "Korvane/Platform/SSH/SFTPAnswerReader.h"
#include "Korvane/Platform/SSH/SFTPDirectoryRead.h"
#include "Korvane/Platform/SSH/SFTPPacket.h"
#include "Korvane/Platform/SSH/SFTPRangeRead.h"
#include "Korvane/Platform/SSH/SSHClientError.h"

#include <QByteArrayView>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <libssh/sftp.h>
#include <optional>

using namespace SFTPPacket;

namespace {

// Far above any answer to our requests; a longer length means the stream is out of step.
constexpr uint32_t maximumAnswer = 512 * 1024;

} // namespace

// This object owns no channel until start() opens one.
SFTPRequestChannel::SFTPRequestChannel(ssh_session session, QString endpoint)
    : m_session(session)
    , m_endpoint(std::move(endpoint))
{}

// A shared channel belongs to someone else. The destructor leaves it alone, and closeLater() waits
// for each close's answer instead of leaving it unread.
SFTPRequestChannel::SFTPRequestChannel(ssh_session session, QString endpoint, ssh_channel shared)
    : m_session(session)
    , m_endpoint(std::move(endpoint))
    , m_channel(shared)
    , m_shared(true)
{}

SFTPRequestChannel::~SFTPRequestChannel()
{
    // A broken channel has answers in an unknown state, so it is freed without a close request. A
    // lost session cannot carry a close either.
    if (m_channel && !m_shared) {
        if (!m_broken && ssh_is_connected(m_session))
            ssh_channel_close(m_channel);
        ssh_channel_free(m_channel);
    }
}

// Always throws, after marking the channel broken. The checks pick the most specific cause: a lost
// session, then a channel the server closed, else the session's last error.
void SFTPRequestChannel::fail(const QString &operation)
{
    m_broken = true;
    if (!ssh_is_connected(m_session))
        throw SSHClientError::fromSession(m_session, operation);
    if (m_channel && (!ssh_channel_is_open(m_channel) || ssh_channel_is_eof(m_channel)))
        throw SSHClientError(SSHClientError::Case::connectionLost, m_endpoint,
                             operation + QStringLiteral(": the server closed the SFTP channel"));
    throw SSHClientError::fromSession(m_session, operation);
}

void SFTPRequestChannel::start()
{
    m_channel = ssh_channel_new(m_session);
    if (!m_channel || ssh_channel_open_session(m_channel) != SSH_OK) {
        // Without a channel or a session, this is a connection fault and fail() reports it. A live
        // session that refused the channel means only that SFTP on a second channel is
        // unavailable.
        if (!m_channel || !ssh_is_connected(m_session))
            fail(QStringLiteral("open a second SFTP channel"));
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::sftpUnavailable, m_endpoint,
                             QStringLiteral("the server refused a second channel: ") +
                                 QString::fromUtf8(ssh_get_error(m_session)));
    }
    if (ssh_channel_request_subsystem(m_channel, "sftp") != SSH_OK) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::sftpUnavailable, m_endpoint,
                             QStringLiteral("the server refused a second sftp subsystem: ") +
                                 QString::fromUtf8(ssh_get_error(m_session)));
    }
    // The init packet has no request id, so it is built by hand. Its length of 5 counts the type
    // byte and the 4-byte version 3 that follow the length field.
    QByteArray init;
    appendUint32(init, 5);
    init.append(char(SSH_FXP_INIT));
    appendUint32(init, 3);
    send(init);
    uint8_t type = 0;
    const QByteArray version = receive(type);
    uint32_t number = 0;
    // A version below 3 is refused; all requests here use the version 3 encoding.
    if (type != SSH_FXP_VERSION || !SFTPAnswerReader(version).uint32(number) || number < 3) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::sftpUnavailable, m_endpoint,
                             QStringLiteral("the second SFTP channel did not agree on version 3"));
    }
}

void SFTPRequestChannel::send(const QByteArray &packet)
{
    // Whatever was queued goes first: a close must never overtake the writes before it.
    flush();
    sendBytes(packet.constData(), size_t(packet.size()));
}

void SFTPRequestChannel::flush()
{
    if (m_outgoing.isEmpty())
        return;
    sendBytes(m_outgoing.constData(), size_t(m_outgoing.size()));
    m_outgoing.resize(0);
}

void SFTPRequestChannel::sendBytes(const char *bytes, size_t length)
{
    const char *data = bytes;
    size_t left = length;
    while (left > 0) {
        // ssh_channel_write may take fewer bytes than given, so the loop sends the rest. A count
        // of 0 or below means nothing more can be written, and fail() throws.
        const int written = ssh_channel_write(m_channel, data, uint32_t(left));
        if (written <= 0)
            fail(QStringLiteral("send an SFTP request"));
        data += written;
        left -= size_t(written);
    }
}

// Ensures at least `wanted` unread bytes sit from m_inputStart on. It may move them to the
// buffer's start, so any pointer into the buffer taken for an earlier answer is invalid
// afterwards.
void SFTPRequestChannel::fillInput(size_t wanted)
{
    if (m_inputEnd - m_inputStart >= wanted)
        return;
    // Moving the unread bytes to the front stops the buffer from growing with every answer.
    if (m_inputStart > 0) {
        std::memmove(m_input.get(), m_input.get() + m_inputStart, m_inputEnd - m_inputStart);
        m_inputEnd -= m_inputStart;
        m_inputStart = 0;
    }
    // The buffer is at least receiveWindow long, and longer only when a single packet needs more.
    if (m_inputCapacity < std::max(wanted, receiveWindow)) {
        const size_t capacity = std::max(wanted, receiveWindow);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (m_inputEnd > 0)
            std::memcpy(grown.get(), m_input.get(), m_inputEnd);
        m_input = std::move(grown);
        m_inputCapacity = capacity;
    }
    while (m_inputEnd < wanted) {
        // Asking for more than libssh holds and may still receive makes it open the channel's window that far:
        // its own 1.28 MB would cap a download near 100 MiB/s at 10 ms round trip.
        const uint32_t room = uint32_t(m_inputCapacity - m_inputEnd);
        const int count = ssh_channel_read(m_channel, m_input.get() + m_inputEnd, room, 0);
        // A zero count on an open, connected channel just means no data yet, and the loop reads
        // again. End of file or a lost session cannot bring more data.
        if (count == SSH_ERROR || (count == 0 && (ssh_channel_is_eof(m_channel) || !ssh_is_connected(m_session))))
            fail(QStringLiteral("read an SFTP answer"));
        m_inputEnd += size_t(std::max(count, 0));
    }
}

uint8_t SFTPRequestChannel::receiveView(const char *&body, uint32_t &length)
{
    // Each close sent by closeLater() is answered before anything sent after it, so its answer
    // must come next. A failing status is logged, not thrown, since no caller waits for it.
    while (!m_unsettledCloses.empty()) {
        const UnsettledClose close = m_unsettledCloses.front();
        m_unsettledCloses.pop_front();
        const uint8_t type = nextAnswerPastLeftCloses(body, length);
        // A length below 8 leaves no room for both the id and the status code.
        if (type != SSH_FXP_STATUS || length < 8 || qFromBigEndian<uint32_t>(body) != close.id) {
            m_broken = true;
            throw SSHClientError(SSHClientError::Case::protocolError, close.path,
                                 QStringLiteral("close: an unexpected SFTP answer"));
        }
        if (const uint32_t code = qFromBigEndian<uint32_t>(body + 4); code != SSH_FX_OK)
            Logger::sftp().error(
                QStringLiteral("closing %1: SFTP server status %2").arg(close.path, QString::number(code)));
    }
    return nextAnswerPastLeftCloses(body, length);
}

uint8_t SFTPRequestChannel::nextAnswerPastLeftCloses(const char *&body, uint32_t &length)
{
    for (;;) {
        const uint8_t type = nextAnswer(body, length);
        // Answers to closes given up through leaveCloseUnanswered() can arrive at any later point.
        // They are skipped here, and each id is removed once seen.
        if (m_closesLeft.isEmpty() || length < 4)
            return type;
        const auto left = m_closesLeft.find(qFromBigEndian<uint32_t>(body));
        if (left == m_closesLeft.end())
            return type;
        if (type != SSH_FXP_STATUS || length < 8 || qFromBigEndian<uint32_t>(body + 4) != SSH_FX_OK)
            Logger::sftp().error(QStringLiteral("the SFTP server refused the close %1 left unanswered before")
                                     .arg(QString::number(*left)));
        m_closesLeft.erase(left);
    }
}

// The close is no longer awaited. Its answer is read past whenever it arrives, so it is never
// taken for another request's answer.
void SFTPRequestChannel::leaveCloseUnanswered(uint32_t id, const QString &path)
{
    Logger::sftp().notice(QStringLiteral("closing %1: not waited for any longer, its answer (to the close %2) is read "
                                         "past whenever it comes")
                              .arg(path, QString::number(id)));
    m_closesLeft.insert(id);
}

uint8_t SFTPRequestChannel::nextAnswer(const char *&body, uint32_t &length)
{
    // Queued requests go out before waiting; otherwise the awaited answer could belong to a
    // request never sent.
    flush();
    // The previous answer is released only now, so the body handed out last time stayed valid
    // until this call.
    m_inputStart += std::exchange(m_consumed, 0);
    fillInput(5);
    // The first 5 bytes hold the length field and the type; the length counts the type byte and
    // the body.
    const uint32_t packetLength = qFromBigEndian<uint32_t>(m_input.get() + m_inputStart);
    // A zero or oversized length means the stream is out of step; reading on would treat arbitrary
    // bytes as packets.
    if (packetLength < 1 || packetLength > maximumAnswer) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, m_endpoint,
                             QStringLiteral("an SFTP answer of %1 bytes").arg(packetLength));
    }
    fillInput(4 + size_t(packetLength));
    // Example: a length field of 13 puts the type at byte 4, gives a 12-byte body (the id, then
    // the rest), and releases 17 bytes at the next read.
    const uint8_t type = uint8_t(m_input[m_inputStart + 4]);
    body = m_input.get() + m_inputStart + 5;
    length = packetLength - 1;
    m_consumed = 4 + size_t(packetLength);
    return type;
}

QByteArray SFTPRequestChannel::receive(uint8_t &type)
{
    const char *body = nullptr;
    uint32_t length = 0;
    type = receiveView(body, length);
    // The copy outlives the next read, unlike the body from receiveView().
    return QByteArray(body, qsizetype(length));
}

// A failing status leaves the channel usable because its answer was consumed. A wrong type or id
// means the answers no longer line up, so the channel is broken.
void SFTPRequestChannel::expectStatus(uint32_t id, const QString &operation, const QString &path)
{
    uint8_t type = 0;
    const QByteArray answer = receive(type);
    SFTPAnswerReader reader(answer);
    uint32_t answerId = 0;
    uint32_t code = 0;
    QByteArray message;
    if (type != SSH_FXP_STATUS || !reader.uint32(answerId) || answerId != id || !reader.uint32(code)) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, path,
                             operation + QStringLiteral(": an unexpected SFTP answer"));
    }
    if (code == SSH_FX_OK)
        return;
    reader.string(message);
    throw SSHClientError::fromSftpStatus(operation, path, message, code);
}

QByteArray SFTPRequestChannel::open(const QString &path, uint32_t flags, const Progress &progress)
{
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_OPEN, id);
    appendString(packet, FileNameBytes::encode(path));
    appendUint32(packet, flags);
    // No attributes: the server applies its defaults, as for a file that any other client creates.
    appendUint32(packet, 0);
    sealPacket(packet);
    send(packet);
    uint8_t type = 0;
    const QByteArray answer = receive(type);
    // Progress is reported as soon as the answer is read, before the answer is judged.
    progress();
    if (type == SSH_FXP_STATUS) {
        SFTPAnswerReader reader(answer);
        uint32_t answerId = 0;
        uint32_t code = 0;
        QByteArray message;
        // The answer to another request: whichever answer is still due would be taken for a later request's.
        if (!reader.uint32(answerId) || answerId != id || !reader.uint32(code) || code == SSH_FX_OK) {
            m_broken = true;
            throw SSHClientError(SSHClientError::Case::protocolError, path,
                                 QStringLiteral("open \"%1\": an unexpected SFTP answer").arg(path));
        }
        reader.string(message);
        throw SSHClientError::fromSftpStatus(QStringLiteral("open"), path, message, code);
    }
    SFTPAnswerReader reader(answer);
    uint32_t answerId = 0;
    QByteArray handle;
    if (type != SSH_FXP_HANDLE || !reader.uint32(answerId) || answerId != id || !reader.string(handle)) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, path,
                             QStringLiteral("open \"%1\": an unexpected SFTP answer").arg(path));
    }
    return handle;
}

void SFTPRequestChannel::write(const QByteArray &handle, uint64_t offset, const char *data, size_t length,
                               const QString &path, const Progress &progress,
                               const std::function<void(uint64_t)> &completed)
{
    // The requests go out together: libssh cuts what one call hands it into packets of the server's maximum size,
    // where a call per request would end each with a packet of a few header bytes (a fifth more packets for the
    // server to take apart).
    const uint64_t end = offset + length;
    // m_packet collects one batch of write packets and is reused across calls.
    m_packet.resize(0);
    // This lambda shadows the member flush(); send() still sends the queued requests before the
    // batch.
    const auto flush = [this] {
        if (!m_packet.isEmpty())
            send(m_packet);
        m_packet.resize(0);
    };
    while (length > 0) {
        // At most maximumWritesInFlight writes stay unanswered. The batch built so far goes out,
        // then the oldest answers are awaited until a slot frees.
        if (m_writes.size() >= size_t(maximumWritesInFlight)) {
            flush();
            while (m_writes.size() >= size_t(maximumWritesInFlight))
                awaitOldestWrite(path, progress, completed);
        }
        const uint32_t piece = uint32_t(std::min<size_t>(length, writeRequestSize));
        const uint32_t id = nextId();
        const qsizetype start = m_packet.size();
        m_packet.append(startPacket(SSH_FXP_WRITE, id));
        appendString(m_packet, handle);
        appendUint64(m_packet, offset);
        appendString(m_packet, data, piece);
        sealPacket(m_packet, start);
        offset += piece;
        data += piece;
        length -= piece;
        // Each piece records the end offset of the whole call, and the last piece is flagged, so
        // completed() fires once per call with that offset.
        m_writes.push_back(PendingWrite{id, end, length == 0});
    }
    flush();
}

void SFTPRequestChannel::awaitOldestWrite(const QString &path, const Progress &progress,
                                          const std::function<void(uint64_t)> &completed)
{
    // Answers come in request order, so the oldest pending write's status is the next answer.
    const PendingWrite oldest = m_writes.front();
    m_writes.pop_front();
    try {
        expectStatus(oldest.id, QStringLiteral("write"), path);
    } catch (...) {
        // The answers still due would be read as answers to later requests.
        m_broken = true;
        m_writes.clear();
        throw;
    }
    // completed() gets the call's end offset only once the call's last piece is acknowledged.
    progress();
    if (oldest.lastOfCall && completed)
        completed(oldest.callEnd);
}

void SFTPRequestChannel::finishWrites(const QString &path, const Progress &progress,
                                      const std::function<void(uint64_t)> &completed)
{
    while (!m_writes.empty())
        awaitOldestWrite(path, progress, completed);
}

void SFTPRequestChannel::close(const QByteArray &handle, const QString &path, const Progress &progress)
{
    // Waits for the close's status before returning. A failing status throws without breaking the
    // channel.
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_CLOSE, id);
    appendString(packet, handle);
    sealPacket(packet);
    send(packet);
    expectStatus(id, QStringLiteral("close"), path);
    progress();
}

void SFTPRequestChannel::closeLater(const QByteArray &handle, const QString &path)
{
    // On libssh's channel an answer left behind would reach libssh's own next request.
    if (m_shared) {
        close(handle, path, [] {});
        return;
    }
    // receiveView() settles this answer before any later one; a failing status there is only
    // logged.
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_CLOSE, id);
    appendString(packet, handle);
    sealPacket(packet);
    send(packet);
    m_unsettledCloses.push_back(UnsettledClose{id, path});
}

void SFTPRequestChannel::rename(const QString &from, const QString &to, const Progress &progress)
{
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_RENAME, id);
    appendString(packet, FileNameBytes::encode(from));
    appendString(packet, FileNameBytes::encode(to));
    sealPacket(packet);
    send(packet);
    expectStatus(id, QStringLiteral("rename"), from);
    progress();
}

void SFTPRequestChannel::posixRename(const QString &from, const QString &to, const Progress &progress)
{
    // The extension name goes first, then the two paths in the same encoding as rename().
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_EXTENDED, id);
    appendString(packet, QByteArrayLiteral("posix-rename@openssh.com"));
    appendString(packet, FileNameBytes::encode(from));
    appendString(packet, FileNameBytes::encode(to));
    sealPacket(packet);
    send(packet);
    expectStatus(id, QStringLiteral("posix-rename"), from);
    progress();
}

uint32_t SFTPRequestChannel::queueOpen(const QString &path, uint32_t flags)
{
    // Queued, not sent. The caller matches the answer by the returned id and gets the handle with
    // handleOf().
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_OPEN, id);
    appendString(packet, FileNameBytes::encode(path));
    appendUint32(packet, flags);
    // No attributes: the server applies its defaults, as for a file that any other client creates.
    appendUint32(packet, 0);
    sealPacket(packet);
    queue(packet);
    return id;
}

uint32_t SFTPRequestChannel::queueWrite(const QByteArray &handle, uint64_t offset, const char *data, uint32_t length)
{
    // Straight into the queue, one copy of the data; a large queue goes out at once to keep memory bounded.
    const uint32_t id = nextId();
    // Each packet is sealed in place at its own start, so many packets share the queue.
    const qsizetype start = m_outgoing.size();
    m_outgoing.append(startPacket(SSH_FXP_WRITE, id));
    appendString(m_outgoing, handle);
    appendUint64(m_outgoing, offset);
    appendString(m_outgoing, data, length);
    sealPacket(m_outgoing, start);
    // Once the queue holds two write requests' worth of bytes, it is sent; this bounds memory
    // however many writes are queued.
    if (m_outgoing.size() >= qsizetype(writeRequestSize) * 2)
        flush();
    return id;
}

uint32_t SFTPRequestChannel::queueClose(const QByteArray &handle)
{
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_CLOSE, id);
    appendString(packet, handle);
    sealPacket(packet);
    queue(packet);
    return id;
}

uint32_t SFTPRequestChannel::queueMakeDirectory(const QString &path)
{
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_MKDIR, id);
    appendString(packet, FileNameBytes::encode(path));
    // Attributes with only the permissions flag set, carrying mode 0777.
    appendUint32(packet, SSH_FILEXFER_ATTR_PERMISSIONS);
    appendUint32(packet, 0777);
    sealPacket(packet);
    queue(packet);
    return id;
}

uint32_t SFTPRequestChannel::queuePathRequest(uint8_t type, const QString &path)
{
    // Builds every request whose only argument is a path: LSTAT, REMOVE and RMDIR.
    const uint32_t id = nextId();
    QByteArray packet = startPacket(type, id);
    appendString(packet, FileNameBytes::encode(path));
    sealPacket(packet);
    queue(packet);
    return id;
}

uint32_t SFTPRequestChannel::queueLinkStatus(const QString &path)
{
    return queuePathRequest(SSH_FXP_LSTAT, path);
}

uint32_t SFTPRequestChannel::queueRemove(const QString &path)
{
    return queuePathRequest(SSH_FXP_REMOVE, path);
}

uint32_t SFTPRequestChannel::queueRemoveDirectory(const QString &path)
{
    return queuePathRequest(SSH_FXP_RMDIR, path);
}

SFTPRequestChannel::Answer SFTPRequestChannel::takeAnswer(const Progress &progress)
{
    Answer answer;
    const char *body = nullptr;
    uint32_t length = 0;
    // body points into the input buffer and stays valid only until the next answer is read.
    answer.type = receiveView(body, length);
    // Each answer handled here starts with the request id; without one, the answer cannot be
    // matched.
    if (length < 4) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, m_endpoint,
                             QStringLiteral("an SFTP answer without a request id"));
    }
    answer.id = qFromBigEndian<uint32_t>(body);
    answer.body = body + 4;
    answer.length = length - 4;
    progress();
    return answer;
}

void SFTPRequestChannel::expectOk(const Answer &answer, const QString &operation, const QString &path)
{
    // The Answer's id was already removed by takeAnswer(), so the status code is the first field.
    SFTPAnswerReader reader(QByteArrayView(answer.body, qsizetype(answer.length)));
    uint32_t code = 0;
    if (answer.type != SSH_FXP_STATUS || !reader.uint32(code)) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, path,
                             operation + QStringLiteral(": an unexpected SFTP answer"));
    }
    if (code == SSH_FX_OK)
        return;
    QByteArray message;
    reader.string(message);
    throw SSHClientError::fromSftpStatus(operation, path, message, code);
}

bool SFTPRequestChannel::readAttributes(SFTPAnswerCursor &cursor, Attributes &attributes)
{
    // Parses version 3 attributes in flag order. It keeps size, permissions and modification time,
    // and skips the owner ids, the access time and the extended pairs. It returns false on a
    // truncated answer; fields whose flag is absent keep their earlier values.
    uint32_t ignored = 0;
    if (!cursor.uint32(attributes.flags))
        return false;
    if ((attributes.flags & SSH_FILEXFER_ATTR_SIZE) && !cursor.uint64(attributes.size))
        return false;
    if ((attributes.flags & SSH_FILEXFER_ATTR_UIDGID) && !(cursor.uint32(ignored) && cursor.uint32(ignored)))
        return false;
    if ((attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && !cursor.uint32(attributes.permissions))
        return false;
    if ((attributes.flags & SSH_FILEXFER_ATTR_ACMODTIME) &&
        !(cursor.uint32(ignored) && cursor.uint32(attributes.modifiedAt)))
        return false;
    if (attributes.flags & SSH_FILEXFER_ATTR_EXTENDED) {
        uint32_t count = 0;
        if (!cursor.uint32(count))
            return false;
        QByteArrayView skipped;
        for (uint32_t index = 0; index < count; ++index) {
            if (!cursor.string(skipped) || !cursor.string(skipped))
                return false;
        }
    }
    return true;
}

std::optional<SFTPRequestChannel::Attributes>
SFTPRequestChannel::attributesOf(const Answer &answer, const QString &operation, const QString &path)
{
    // A missing file is an answer, not an error, and gives nullopt. Any other failing status
    // throws from expectOk(). An OK status carries no attributes and falls through to the protocol
    // error below.
    if (answer.type == SSH_FXP_STATUS) {
        SFTPAnswerCursor cursor(answer.body, answer.length);
        uint32_t code = 0;
        if (cursor.uint32(code) && code == SSH_FX_NO_SUCH_FILE)
            return std::nullopt;
        expectOk(answer, operation, path);
        // An OK carries no attributes.
    } else if (answer.type == SSH_FXP_ATTRS) {
        SFTPAnswerCursor cursor(answer.body, answer.length);
        Attributes attributes;
        if (readAttributes(cursor, attributes))
            return attributes;
    }
    m_broken = true;
    throw SSHClientError(SSHClientError::Case::protocolError, path,
                         operation + QStringLiteral(": an unexpected SFTP answer"));
}

QByteArray SFTPRequestChannel::handleOf(const Answer &answer, const QString &path)
{
    // A failing status throws its own error from expectOk(); only an OK reaches the protocol
    // error.
    if (answer.type == SSH_FXP_STATUS) {
        expectOk(answer, QStringLiteral("open"), path);
        // An OK is no handle.
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, path,
                             QStringLiteral("open \"%1\": an unexpected SFTP answer").arg(path));
    }
    SFTPAnswerReader reader(QByteArrayView(answer.body, qsizetype(answer.length)));
    QByteArray handle;
    if (answer.type != SSH_FXP_HANDLE || !reader.string(handle)) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, path,
                             QStringLiteral("open \"%1\": an unexpected SFTP answer").arg(path));
    }
    return handle;
}

void SFTPRequestChannel::read(const QByteArray &handle, const QString &path, uint64_t sizeHint,
                              const Progress &progress, const Received &received)
{
    // Reads the whole file from offset 0 without a limit, ending at the server's end of file. If a
    // step throws with requests still out, the range's destructor marks this channel broken.
    SFTPRangeRead range(*this, handle, path, 0, SFTPRangeRead::noLimit, sizeHint, size_t(maximumReadsInFlight));
    range.fill();
    while (!range.finished())
        range.step(progress, received);
}

std::optional<SSHClientError> SFTPRequestChannel::closeAfterWrites(const QByteArray &handle, const QString &path,
                                                                   const Progress &progress,
                                                                   const std::function<void(uint64_t)> &completed)
{
    // The close goes out before the writes' answers are awaited, which saves a round trip.
    return awaitClose(sendClose(handle), path, progress, completed);
}

uint32_t SFTPRequestChannel::sendClose(const QByteArray &handle)
{
    // Servers answer in the order of the requests, so the close goes out now and its answer comes after the writes'
    // answers: one round trip less per file. A close answered before a write fails as out of order.
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_CLOSE, id);
    appendString(packet, handle);
    sealPacket(packet);
    send(packet);
    return id;
}

std::optional<SSHClientError> SFTPRequestChannel::awaitClose(uint32_t id, const QString &path, const Progress &progress,
                                                             const std::function<void(uint64_t)> &completed)
{
    try {
        // A failed write leaves this close's answer, and possibly others, still due, so the
        // channel cannot be reused.
        finishWrites(path, progress, completed);
    } catch (...) {
        m_broken = true;
        throw;
    }
    try {
        expectStatus(id, QStringLiteral("close"), path);
    } catch (const SSHClientError &error) {
        // Only the close's own failing status is returned, so the caller can decide what to do;
        // protocol and connection errors still throw.
        if (error.errorCase() != SSHClientError::Case::sftpStatus)
            throw;
        return error;
    }
    progress();
    return std::nullopt;
}

void SFTPRequestChannel::readDirectory(const QString &path, const Progress &progress, const DirectoryEntries &received)
{
    SFTPDirectoryRead(*this, path).run(progress, received);
}
