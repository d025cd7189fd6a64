#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>

// Overwrites a buffer that held a password or passphrase before its memory is released or reused, then empties it.
// A buffer shared with another copy is detached first, so only this copy is wiped: keep secrets unshared.
inline void wipeSecret(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::fill(bytes.data(), bytes.data() + bytes.size(), '\0');
    bytes.clear();
}

inline void wipeSecret(QString &text)
{
    if (!text.isEmpty())
        std::fill(text.data(), text.data() + text.size(), QChar(u'\0'));
    text.clear();
}
