#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHClientError.h"

#include <QByteArrayView>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <libssh/sftp.h>
#include <optional>

namespace {

// Far above any answer to our requests; a longer length means the stream is out of step.
constexpr uint32_t maximumAnswer = 512 * 1024;

void appendUint32(QByteArray &packet, uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    packet.append(bytes, 4);
}

void appendUint64(QByteArray &packet, uint64_t value)
{
    char bytes[8];
    qToBigEndian(value, bytes);
    packet.append(bytes, 8);
}

void appendString(QByteArray &packet, const char *data, size_t length)
{
    appendUint32(packet, uint32_t(length));
    packet.append(data, qsizetype(length));
}

void appendString(QByteArray &packet, const QByteArray &text)
{
    appendString(packet, text.constData(), size_t(text.size()));
}

// Starts a packet: room for the length, the type and the request id.
QByteArray startPacket(uint8_t type, uint32_t id, qsizetype reserve = 64)
{
    QByteArray packet;
    packet.reserve(reserve);
    appendUint32(packet, 0);
    packet.append(char(type));
    appendUint32(packet, id);
    return packet;
}

// Reads the fields of an answer. It keeps a view, not the bytes: what it reads must outlive it, so it takes no
// temporary array.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {}
    explicit Reader(QByteArray &&) = delete;
    bool uint32(uint32_t &value)
    {
        if (m_position + 4 > m_bytes.size())
            return false;
        value = qFromBigEndian<uint32_t>(m_bytes.constData() + m_position);
        m_position += 4;
        return true;
    }
    bool string(QByteArray &value)
    {
        uint32_t length = 0;
        if (!uint32(length) || m_position + qsizetype(length) > m_bytes.size())
            return false;
        value = m_bytes.sliced(m_position, length).toByteArray();
        m_position += length;
        return true;
    }

private:
    const QByteArrayView m_bytes;
    qsizetype m_position = 0;
};

} // namespace

SFTPRequestChannel::SFTPRequestChannel(ssh_session session, QString endpoint)
    : m_session(session)
    , m_endpoint(std::move(endpoint))
{}

SFTPRequestChannel::SFTPRequestChannel(ssh_session session, QString endpoint, ssh_channel shared)
    : m_session(session)
    , m_endpoint(std::move(endpoint))
    , m_channel(shared)
    , m_shared(true)
{}

SFTPRequestChannel::~SFTPRequestChannel()
{
    if (m_channel && !m_shared) {
        if (!m_broken && ssh_is_connected(m_session))
            ssh_channel_close(m_channel);
        ssh_channel_free(m_channel);
    }
}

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
    QByteArray init;
    appendUint32(init, 5);
    init.append(char(SSH_FXP_INIT));
    appendUint32(init, 3);
    send(init);
    uint8_t type = 0;
    const QByteArray version = receive(type);
    uint32_t number = 0;
    if (type != SSH_FXP_VERSION || !Reader(version).uint32(number) || number < 3) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::sftpUnavailable, m_endpoint,
                             QStringLiteral("the second SFTP channel did not agree on version 3"));
    }
}

void SFTPRequestChannel::send(const QByteArray &packet)
{
    const char *data = packet.constData();
    size_t left = size_t(packet.size());
    while (left > 0) {
        const int written = ssh_channel_write(m_channel, data, uint32_t(left));
        if (written <= 0)
            fail(QStringLiteral("send an SFTP request"));
        data += written;
        left -= size_t(written);
    }
}

void SFTPRequestChannel::fillInput(size_t wanted)
{
    if (m_inputEnd - m_inputStart >= wanted)
        return;
    if (m_inputStart > 0) {
        std::memmove(m_input.get(), m_input.get() + m_inputStart, m_inputEnd - m_inputStart);
        m_inputEnd -= m_inputStart;
        m_inputStart = 0;
    }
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
        if (count == SSH_ERROR || (count == 0 && (ssh_channel_is_eof(m_channel) || !ssh_is_connected(m_session))))
            fail(QStringLiteral("read an SFTP answer"));
        m_inputEnd += size_t(std::max(count, 0));
    }
}

uint8_t SFTPRequestChannel::receiveView(const char *&body, uint32_t &length)
{
    while (!m_unsettledCloses.empty()) {
        const UnsettledClose close = m_unsettledCloses.front();
        m_unsettledCloses.pop_front();
        const uint8_t type = nextAnswer(body, length);
        if (type != SSH_FXP_STATUS || length < 8 || qFromBigEndian<uint32_t>(body) != close.id) {
            m_broken = true;
            throw SSHClientError(SSHClientError::Case::protocolError, close.path,
                                 QStringLiteral("close: an unexpected SFTP answer"));
        }
        if (const uint32_t code = qFromBigEndian<uint32_t>(body + 4); code != SSH_FX_OK)
            Logger::sftp().error(
                QStringLiteral("closing %1: SFTP server status %2").arg(close.path, QString::number(code)));
    }
    return nextAnswer(body, length);
}

uint8_t SFTPRequestChannel::nextAnswer(const char *&body, uint32_t &length)
{
    m_inputStart += std::exchange(m_consumed, 0);
    fillInput(5);
    const uint32_t packetLength = qFromBigEndian<uint32_t>(m_input.get() + m_inputStart);
    if (packetLength < 1 || packetLength > maximumAnswer) {
        m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, m_endpoint,
                             QStringLiteral("an SFTP answer of %1 bytes").arg(packetLength));
    }
    fillInput(4 + size_t(packetLength));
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
    return QByteArray(body, qsizetype(length));
}

void SFTPRequestChannel::expectStatus(uint32_t id, const QString &operation, const QString &path)
{
    uint8_t type = 0;
    const QByteArray answer = receive(type);
    Reader reader(answer);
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
    throw SSHClientError(SSHClientError::Case::sftpStatus, path,
                         QStringLiteral("%1 \"%2\": SFTP server: %3").arg(operation, path, QString::fromUtf8(message)),
                         int(code));
}

QByteArray SFTPRequestChannel::open(const QString &path, uint32_t flags, const Progress &progress)
{
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_OPEN, id);
    appendString(packet, FileNameBytes::encode(path));
    appendUint32(packet, flags);
    // No attributes: the server applies its defaults, as for a file that any other client creates.
    appendUint32(packet, 0);
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
    send(packet);
    uint8_t type = 0;
    const QByteArray answer = receive(type);
    progress();
    if (type == SSH_FXP_STATUS) {
        Reader reader(answer);
        uint32_t answerId = 0;
        uint32_t code = 0;
        QByteArray message;
        reader.uint32(answerId);
        reader.uint32(code);
        reader.string(message);
        throw SSHClientError(SSHClientError::Case::sftpStatus, path,
                             QStringLiteral("open \"%1\": SFTP server: %2").arg(path, QString::fromUtf8(message)),
                             int(code));
    }
    Reader reader(answer);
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
    m_packet.resize(0);
    const auto flush = [this] {
        if (!m_packet.isEmpty())
            send(m_packet);
        m_packet.resize(0);
    };
    while (length > 0) {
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
        qToBigEndian(uint32_t(m_packet.size() - start - 4), m_packet.data() + start);
        offset += piece;
        data += piece;
        length -= piece;
        m_writes.push_back(PendingWrite{id, end, length == 0});
    }
    flush();
}

void SFTPRequestChannel::awaitOldestWrite(const QString &path, const Progress &progress,
                                          const std::function<void(uint64_t)> &completed)
{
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
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_CLOSE, id);
    appendString(packet, handle);
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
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
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_CLOSE, id);
    appendString(packet, handle);
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
    send(packet);
    m_unsettledCloses.push_back(UnsettledClose{id, path});
}

void SFTPRequestChannel::rename(const QString &from, const QString &to, const Progress &progress)
{
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_RENAME, id);
    appendString(packet, FileNameBytes::encode(from));
    appendString(packet, FileNameBytes::encode(to));
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
    send(packet);
    expectStatus(id, QStringLiteral("rename"), from);
    progress();
}

void SFTPRequestChannel::posixRename(const QString &from, const QString &to, const Progress &progress)
{
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_EXTENDED, id);
    appendString(packet, QByteArrayLiteral("posix-rename@openssh.com"));
    appendString(packet, FileNameBytes::encode(from));
    appendString(packet, FileNameBytes::encode(to));
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
    send(packet);
    expectStatus(id, QStringLiteral("posix-rename"), from);
    progress();
}

SFTPRequestChannel::RangeRead::RangeRead(SFTPRequestChannel &channel, QByteArray handle, QString path, uint64_t start,
                                         uint64_t limit, uint64_t sizeHint, size_t maximumInFlight)
    : m_channel(channel)
    , m_handle(std::move(handle))
    , m_path(std::move(path))
    , m_limit(limit)
    , m_hint(std::min(sizeHint, limit))
    , m_maximumInFlight(std::max<size_t>(maximumInFlight, 1))
    , m_nextOffset(start)
{}

SFTPRequestChannel::RangeRead::~RangeRead()
{
    // Answers still due would be taken for answers to later requests.
    if (!m_inFlight.empty())
        m_channel.m_broken = true;
}

void SFTPRequestChannel::RangeRead::request(uint64_t offset, uint32_t length)
{
    const uint32_t id = m_channel.nextId();
    QByteArray packet = startPacket(SSH_FXP_READ, id, 64 + m_handle.size());
    appendString(packet, m_handle);
    appendUint64(packet, offset);
    appendUint32(packet, length);
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
    m_channel.send(packet);
    m_inFlight.push_back(Request{id, offset, length});
}

void SFTPRequestChannel::RangeRead::fill()
{
    // Up to the expected size the requests are cut to it, so a small file comes in one answer; past it only one
    // request is out until an answer shows that the file goes on.
    while (!m_end && m_inFlight.size() < m_maximumInFlight && m_nextOffset < m_limit) {
        if (m_nextOffset >= m_hint && !m_pastHint &&
            std::any_of(m_inFlight.begin(), m_inFlight.end(),
                        [this](const Request &pending) { return pending.offset >= m_hint; }))
            return;
        const uint64_t left = m_nextOffset < m_hint ? m_hint - m_nextOffset : m_limit - m_nextOffset;
        const uint32_t length = uint32_t(std::min<uint64_t>(readRequestSize, left));
        request(m_nextOffset, length);
        m_nextOffset += length;
    }
}

void SFTPRequestChannel::RangeRead::step(const Progress &progress, const Received &received)
{
    const char *body = nullptr;
    uint32_t length = 0;
    const uint8_t type = m_channel.receiveView(body, length);
    if (length < 4) {
        m_channel.m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, m_path,
                             QStringLiteral("read \"%1\": an unexpected SFTP answer").arg(m_path));
    }
    const uint32_t id = qFromBigEndian<uint32_t>(body);
    // Servers answer in order as a rule; the search keeps any other order correct.
    const auto found =
        std::find_if(m_inFlight.begin(), m_inFlight.end(), [id](const Request &pending) { return pending.id == id; });
    if (found == m_inFlight.end()) {
        m_channel.m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, m_path,
                             QStringLiteral("read \"%1\": an answer to no request").arg(m_path));
    }
    const Request answered = *found;
    m_inFlight.erase(found);
    progress();
    if (type == SSH_FXP_STATUS) {
        const uint32_t code = length >= 8 ? qFromBigEndian<uint32_t>(body + 4) : uint32_t(SSH_FX_FAILURE);
        if (code != SSH_FX_EOF) {
            Reader reader(QByteArrayView(body, qsizetype(length)));
            QByteArray message;
            uint32_t skip = 0;
            reader.uint32(skip);
            reader.uint32(skip);
            reader.string(message);
            throw SSHClientError(SSHClientError::Case::sftpStatus, m_path,
                                 QStringLiteral("read \"%1\": SFTP server: %2").arg(m_path, QString::fromUtf8(message)),
                                 int(code));
        }
        m_end = std::min(m_end.value_or(answered.offset), answered.offset);
        fill();
        return;
    }
    const uint32_t dataLength = length >= 8 ? qFromBigEndian<uint32_t>(body + 4) : 0;
    if (type != SSH_FXP_DATA || length < 8 || dataLength > length - 8 || dataLength > answered.length) {
        m_channel.m_broken = true;
        throw SSHClientError(SSHClientError::Case::protocolError, m_path,
                             QStringLiteral("read \"%1\": an unexpected SFTP answer").arg(m_path));
    }
    if (dataLength == 0) {
        m_end = std::min(m_end.value_or(answered.offset), answered.offset);
        fill();
        return;
    }
    received(answered.offset, body + 8, dataLength);
    if (answered.offset >= m_hint)
        m_pastHint = true;
    const uint64_t reached = answered.offset + dataLength;
    // A short answer is no end: the rest is asked for again at its own offset.
    if (dataLength < answered.length && (!m_end || reached < *m_end))
        request(reached, answered.length - dataLength);
    fill();
}

void SFTPRequestChannel::read(const QByteArray &handle, const QString &path, uint64_t sizeHint,
                              const Progress &progress, const Received &received)
{
    RangeRead range(*this, handle, path, 0, RangeRead::noLimit, sizeHint, size_t(maximumReadsInFlight));
    range.fill();
    while (!range.finished())
        range.step(progress, received);
}

std::optional<SSHClientError> SFTPRequestChannel::closeAfterWrites(const QByteArray &handle, const QString &path,
                                                                   const Progress &progress,
                                                                   const std::function<void(uint64_t)> &completed)
{
    return awaitClose(sendClose(handle), path, progress, completed);
}

uint32_t SFTPRequestChannel::sendClose(const QByteArray &handle)
{
    // The server answers in the order of the requests, so the close goes out now and its answer comes after the
    // writes' answers: one round trip less per file.
    const uint32_t id = nextId();
    QByteArray packet = startPacket(SSH_FXP_CLOSE, id);
    appendString(packet, handle);
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
    send(packet);
    return id;
}

std::optional<SSHClientError> SFTPRequestChannel::awaitClose(uint32_t id, const QString &path, const Progress &progress,
                                                             const std::function<void(uint64_t)> &completed)
{
    try {
        finishWrites(path, progress, completed);
    } catch (...) {
        m_broken = true;
        throw;
    }
    try {
        expectStatus(id, QStringLiteral("close"), path);
    } catch (const SSHClientError &error) {
        if (error.errorCase() != SSHClientError::Case::sftpStatus)
            throw;
        return error;
    }
    progress();
    return std::nullopt;
}

namespace {

// Reads the fields of one answer in place, each read checked against its end.
class AnswerCursor {
public:
    AnswerCursor(const char *data, uint32_t length)
        : m_data(data)
        , m_left(length)
    {}
    bool uint32(uint32_t &value)
    {
        if (m_left < 4)
            return false;
        value = qFromBigEndian<uint32_t>(m_data);
        advance(4);
        return true;
    }
    bool uint64(uint64_t &value)
    {
        if (m_left < 8)
            return false;
        value = qFromBigEndian<uint64_t>(m_data);
        advance(8);
        return true;
    }
    bool string(QByteArrayView &value)
    {
        uint32_t length = 0;
        if (!uint32(length) || length > m_left)
            return false;
        value = QByteArrayView(m_data, qsizetype(length));
        advance(length);
        return true;
    }

private:
    void advance(uint32_t count)
    {
        m_data += count;
        m_left -= count;
    }

    const char *m_data;
    uint32_t m_left;
};

// The attributes of a version 3 server: the fields the flags name, in their order.
bool readAttributes(AnswerCursor &cursor, SFTPRequestChannel::DirectoryEntry &entry)
{
    uint32_t ignored = 0;
    if (!cursor.uint32(entry.flags))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_SIZE) && !cursor.uint64(entry.size))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_UIDGID) && !(cursor.uint32(ignored) && cursor.uint32(ignored)))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && !cursor.uint32(entry.permissions))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_ACMODTIME) && !(cursor.uint32(ignored) && cursor.uint32(entry.modifiedAt)))
        return false;
    if (entry.flags & SSH_FILEXFER_ATTR_EXTENDED) {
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

} // namespace

void SFTPRequestChannel::readDirectory(const QString &path, const Progress &progress, const DirectoryEntries &received)
{
    const auto protocolError = [&] {
        m_broken = true;
        return SSHClientError(SSHClientError::Case::protocolError, path,
                              QStringLiteral("readdir \"%1\": an unexpected SFTP answer").arg(path));
    };
    const auto statusError = [&](const QString &operation, uint32_t code, AnswerCursor &rest) {
        QByteArrayView message;
        rest.string(message);
        return SSHClientError(SSHClientError::Case::sftpStatus, path,
                              QStringLiteral("%1 \"%2\": SFTP server: %3")
                                  .arg(operation, path, QString::fromUtf8(message.data(), message.size())),
                              int(code));
    };

    const uint32_t openId = nextId();
    QByteArray packet = startPacket(SSH_FXP_OPENDIR, openId);
    appendString(packet, FileNameBytes::encode(path));
    qToBigEndian(uint32_t(packet.size() - 4), packet.data());
    send(packet);
    const char *body = nullptr;
    uint32_t length = 0;
    uint8_t type = receiveView(body, length);
    progress();
    AnswerCursor opened(body, length);
    uint32_t answerId = 0;
    QByteArrayView handleView;
    if (type == SSH_FXP_STATUS) {
        uint32_t code = 0;
        if (!opened.uint32(answerId) || answerId != openId || !opened.uint32(code))
            throw protocolError();
        throw statusError(QStringLiteral("opendir"), code, opened);
    }
    if (type != SSH_FXP_HANDLE || !opened.uint32(answerId) || answerId != openId || !opened.string(handleView))
        throw protocolError();
    const QByteArray handle = handleView.toByteArray();

    std::deque<uint32_t> pending;
    const auto request = [&] {
        const uint32_t id = nextId();
        QByteArray readPacket = startPacket(SSH_FXP_READDIR, id, 64 + handle.size());
        appendString(readPacket, handle);
        qToBigEndian(uint32_t(readPacket.size() - 4), readPacket.data());
        send(readPacket);
        pending.push_back(id);
    };
    // The answers still due would be taken for answers to later requests.
    struct OutOfStep {
        SFTPRequestChannel &channel;
        const std::deque<uint32_t> &pending;
        ~OutOfStep()
        {
            if (!pending.empty())
                channel.m_broken = true;
        }
    } outOfStep{*this, pending};

    size_t inFlight = initialDirectoryReadsInFlight;
    size_t batches = 0;
    for (size_t count = 0; count < inFlight; ++count)
        request();
    bool ended = false;
    std::optional<SSHClientError> failure;
    while (!pending.empty()) {
        type = receiveView(body, length);
        AnswerCursor answer(body, length);
        if (!answer.uint32(answerId))
            throw protocolError();
        // Servers answer in order as a rule; the search keeps any other order correct.
        const auto found = std::find(pending.begin(), pending.end(), answerId);
        if (found == pending.end())
            throw protocolError();
        pending.erase(found);
        progress();
        if (type == SSH_FXP_STATUS) {
            uint32_t code = 0;
            if (!answer.uint32(code))
                throw protocolError();
            // Requests sent past the end get an end or an error of their own: only the first word counts.
            if (!ended && !failure) {
                if (code == SSH_FX_EOF)
                    ended = true;
                else
                    failure = statusError(QStringLiteral("readdir"), code, answer);
            }
            continue;
        }
        uint32_t count = 0;
        if (type != SSH_FXP_NAME || !answer.uint32(count))
            throw protocolError();
        if (ended || failure)
            continue;
        for (uint32_t index = 0; index < count; ++index) {
            DirectoryEntry entry;
            if (!answer.string(entry.name) || !answer.string(entry.longName) || !readAttributes(answer, entry))
                throw protocolError();
            received(entry);
        }
        if (++batches >= size_t(initialDirectoryReadsInFlight))
            inFlight = std::min(inFlight + 1, size_t(maximumDirectoryReadsInFlight));
        while (pending.size() < inFlight)
            request();
    }
    closeLater(handle, path);
    if (failure)
        throw *failure;
}
