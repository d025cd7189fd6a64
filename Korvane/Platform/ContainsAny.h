#pragma once

#include <QLatin1String>
#include <QString>
#include <initializer_list>

// Whether `text` holds one of the ASCII `needles`, whatever the case: how error texts from outside are searched
// for keywords.
inline bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *needle : needles) {
        if (text.contains(QLatin1String(needle), Qt::CaseInsensitive))
            return true;
    }
    return false;
}
