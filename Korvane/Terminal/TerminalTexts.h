#pragma once

#include <QString>

// The German texts of the terminal sessions, kept together for review.
namespace TerminalTexts {

inline QString privateKeyNotReadable()
{
    return QStringLiteral("Der Private Key ist nicht lesbar: ");
}
inline QString invalidProfile()
{
    return QStringLiteral("Host, Port, Benutzername und Authentifizierung sind nicht vollständig.");
}
inline QString invalidPort()
{
    return QStringLiteral("Der Port muss zwischen 1 und 65535 liegen.");
}
inline QString sshExecutableNotFound()
{
    return QStringLiteral("OpenSSH wurde unter /usr/bin/ssh nicht gefunden.");
}

} // namespace TerminalTexts
