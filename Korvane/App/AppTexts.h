/*
 * Supplies the user-visible German strings of the application shell, each as an inline function
 * returning a QStringLiteral, so no translation catalogue is needed. Most functions take no
 * argument. The few that do only concatenate a version, a pair of shortcut names, or a count with
 * a unit, and do not escape or reformat them. The groups follow the screens that use them: menus,
 * update check, main window, crash report, sidebar, profile editor and tunnel rule editor.
 */
#pragma once

#include <QString>

// The German texts of the application shell, the main window, the sidebar and the profile editor, kept together
// for review. Outside text (names, hosts, messages) is never joined in here: the views show it as plain text.
namespace AppTexts {

// Menus
inline QString fileMenu()
{
    // The ampersand marks the next letter as the menu's Alt mnemonic and is not shown; a literal
    // ampersand would have to be doubled.
    return QStringLiteral("&Datei");
}
inline QString helpMenu()
{
    return QStringLiteral("&Hilfe");
}
inline QString newProfileCommand()
{
    // Same wording as the sidebar's newProfile(); the two functions are separate, so changing one
    // leaves the other as it is.
    return QStringLiteral("Neues Profil");
}
inline QString quitCommand()
{
    return QStringLiteral("Beenden");
}
// Two shortcuts of one menu command, side by side in its shortcut column.
inline QString eitherShortcut(const QString &first, const QString &second)
{
    // Example: "Ctrl+N" and "Ctrl+Shift+N" give "Ctrl+N / Ctrl+Shift+N"; empty inputs still leave
    // the separator.
    return first + QStringLiteral(" / ") + second;
}
inline QString aboutCommand()
{
    return QStringLiteral("Über Korvane");
}
inline QString aboutDescription()
{
    // One literal split over two lines by adjacent string concatenation inside QStringLiteral.
    return QStringLiteral("SSH-Verbindungsmanager für den Linux-Desktop: Profile, Terminal-Sitzungen, SFTP und "
                          "Tunnel.");
}
inline QString versionLine(const QString &version)
{
    // Example: "1.4.2" gives "Version 1.4.2"; the version is appended unchanged.
    return QStringLiteral("Version ") + version;
}

// Update check. Versions reach these texts only after they were read as dotted numbers.
inline QString checkForUpdatesCommand()
{
    // The trailing ellipsis is a single character, the usual mark for a menu command that opens a
    // further dialog.
    return QStringLiteral("Nach Updates suchen…");
}
inline QString updatesFromPackageManager()
{
    return QStringLiteral("Korvane wird über die Paketverwaltung des Systems aktualisiert.");
}
inline QString checkingForUpdates()
{
    return QStringLiteral("Suche nach Updates …");
}
inline QString updateUpToDate(const QString &version)
{
    // Example: "2.0" gives "Korvane 2.0 ist aktuell."
    return QStringLiteral("Korvane ") + version + QStringLiteral(" ist aktuell.");
}
inline QString updateAvailable(const QString &version)
{
    // Built like updateUpToDate(); both place the version between the product name and the verb.
    return QStringLiteral("Korvane ") + version + QStringLiteral(" ist verfügbar.");
}
inline QString openDownloadPage()
{
    return QStringLiteral("Download-Seite öffnen");
}
inline QString later()
{
    return QStringLiteral("Später");
}
inline QString updateCheckFailed()
{
    return QStringLiteral("Die Suche nach Updates ist fehlgeschlagen.");
}
inline QString updateFeedNotHttps()
{
    return QStringLiteral("Die Adresse des Update-Feeds ist keine https-Adresse.");
}
inline QString updateServerTimedOut()
{
    return QStringLiteral("Der Update-Server hat nicht rechtzeitig geantwortet.");
}
inline QString updateInsecureRedirect()
{
    return QStringLiteral("Der Update-Server leitet auf eine unverschlüsselte Adresse um.");
}
inline QString updateFeedTooLarge()
{
    // The size is a literal in this text, not derived from any constant, so a changed limit needs
    // this text changed too.
    return QStringLiteral("Die Antwort des Update-Servers ist größer als 64 KiB.");
}
inline QString updateFeedNotJSON()
{
    return QStringLiteral("Die Antwort des Update-Servers ist kein gültiges JSON.");
}
inline QString updateFeedWithoutVersion()
{
    return QStringLiteral("Der Update-Feed nennt keine gültige Versionsnummer.");
}
inline QString updatePageNotHttps()
{
    // Differs from updateFeedNotHttps() in naming the download page the feed points to, not the
    // feed's own address.
    return QStringLiteral("Die Download-Seite des Update-Feeds ist keine https-Adresse.");
}

// Main window
inline QString toolbarTitle()
{
    return QStringLiteral("Verbindungen");
}
inline QString newConnection()
{
    return QStringLiteral("Neue Verbindung");
}
// Called as AppTexts::connect(); inside a QObject member, an unqualified connect names
// QObject::connect instead.
inline QString connect()
{
    return QStringLiteral("Verbinden");
}
inline QString noProfileSelectedTitle()
{
    return QStringLiteral("Kein Profil ausgewählt");
}
inline QString noProfileSelectedDescription()
{
    // Uses the informal "du" form, as crashReportMessage() does.
    return QStringLiteral("Erstelle ein Profil oder wähle links eine gespeicherte Verbindung.");
}
inline QString terminalTab()
{
    return QStringLiteral("Terminal");
}
// The SFTP browser in the window
inline QString sftpTab()
{
    return QStringLiteral("SFTP");
}
inline QString sftpConnect()
{
    return QStringLiteral("SFTP verbinden");
}

inline QString profileSettingsTab()
{
    return QStringLiteral("Profileinstellungen");
}
inline QString ok()
{
    return QStringLiteral("OK");
}
inline QString hostKeyUnknownTitle()
{
    // Titles for a host key seen for the first time and for a key that differs from the stored
    // one.
    return QStringLiteral("Host-Key akzeptieren?");
}
inline QString hostKeyChangedTitle()
{
    return QStringLiteral("Host-Key hat sich geändert");
}
inline QString accept()
{
    return QStringLiteral("Akzeptieren");
}
inline QString cancel()
{
    return QStringLiteral("Abbrechen");
}

// Crash report
inline QString crashReportTitle()
{
    // CrashReportSheet uses this both as its window title and as its bold headline.
    return QStringLiteral("Absturzbericht");
}
inline QString crashReportMessage()
{
    return QStringLiteral("Korvane wurde unerwartet beendet. Möchtest du den Bericht an den Entwickler senden?");
}
inline QString crashReasonGroup()
{
    return QStringLiteral("Absturzgrund");
}
inline QString crashLogGroup()
{
    return QStringLiteral("Protokoll");
}
inline QString discardCrashReport()
{
    return QStringLiteral("Verwerfen");
}
inline QString sendCrashReport()
{
    return QStringLiteral("Bericht senden");
}
// The reason of a report without a "Grund: " line.
inline QString unknownCrash()
{
    return QStringLiteral("Unbekannter Absturz");
}
// In a report's reason line, for an exception without a text of its own.
inline QString unknownReason()
{
    // Example: a thrown int yields "int: Unbekannt" in CrashReporter::exceptionReason().
    return QStringLiteral("Unbekannt");
}
// The product name, a blank, an en dash and a blank, followed by the reason.
inline QString crashMailSubjectPrefix()
{
    // CrashReporter::mailURL() appends the report's reason, for example "Korvane –
    // std::runtime_error: disk full". There, the dash is percent-encoded as UTF-8.
    return QStringLiteral("Korvane – ");
}

// Sidebar
inline QString sidebarTitle()
{
    return QStringLiteral("Profile");
}
inline QString searchPlaceholder()
{
    return QStringLiteral("Profile suchen");
}
inline QString newProfile()
{
    return QStringLiteral("Neues Profil");
}
inline QString duplicate()
{
    return QStringLiteral("Duplizieren");
}
inline QString remove()
{
    return QStringLiteral("Löschen");
}
inline QString lastUsedPrefix()
{
    // Ends in a blank so that the text placed after it needs no separator of its own.
    return QStringLiteral("Zuletzt: ");
}

// Ordered from the shortest unit to the longest; relativeTime() handles each one in its switch.
enum class RelativeUnit { second, minute, hour, day, week, month, year };

// A moment relative to now with abbreviated units, as the German short style writes it ("vor 2 Std.",
// "in 3 Tagen").
inline QString relativeTime(qint64 count, RelativeUnit unit, bool past)
{
    // Stays empty only if unit holds a value outside the enum, since the switch has no default.
    QString unitText;
    switch (unit) {
    case RelativeUnit::second:
        unitText = QStringLiteral("Sek.");
        break;
    case RelativeUnit::minute:
        unitText = QStringLiteral("Min.");
        break;
    case RelativeUnit::hour:
        unitText = QStringLiteral("Std.");
        break;
    case RelativeUnit::day:
        // Only days change form with the count; the other units are abbreviations that read the
        // same in singular and plural. A count of 0 also takes "Tagen".
        unitText = count == 1 ? QStringLiteral("Tag") : QStringLiteral("Tagen");
        break;
    case RelativeUnit::week:
        unitText = QStringLiteral("Wo.");
        break;
    case RelativeUnit::month:
        unitText = QStringLiteral("Mon.");
        break;
    case RelativeUnit::year:
        unitText = QStringLiteral("J.");
        break;
    }
    // The sign of count is printed as it is; past alone picks "vor" or "in". Example: (2, hour,
    // true) gives "vor 2 Std." and (1, day, false) gives "in 1 Tag".
    return (past ? QStringLiteral("vor ") : QStringLiteral("in ")) + QString::number(count) + QLatin1Char(' ') +
           unitText;
}

// Profile editor
inline QString connectionGroup()
{
    // The editor's group titles, followed below by each field's label and placeholder.
    return QStringLiteral("Verbindung");
}
inline QString authenticationGroup()
{
    return QStringLiteral("Authentifizierung");
}
inline QString startOptionsGroup()
{
    return QStringLiteral("Startoptionen");
}
inline QString portForwardingGroup()
{
    return QStringLiteral("Port-Forwarding");
}
inline QString profileName()
{
    return QStringLiteral("Profilname");
}
inline QString hostLabel()
{
    return QStringLiteral("Host/IP");
}
// A name under a domain reserved for documentation, so that it never names a real server.
inline QString hostPlaceholder()
{
    return QStringLiteral("server.example.com");
}
inline QString portLabel()
{
    return QStringLiteral("Port");
}
inline QString portPlaceholder()
{
    // 22 is the standard SSH port, shown as a placeholder only.
    return QStringLiteral("22");
}
inline QString usernameLabel()
{
    return QStringLiteral("Benutzername");
}
inline QString usernamePlaceholder()
{
    return QStringLiteral("user");
}
inline QString methodLabel()
{
    return QStringLiteral("Methode");
}
inline QString passwordLabel()
{
    return QStringLiteral("Passwort");
}
inline QString passwordStored()
{
    // Only the texts for a stored value mention the keyring; the texts for nothing stored just say
    // so.
    return QStringLiteral("Passwort im Schlüsselbund gespeichert.");
}
inline QString noPasswordStored()
{
    return QStringLiteral("Kein Passwort gespeichert.");
}
inline QString passphraseLabel()
{
    return QStringLiteral("Passphrase");
}
inline QString passphraseStored()
{
    return QStringLiteral("Passphrase im Schlüsselbund gespeichert.");
}
inline QString noPassphraseStored()
{
    return QStringLiteral("Keine Passphrase gespeichert.");
}
inline QString privateKeyPathPlaceholder()
{
    return QStringLiteral("Private-Key-Pfad");
}
inline QString chooseKey()
{
    return QStringLiteral("Key wählen");
}
inline QString chooseKeyTitle()
{
    return QStringLiteral("Private Key wählen");
}
inline QString sftpStartDirectoryLabel()
{
    return QStringLiteral("SFTP-Startverzeichnis");
}
inline QString sftpStartDirectoryPlaceholder()
{
    // A sample path for the field's empty state.
    return QStringLiteral("/var/www");
}
inline QString postLoginCommandLabel()
{
    return QStringLiteral("Befehl nach Login");
}
inline QString postLoginCommandPlaceholder()
{
    return QStringLiteral("Optionaler Befehl");
}
inline QString agentForwardingLabel()
{
    return QStringLiteral("SSH-Agent-Forwarding");
}
inline QString agentForwardingToggle()
{
    // The parenthesised -A is the ssh command-line option for agent forwarding.
    return QStringLiteral("Aktivieren (-A)");
}
// Spelled with "ue" on purpose, as the product has always shown it.
inline QString agentForwardingHelp()
{
    return QStringLiteral("Reicht den lokalen SSH-Agent an den Server weiter – nuetzlich fuer Jump-Hosts und "
                          "Git-Operationen am Endhost.");
}
inline QString colorizePromptLabel()
{
    return QStringLiteral("Farbiger Prompt");
}
inline QString colorizePromptToggle()
{
    return QStringLiteral("Dracula-Farben (bash)");
}
inline QString colorizePromptHelp()
{
    // Names bash --init-file, so the text matches the mechanism only as long as the prompt is
    // injected that way.
    return QStringLiteral("Injiziert einen farbigen Prompt (Dracula-Farbschema) über bash --init-file. Nur für "
                          "bash-Shells auf dem Server.");
}
inline QString testConnection()
{
    return QStringLiteral("Verbindung testen");
}
inline QString testing()
{
    // Like checkingForUpdates(), it puts a blank before the ellipsis.
    return QStringLiteral("Teste …");
}
inline QString save()
{
    return QStringLiteral("Speichern");
}

// Tunnel rule editor
inline QString noRulesStored()
{
    return QStringLiteral("Keine Regeln gespeichert.");
}
inline QString addTunnel()
{
    return QStringLiteral("Tunnel hinzufügen");
}
inline QString templateMenu()
{
    return QStringLiteral("Vorlage");
}
inline QString templateMenuHelp()
{
    return QStringLiteral("Tunnel aus Vorlage anlegen (typische Server-Dienste)");
}
inline QString ruleNameLabel()
{
    return QStringLiteral("Name");
}
inline QString ruleNamePlaceholder()
{
    return QStringLiteral("Tunnelname");
}
inline QString localPortLabel()
{
    return QStringLiteral("Lokaler Port");
}
inline QString localPortPlaceholder()
{
    return QStringLiteral("8080");
}
inline QString targetLabel()
{
    return QStringLiteral("Ziel");
}
inline QString targetHostPlaceholder()
{
    // The IPv4 loopback address, a target on the server itself.
    return QStringLiteral("127.0.0.1");
}
inline QString targetPortPlaceholder()
{
    return QStringLiteral("80");
}
inline QString activeLabel()
{
    return QStringLiteral("Aktiv");
}
inline QString deleteRule()
{
    return QStringLiteral("Regel löschen");
}

} // namespace AppTexts
