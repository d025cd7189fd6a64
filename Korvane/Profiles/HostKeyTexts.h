#pragma once

#include "Korvane/Platform/ErrorTexts.h"

#include <QString>

// The German texts of host-key trust, kept together for review. Outside text (host, key type, fingerprint) is
// joined in by concatenation, never through QString::arg, so a '%' in it stays what it is.
namespace HostKeyTexts {

inline QString unknownHostMessage(const QString &hostAndPort, const QString &keyType, const QString &fingerprint)
{
    return hostAndPort + QStringLiteral(" ist noch nicht bekannt.\n\nTyp: ") + keyType +
           QStringLiteral("\nFingerprint: ") + fingerprint +
           QStringLiteral("\n\nAkzeptiere den Host-Key nur, wenn dieser Fingerprint vertrauenswürdig ist.");
}

inline QString changedKeyMessage(const QString &hostAndPort, const QString &expected, const QString &fingerprint)
{
    return QStringLiteral("Der gespeicherte Host-Key für ") + hostAndPort +
           QStringLiteral(" passt nicht zum aktuellen Server.\n\nGespeichert: ") + expected +
           QStringLiteral("\nAktuell: ") + fingerprint +
           QStringLiteral("\n\nFahre nur fort, wenn die Änderung erwartet wurde.");
}

inline QString mustAcceptFirst()
{
    return ErrorTexts::hostKeyMustBeAccepted();
}

inline QString keyChanged()
{
    return ErrorTexts::hostKeyChanged();
}

inline QString noHostKeyFound(const QString &host, qint64 port)
{
    return QStringLiteral("Host nicht erreichbar oder kein SSH-Host-Key lesbar: ") + host + QLatin1Char(':') +
           QString::number(port) + QLatin1Char('.');
}

// Names the standard path whatever scanner path the service was given.
inline QString scannerUnavailable()
{
    return QStringLiteral("ssh-keyscan wurde unter /usr/bin/ssh-keyscan nicht gefunden.");
}

inline QString invalidKeyData()
{
    return QStringLiteral("Der gelesene Host-Key ist ungültig.");
}

// A host text that the key scanner, the ssh command line or the known-hosts file would read as more than one
// host name. The text itself is left out: it may hold control characters.
inline QString invalidHost()
{
    return QStringLiteral("Der Hostname ist ungültig. Er darf keine Leerzeichen, keine Steuerzeichen und keines "
                          "der Zeichen , * ? ! [ ] # enthalten und nicht mit „-“ beginnen.");
}
inline QString invalidUserName()
{
    return QStringLiteral("Der Benutzername ist ungültig. Er darf keine Leerzeichen und keine Steuerzeichen enthalten "
                          "und nicht mit „-“ beginnen.");
}

// What a connection reports when the user did not accept the host key.
inline QString notAccepted()
{
    return QStringLiteral("Host-Key wurde nicht akzeptiert.");
}

// known_hosts.json exists but is not a store this version can read.
inline QString storeDamaged(const QString &path)
{
    return QStringLiteral("Die gespeicherten Host-Keys konnten nicht gelesen werden, die Datei ist beschädigt: ") +
           path;
}

} // namespace HostKeyTexts
