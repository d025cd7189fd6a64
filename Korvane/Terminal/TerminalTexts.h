/*
 * Returns the user-facing texts for session status, profile validation and launching ssh, each as
 * a QString built from a literal.
 */
#pragma once

#include <QString>

// The German texts of the terminal sessions, kept together for review.
namespace TerminalTexts {

inline QString privateKeyNotReadable()
{
    // Ends in a colon and a space, so whatever text the caller appends follows it directly.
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

// Like the key text above, this prefix ends in a space for text that follows.
inline QString statusFailedPrefix() { return QStringLiteral("Fehler: "); }
inline QString statusDisconnected() { return QStringLiteral("Getrennt"); }
inline QString statusConnecting() { return QStringLiteral("Verbindung wird aufgebaut"); }
inline QString statusConnected() { return QStringLiteral("Verbunden"); }
inline QString statusDisconnecting() { return QStringLiteral("Trennung wird angefordert"); }

} // namespace TerminalTexts
