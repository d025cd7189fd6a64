#pragma once

#include <QString>

// The German texts of the profile list, the profile store, the keyring and the logins made from profiles, kept
// together for review.
namespace ProfilesTexts {

inline QString newProfileName()
{
    return QStringLiteral("Neues Profil");
}
inline QString loadFailedTitle()
{
    return QStringLiteral("Profile konnten nicht geladen werden");
}
inline QString keychainErrorTitle()
{
    return QStringLiteral("Schlüsselbund-Fehler");
}

inline QString keychainUnhandledStatus(qint32 status)
{
    return QStringLiteral("Schlüsselbund-Fehler %1.").arg(status);
}
inline QString keychainInvalidSecret()
{
    return QStringLiteral("Das Geheimnis konnte nicht kodiert werden.");
}
inline QString keychainUnexpectedData()
{
    return QStringLiteral("Der Schlüsselbund hat unerwartete Daten zurückgegeben.");
}
inline QString keychainLocked()
{
    return QStringLiteral("Der Schlüsselbund ist gesperrt. Entsperre ihn und versuche es erneut.");
}
inline QString keychainServiceUnavailable()
{
    return QStringLiteral("Der Schlüsselbund-Dienst (Secret Service) ist nicht erreichbar.");
}

// The store's alerts name the file and say that it is kept; what is wrong with it (English, from the system or
// the decoder) goes to the log.
inline QString storeReadFailed(const QString &path)
{
    return QStringLiteral("Die Profildatei „") + path +
           QStringLiteral("“ konnte nicht gelesen werden. Sie bleibt erhalten und wird vor dem nächsten Speichern "
                          "unter einem neuen Namen aufbewahrt.");
}
inline QString storeInvalidData(const QString &path)
{
    return QStringLiteral("Die Profildatei „") + path +
           QStringLiteral("“ enthält ungültige Daten und kann nicht gelesen werden. Sie bleibt erhalten und wird "
                          "vor dem nächsten Speichern unter einem neuen Namen aufbewahrt.");
}

// SSHClientAuthError (its unreadable key says what the SSH client says of one)
inline QString missingPassword()
{
    return QStringLiteral("Für dieses Profil ist kein Passwort im Schlüsselbund gespeichert.");
}
inline QString clientKeyEncrypted(const QString &path)
{
    return QStringLiteral("Der Private Key ist mit einer Passphrase verschlüsselt, das Profil sieht aber keine vor. "
                          "Wähle „Private Key + Passphrase“: ") +
           path;
}
inline QString missingPassphrase()
{
    return QStringLiteral("Für dieses Profil ist keine Passphrase des Private Keys im Schlüsselbund gespeichert.");
}
inline QString wrongPassphrase(const QString &path)
{
    return QStringLiteral("Die gespeicherte Passphrase entschlüsselt den Private Key nicht: ") + path;
}

// The profile editor's connection test and new tunnel rules
inline QString reachablePrefix()
{
    return QStringLiteral("Erreichbar. Schlüssel: ");
}
inline QString primaryFingerprintInfix()
{
    return QStringLiteral(". Primär-Fingerprint: ");
}
inline QString noKeyTypes()
{
    return QStringLiteral("–");
}
inline QString newTunnelName()
{
    return QStringLiteral("Neuer Tunnel");
}

} // namespace ProfilesTexts
