/*
 * Each function builds a fresh QString from a literal. Only localPortInUse and systemError take
 * arguments, filled in with QString::arg. None keeps state, so they can be called in any order.
 */
#pragma once

#include <QString>

// The German error texts that several layers share: those of the error mapping (ConnectionError and
// userFacingMessage), and those that host-key trust and the SSH client both show. Kept together for review.
namespace ErrorTexts {

// The port is formatted as a plain decimal: 8080 gives "Der lokale Port 8080 ist bereits belegt."
inline QString localPortInUse(qint64 port)
{
    return QStringLiteral("Der lokale Port %1 ist bereits belegt.").arg(port);
}
inline QString authenticationFailed()
{
    return QStringLiteral("Authentifizierung fehlgeschlagen. Prüfe Benutzername, Passwort oder Private Key.");
}
// Says the host answered but the port takes no SSH connection, unlike unreachable() and timedOut()
// below.
inline QString refused()
{
    return QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an.");
}
inline QString unreachable()
{
    return QStringLiteral("Host nicht erreichbar.");
}
// The text leaves open whether the host is unreachable or the network timed out; unreachable()
// names only the former.
inline QString timedOut()
{
    return QStringLiteral("Host nicht erreichbar oder Netzwerk-Timeout.");
}
inline QString lost()
{
    // A broken connection; operationCanceled() below is an action that was stopped.
    return QStringLiteral("Die Verbindung wurde abgebrochen.");
}
inline QString permissionDenied()
{
    // Starts with the English phrase "Permission denied" before the German explanation.
    return QStringLiteral("Permission denied: Die Aktion wurde vom Zielsystem verweigert.");
}
inline QString invalidPort()
{
    return QStringLiteral("Der angegebene Port ist ungültig.");
}
// Unlike localPortInUse(), it names no port.
inline QString tunnelPortInUse()
{
    return QStringLiteral("Der lokale Tunnel-Port ist bereits belegt.");
}
inline QString fileNotFound()
{
    return QStringLiteral("Datei oder Pfad wurde nicht gefunden.");
}
inline QString sftpUnavailable()
{
    return QStringLiteral("SFTP ist für diese Verbindung nicht verfügbar.");
}
// The host-key findings, said alike by the host-key trust and by the SSH client's check of the presented key.
inline QString hostKeyMustBeAccepted()
{
    // The key is not yet trusted; hostKeyChanged() instead says the server's key differs from the
    // known one.
    return QStringLiteral("Der Host-Key muss zuerst akzeptiert werden.");
}
inline QString hostKeyChanged()
{
    return QStringLiteral("Der Host-Key des Servers hat sich geändert.");
}
// Failed system calls on files, by their error number.
inline QString noSpaceLeft()
{
    // A full disk, as opposed to quotaExceeded(), where the user's share runs out.
    return QStringLiteral("Auf dem Datenträger ist kein Speicherplatz mehr frei.");
}
inline QString quotaExceeded()
{
    return QStringLiteral("Das Speicherkontingent (Quota) ist ausgeschöpft.");
}
inline QString readOnlyFileSystem()
{
    return QStringLiteral("Der Datenträger ist schreibgeschützt.");
}
inline QString itemExists()
{
    return QStringLiteral("Am Ziel gibt es bereits eine Datei oder einen Ordner mit diesem Namen.");
}
inline QString isDirectory()
{
    return QStringLiteral("Das Ziel ist ein Ordner, keine Datei.");
}
inline QString notDirectory()
{
    return QStringLiteral("Ein Teil des Pfads ist kein Ordner.");
}
inline QString directoryNotEmpty()
{
    return QStringLiteral("Der Ordner ist nicht leer.");
}
inline QString crossDevice()
{
    return QStringLiteral("Zwischen verschiedenen Datenträgern kann nicht verschoben werden.");
}
inline QString nameTooLong()
{
    return QStringLiteral("Der Name oder Pfad ist zu lang.");
}
inline QString symbolicLinkInPath()
{
    // Tells the user the link was not followed, not that the path is missing.
    return QStringLiteral("Ein Teil des Pfads ist ein symbolischer Link; ihm wird nicht gefolgt.");
}
inline QString notPermitted()
{
    return QStringLiteral("Die Aktion ist nicht erlaubt: Das System lässt sie an diesem Eintrag nicht zu.");
}
inline QString inputOutputError()
{
    return QStringLiteral("Beim Lesen oder Schreiben ist ein Ein-/Ausgabefehler aufgetreten.");
}
inline QString invalidArgument()
{
    return QStringLiteral("Die Aktion ist mit diesen Angaben nicht möglich (ungültiges Argument).");
}
inline QString notSupported()
{
    return QStringLiteral("Das Dateisystem unterstützt diese Aktion nicht.");
}
inline QString resourceBusy()
{
    return QStringLiteral("Die Datei oder der Ordner wird gerade verwendet.");
}
inline QString textFileBusy()
{
    return QStringLiteral("Die Programmdatei wird gerade ausgeführt und kann nicht geändert werden.");
}
inline QString tooManyLinks()
{
    return QStringLiteral("Der Eintrag hat zu viele Verknüpfungen (Links).");
}
inline QString fileTooLarge()
{
    // Too large for the target; valueOverflow() below says too large for the action itself.
    return QStringLiteral("Die Datei ist für das Ziel zu groß.");
}
inline QString valueOverflow()
{
    return QStringLiteral("Die Datei ist für diese Aktion zu groß.");
}
inline QString tooManyOpenFiles()
{
    return QStringLiteral("Es sind zu viele Dateien gleichzeitig geöffnet.");
}
inline QString outOfMemory()
{
    return QStringLiteral("Es ist nicht genügend Arbeitsspeicher frei.");
}
inline QString temporarilyUnavailable()
{
    // The only text here that asks the user to try again later.
    return QStringLiteral("Die Ressource ist gerade nicht verfügbar. Bitte später erneut versuchen.");
}
inline QString staleFileHandle()
{
    return QStringLiteral("Der Eintrag auf dem Netzlaufwerk ist nicht mehr gültig.");
}
inline QString deviceUnavailable()
{
    return QStringLiteral("Das Gerät ist nicht verfügbar.");
}
inline QString invalidNameBytes()
{
    return QStringLiteral("Der Name enthält Zeichen, die das Ziel nicht annimmt.");
}
inline QString noLocksAvailable()
{
    return QStringLiteral("Die Datei kann nicht gesperrt werden.");
}
inline QString operationCanceled()
{
    return QStringLiteral("Die Aktion wurde abgebrochen.");
}
// Any other failed system call: the error's symbolic name and number, since glibc's own text is English.
inline QString systemError(const QString &name, int code)
{
    // An empty name leaves only the number: systemError(QString(), 42) gives "… (Systemfehler Nr.
    // 42)."
    if (name.isEmpty())
        return QStringLiteral("Die Aktion ist fehlgeschlagen (Systemfehler Nr. %1).").arg(code);
    // The two-argument arg() fills %1 and %2 in one pass, so a name containing "%2" is not filled
    // again: ("EXAMPLE", 7) gives "… (Systemfehler EXAMPLE, Nr. 7)."
    return QStringLiteral("Die Aktion ist fehlgeschlagen (Systemfehler %1, Nr. %2).").arg(name, QString::number(code));
}
// An error that brings no text of its own (not a std::exception at all).
inline QString unknownError()
{
    // The text ErrorDescription::of gives for a null exception_ptr or for an exception outside
    // std::exception.
    return QStringLiteral("Unbekannter Fehler");
}

} // namespace ErrorTexts
