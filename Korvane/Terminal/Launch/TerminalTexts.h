/*
 * Gathers the German texts used for terminal sessions and their errors. The status texts are
 * chosen by SSHConnectionStatus::displayText, and the first four texts by
 * SSHServiceError::errorDescription. Texts that end in ": " expect their detail to be appended
 * directly after them.
 */
#pragma once

#include <QString>

// The German texts of the terminal sessions, kept together for review.
namespace TerminalTexts {

// Ends in ": " because the key path is appended to it.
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

// The failure message of a failed status is appended to this prefix.
inline QString statusFailedPrefix()
{
    return QStringLiteral("Fehler: ");
}
inline QString statusDisconnected()
{
    return QStringLiteral("Getrennt");
}
inline QString statusConnecting()
{
    return QStringLiteral("Verbindung wird aufgebaut");
}
inline QString statusConnected()
{
    return QStringLiteral("Verbunden");
}
inline QString statusDisconnecting()
{
    return QStringLiteral("Trennung wird angefordert");
}

// Terminal sessions
inline QString startingHint(const QString &displayCommand)
{
    // The command shown here is the display command, not the argument list the child is started
    // with.
    return QStringLiteral("Starte: ") + displayCommand;
}
inline QString sshBinaryNotFound(const QString &path)
{
    return QStringLiteral("SSH-Binary nicht gefunden: ") + path;
}
inline QString terminalNotStarted()
{
    return QStringLiteral("Das Terminal für SSH konnte nicht geöffnet werden.");
}
inline QString unknownExitCode()
{
    return QStringLiteral("unbekannt");
}
// The caller passes the exit code as text, so a missing code can be shown with unknownExitCode.
inline QString sshEnded(const QString &codeText)
{
    return QStringLiteral("SSH beendet (Code ") + codeText + QStringLiteral(").");
}
inline QString connectionEnded(const QString &codeText)
{
    return QStringLiteral("Verbindung beendet (Code ") + codeText + QStringLiteral(").");
}
// The exit-code texts below match common meanings. 255 is the code ssh itself exits with on its
// own errors. 126, 127 and 130 follow the shell convention for a command that cannot be run, a
// command not found, and a stop by Ctrl+C.
inline QString exitCode1()
{
    return QStringLiteral("Allgemeiner SSH-Fehler.");
}
inline QString exitCode2()
{
    return QStringLiteral("SSH-Konfigurationsfehler.");
}
inline QString exitCode65()
{
    return QStringLiteral("Hostname konnte nicht aufgelöst werden.");
}
inline QString exitCode124()
{
    return QStringLiteral("Timeout.");
}
inline QString exitCode126()
{
    return QStringLiteral("Befehl auf dem Remote-Host nicht ausführbar.");
}
inline QString exitCode127()
{
    return QStringLiteral("Befehl auf dem Remote-Host nicht gefunden.");
}
inline QString exitCode130()
{
    return QStringLiteral("Manuell abgebrochen (Strg+C).");
}
inline QString exitCode255()
{
    return QStringLiteral("Verbindungsabbruch oder Authentifizierungsfehler.");
}

} // namespace TerminalTexts
