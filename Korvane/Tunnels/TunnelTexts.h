#pragma once

#include <QString>

// Every German text of the tunnels, kept together for review.
namespace TunnelTexts {

// TunnelServiceError
inline QString alreadyRunning(const QString &ruleName)
{
    return ruleName + QStringLiteral(" läuft bereits.");
}
inline QString portAlreadyInUse(qint64 port)
{
    return QStringLiteral("Der lokale Port ") + QString::number(port) + QStringLiteral(" ist bereits belegt.");
}
inline QString privateKeyNotReadable(const QString &path)
{
    return QStringLiteral("Der Private Key konnte nicht gelesen werden: ") + path;
}
inline QString invalidProfile()
{
    return QStringLiteral("Das Profil ist für Tunnel-Verbindungen nicht vollständig.");
}
inline QString invalidRule()
{
    return QStringLiteral("Die Tunnel-Regel ist unvollständig oder enthält ungültige Ports.");
}
inline QString ruleDisabled()
{
    return QStringLiteral("Diese Tunnel-Regel ist deaktiviert.");
}
inline QString missingPassword()
{
    return QStringLiteral("Für dieses Profil ist kein Passwort im Schlüsselbund gespeichert.");
}
inline QString privateKeyPassphraseUnsupported()
{
    return QStringLiteral("Verschlüsselte Private Keys werden für Tunnel aktuell noch nicht geöffnet. Nutze vorerst "
                          "Passwort-Login oder einen unverschlüsselten RSA-Key.");
}

// The message of a running tunnel.
inline QString listening(qint64 port)
{
    return QStringLiteral("Lauscht auf 127.0.0.1:") + QString::number(port);
}

} // namespace TunnelTexts
