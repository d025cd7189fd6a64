/*
 * Reads big-endian SFTP wire fields from a buffer it does not own, so the buffer must outlive the
 * cursor and every view that string() hands out.
 */
#pragma once

#include <QByteArrayView>
#include <QtEndian>
#include <cstdint>

// Reads the fields of one answer in place, each read checked against its end.
class SFTPAnswerCursor {
public:
    SFTPAnswerCursor(const char *data, uint32_t length)
        : m_data(data)
        , m_left(length)
    {}
    bool uint32(uint32_t &value)
    {
        // A short read returns false and leaves the cursor where it was.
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
        // A length beyond the bytes left fails after its four-byte prefix has already been
        // consumed.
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
