#pragma once

#include <QByteArray>
#include <QtEndian>
#include <cstddef>
#include <cstdint>

// The encoding of SFTP version 3 requests: big-endian integers and strings with their length before them, appended
// to a packet whose first four bytes (its length) are filled in once it is complete.
namespace SFTPPacket {

inline void appendUint32(QByteArray &packet, uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    packet.append(bytes, 4);
}

inline void appendUint64(QByteArray &packet, uint64_t value)
{
    char bytes[8];
    qToBigEndian(value, bytes);
    packet.append(bytes, 8);
}

inline void appendString(QByteArray &packet, const char *data, size_t length)
{
    appendUint32(packet, uint32_t(length));
    packet.append(data, qsizetype(length));
}

inline void appendString(QByteArray &packet, const QByteArray &text)
{
    appendString(packet, text.constData(), size_t(text.size()));
}

// Starts a packet: room for the length, the type and the request id.
inline QByteArray startPacket(uint8_t type, uint32_t id, qsizetype reserve = 64)
{
    QByteArray packet;
    packet.reserve(reserve);
    appendUint32(packet, 0);
    packet.append(char(type));
    appendUint32(packet, id);
    return packet;
}

// Writes the length of the packet that starts at `start` of `buffer` and runs to its end into its first four bytes.
inline void sealPacket(QByteArray &buffer, qsizetype start = 0)
{
    qToBigEndian(uint32_t(buffer.size() - start - 4), buffer.data() + start);
}

} // namespace SFTPPacket
