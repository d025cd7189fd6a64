/*
 * Returns the fixed German texts for the tunnel errors, the message of a running tunnel and the
 * tunnel page's controls. Each is an inline function that builds a fresh QString, and the ones
 * with a parameter insert the value unchanged.
 */
#pragma once

#include <QString>

// Every German text of the tunnels, kept together for review.
namespace TunnelTexts {

// TunnelServiceError
inline QString alreadyRunning(const QString &ruleName)
{
    // The name comes first, as given; an empty name leaves the text with a leading space.
    return ruleName + QStringLiteral(" läuft bereits.");
}
inline QString portAlreadyInUse(qint64 port)
{
    // portAlreadyInUse(8080) gives "Der lokale Port 8080 ist bereits belegt."
    return QStringLiteral("Der lokale Port ") + QString::number(port) + QStringLiteral(" ist bereits belegt.");
}
inline QString privateKeyNotReadable(const QString &path)
{
    // The path is appended after the colon without quoting.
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

// The message of a running tunnel.
inline QString listening(qint64 port)
{
    return QStringLiteral("Lauscht auf 127.0.0.1:") + QString::number(port);
}

// The window's tab and tool-bar button.
inline QString tabTitle()
{
    // Same text as pageTitle().
    return QStringLiteral("Tunnels");
}
inline QString startTunnels()
{
    return QStringLiteral("Tunnel starten");
}

// The tunnel page.
inline QString pageTitle()
{
    return QStringLiteral("Tunnels");
}
inline QString startActive()
{
    return QStringLiteral("Aktive starten");
}
inline QString stopAll()
{
    return QStringLiteral("Alle stoppen");
}
inline QString noRulesTitle()
{
    return QStringLiteral("Keine Tunnel-Regeln");
}
inline QString noRulesDescription()
{
    return QStringLiteral("Regeln werden in den Profileinstellungen gespeichert.");
}
inline QString statusStopped()
{
    return QStringLiteral("Gestoppt");
}
inline QString statusStarting()
{
    return QStringLiteral("Startet");
}
inline QString statusRunning()
{
    return QStringLiteral("Aktiv");
}
inline QString statusStopping()
{
    return QStringLiteral("Stoppt");
}
inline QString statusFailed()
{
    return QStringLiteral("Fehler");
}
inline QString ruleActive()
{
    return QStringLiteral("Regel aktiv");
}
inline QString ruleInactive()
{
    return QStringLiteral("Regel inaktiv");
}
inline QString openInBrowser()
{
    return QStringLiteral("Im Browser öffnen");
}
// `address` is the one the button opens.
inline QString openInBrowserHelp(const QString &address)
{
    // The address sits between the two fixed parts, unchanged.
    return QStringLiteral("öffnet ") + address + QStringLiteral(" im Standardbrowser");
}
inline QString start()
{
    return QStringLiteral("Starten");
}
inline QString stop()
{
    return QStringLiteral("Stoppen");
}

} // namespace TunnelTexts
