#pragma once

#include "Korvane/Profiles/ErrorTexts.h"
#include "Korvane/Profiles/HostKeyTexts.h"

#include <QString>

// Every German text of the SFTP engine and its SSH client, kept together for review.
namespace SFTPTexts {

// SFTPServiceError
inline QString privateKeyNotReadable(const QString &path)
{
    return QStringLiteral("Der Private Key konnte nicht gelesen werden: ") + path;
}
inline QString localItemIsDirectory(const QString &path)
{
    return QStringLiteral("Ordner-Uploads werden noch nicht rekursiv unterstützt: ") + path;
}
inline QString permissionDenied(const QString &subject)
{
    return QStringLiteral("Keine Berechtigung für ") + subject + QLatin1Char('.');
}
inline QString remoteFileHasNoData(const QString &path)
{
    return QStringLiteral("Die Remote-Datei konnte nicht gelesen werden: ") + path;
}
inline QString invalidProfile()
{
    return QStringLiteral("Das Profil ist für eine SFTP-Verbindung nicht vollständig.");
}
inline QString missingPassword()
{
    return QStringLiteral("Für dieses Profil ist kein Passwort im Schlüsselbund gespeichert.");
}
inline QString notConnected()
{
    return QStringLiteral("Es besteht keine SFTP-Verbindung.");
}
inline QString privateKeyPassphraseUnsupported()
{
    return QStringLiteral("Verschlüsselte Private Keys werden in SFTP aktuell noch nicht geöffnet. Nutze vorerst "
                          "einen unverschlüsselten RSA-Key oder Passwort-Login.");
}
inline QString sftpUnavailable()
{
    return ErrorTexts::sftpUnavailable();
}

// SSHClientAuthError (its other two texts are those of SFTPServiceError above)
inline QString clientKeyPassphraseUnsupported()
{
    return QStringLiteral("Verschlüsselte Private Keys werden aktuell noch nicht geöffnet. Nutze vorerst "
                          "Passwort-Login oder einen unverschlüsselten RSA-Key.");
}

// SSHClientError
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
    return HostKeyTexts::mustAcceptFirst();
}
inline QString hostKeyChanged()
{
    return HostKeyTexts::keyChanged();
}
inline QString hostKeyCheckFailed()
{
    return QStringLiteral("Der Host-Key des Servers konnte nicht geprüft werden.");
}
inline QString privateKeyInvalid(const QString &path)
{
    return QStringLiteral("Der Private Key konnte nicht geöffnet werden: ") + path;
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
    return QStringLiteral("Datei oder Ordner nicht gefunden: ") + path;
}
inline QString remoteItemExists(const QString &path)
{
    return QStringLiteral("Am Ziel gibt es bereits einen Eintrag: ") + path;
}
inline QString remoteOperationUnsupported(const QString &path)
{
    return QStringLiteral("Der Server unterstützt diese Aktion nicht: ") + path;
}
inline QString remoteOperationFailed(const QString &path)
{
    return QStringLiteral("Der Server hat die Aktion abgelehnt: ") + path;
}

inline QString remoteCommandFailed(int exitStatus)
{
    return QStringLiteral("Der Befehl auf dem Server ist fehlgeschlagen (Exit-Status ") + QString::number(exitStatus) +
           QStringLiteral(").");
}

// LocalFileError
inline QString localDirectoryNotReadable(const QString &path)
{
    return QStringLiteral("Der lokale Ordner konnte nicht gelesen werden: ") + path;
}
inline QString localItemNotReadable(const QString &path)
{
    return QStringLiteral("Der lokale Eintrag konnte nicht gelesen werden: ") + path;
}

} // namespace SFTPTexts
