#pragma once

#include <QString>

// The German texts of the SFTP page and its panes, kept together for review.
namespace SFTPViewsTexts {

inline QString goUp()
{
    return QStringLiteral("Nach oben");
}
inline QString refresh()
{
    return QStringLiteral("Aktualisieren");
}
inline QString searchPlaceholder()
{
    return QStringLiteral("Suchen");
}
// The toggle's tooltip names what a click will do.
inline QString hideHiddenEntries()
{
    return QStringLiteral("Versteckte Einträge ausblenden");
}
inline QString showHiddenEntries()
{
    return QStringLiteral("Versteckte Einträge einblenden");
}

inline QString columnName()
{
    return QStringLiteral("Name");
}
inline QString columnSize()
{
    return QStringLiteral("Größe");
}
inline QString columnPermissions()
{
    return QStringLiteral("Rechte");
}
inline QString columnDate()
{
    return QStringLiteral("Datum");
}

// A size or date that a row has none of.
inline QString noValue()
{
    return QStringLiteral("-");
}
// The date and time of a row when the system locale names no language (C, POSIX).
inline QString germanDateFormat()
{
    return QStringLiteral("d. MMM yyyy, HH:mm");
}

} // namespace SFTPViewsTexts
