#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>
#include <cstdint>

// Reads the fields of an answer. It keeps a view, not the bytes: what it reads must outlive it, so it takes no
// temporary array.
class SFTPAnswerReader {
public:
    explicit SFTPAnswerReader(QByteArrayView bytes)
        : m_bytes(bytes)
    {}
    explicit SFTPAnswerReader(QByteArray &&) = delete;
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
