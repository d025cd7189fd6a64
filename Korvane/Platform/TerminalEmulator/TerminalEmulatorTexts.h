#pragma once

#include <QString>

// Every German text the terminal emulator shows, in one place.
namespace TerminalEmulatorTexts {

// Context menu of the terminal view, in this order (a separator sits between paste and select all).
inline QString copy()
{
    return QStringLiteral("Kopieren");
}

inline QString paste()
{
    return QStringLiteral("Einfügen");
}

inline QString selectAll()
{
    return QStringLiteral("Alles auswählen");
}

// Written into the terminal by the child when the program cannot be started; followed by the path.
inline QString cannotExecute()
{
    return QStringLiteral("Programm konnte nicht gestartet werden: ");
}

} // namespace TerminalEmulatorTexts
