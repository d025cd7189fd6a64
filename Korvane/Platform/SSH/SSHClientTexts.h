#pragma once

#include "Korvane/Platform/ErrorTexts.h"
#include "Korvane/Platform/FileNameBytes.h"

#include <QString>

// Every German text of the in-process SSH client, kept together for review. Remote paths show kept bytes of names
// that are not UTF-8 as U+FFFD.
namespace SSHClientTexts {

inline QString privateKeyNotReadable(const QString &path)
{
    return QStringLiteral("Der Private Key konnte nicht gelesen werden: ") + path;
}
inline QString permissionDenied(const QString &subject)
{
    return QStringLiteral("Keine Berechtigung für ") + FileNameBytes::displayed(subject) + QLatin1Char('.');
}
inline QString sftpUnavailable()
{
    return ErrorTexts::sftpUnavailable();
}
inline QString invalidHost(const QString &host)
{
    return QStringLiteral("Der Host ist ungültig: ") + host;
}
inline QString hostNotFound(const QString &host)
{
    return QStringLiteral("Der Hostname konnte nicht aufgelöst werden: ") + host;
}
inline QString connectionRefused(const QString &endpoint)
{
    return QStringLiteral("Verbindung abgelehnt: ") + endpoint;
}
inline QString hostUnreachable(const QString &endpoint)
{
    return QStringLiteral("Host nicht erreichbar: ") + endpoint;
}
inline QString networkUnreachable(const QString &endpoint)
{
    return QStringLiteral("Netzwerk nicht erreichbar: ") + endpoint;
}
inline QString connectFailed(const QString &endpoint)
{
    return QStringLiteral("Die Verbindung zu ") + endpoint + QStringLiteral(" konnte nicht aufgebaut werden.");
}
inline QString timedOut()
{
    return QStringLiteral("Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet.");
}
inline QString connectionLost()
{
    return QStringLiteral("Die SSH-Verbindung wurde unterbrochen.");
}
inline QString protocolError(const QString &detail)
{
    return QStringLiteral("Die SSH-Verbindung ist fehlgeschlagen: ") + detail;
}
// The in-process check of the presented key says what the host-key trust says about the same finding.
inline QString hostKeyUnknown()
{
    return ErrorTexts::hostKeyMustBeAccepted();
}
inline QString hostKeyChanged()
{
    return ErrorTexts::hostKeyChanged();
}
inline QString hostKeyCheckFailed()
{
    return QStringLiteral("Der Host-Key des Servers konnte nicht geprüft werden.");
}
// The file was read, but holds no key that can be used for a login.
inline QString privateKeyInvalid(const QString &path)
{
    return QStringLiteral("Die Datei enthält keinen verwendbaren Private Key: ") + path;
}
inline QString authenticationFailed()
{
    return ErrorTexts::authenticationFailed();
}
inline QString sshNotConnected()
{
    return QStringLiteral("Es besteht keine SSH-Verbindung.");
}
inline QString remoteItemNotFound(const QString &path)
{
    return QStringLiteral("Datei oder Ordner nicht gefunden: ") + FileNameBytes::displayed(path);
}
inline QString remoteItemExists(const QString &path)
{
    return QStringLiteral("Am Ziel gibt es bereits einen Eintrag: ") + FileNameBytes::displayed(path);
}
inline QString remoteOperationUnsupported(const QString &path)
{
    return QStringLiteral("Der Server unterstützt diese Aktion nicht: ") + FileNameBytes::displayed(path);
}
// The folder is not read; the connection goes on.
inline QString listingWithoutEnd(const QString &path)
{
    return QStringLiteral("Der Server hat die Auflistung des Remote-Ordners nicht beendet: ") +
           FileNameBytes::displayed(path);
}
inline QString remoteOperationFailed(const QString &path)
{
    return QStringLiteral("Der Server hat die Aktion abgelehnt: ") + FileNameBytes::displayed(path);
}

inline QString remoteCommandFailed(int exitStatus)
{
    return QStringLiteral("Der Befehl auf dem Server ist fehlgeschlagen (Exit-Status ") + QString::number(exitStatus) +
           QStringLiteral(").");
}

} // namespace SSHClientTexts
