#pragma once

#include <QString>

// The German texts of the SFTP page and its panes, kept together for review.
namespace SFTPViewsTexts {

inline QString goUp()
{
    return QStringLiteral("Nach oben");
}
inline QString refresh()
{
    return QStringLiteral("Aktualisieren");
}
inline QString searchPlaceholder()
{
    return QStringLiteral("Suchen");
}
// The toggle's tooltip names what a click will do.
inline QString hideHiddenEntries()
{
    return QStringLiteral("Versteckte Einträge ausblenden");
}
inline QString showHiddenEntries()
{
    return QStringLiteral("Versteckte Einträge einblenden");
}

inline QString columnName()
{
    return QStringLiteral("Name");
}
inline QString columnSize()
{
    return QStringLiteral("Größe");
}
inline QString columnPermissions()
{
    return QStringLiteral("Rechte");
}
inline QString columnDate()
{
    return QStringLiteral("Datum");
}

// A size or date that a row has none of.
inline QString noValue()
{
    return QStringLiteral("-");
}
// The date and time of a row when the system locale names no language (C, POSIX).
inline QString germanDateFormat()
{
    return QStringLiteral("d. MMM yyyy, HH:mm");
}

// The SFTP page
inline QString localTitle()
{
    return QStringLiteral("Lokal");
}
inline QString remoteTitle()
{
    return QStringLiteral("Remote");
}
inline QString localEmpty()
{
    return QStringLiteral("Ordner ist leer");
}
inline QString remoteEmpty()
{
    return QStringLiteral("Remote-Ordner ist leer");
}
inline QString noConnection()
{
    return QStringLiteral("Keine SFTP-Verbindung");
}
inline QString indicatorConnected()
{
    return QStringLiteral("Verbunden");
}
inline QString indicatorLost()
{
    return QStringLiteral("Verbindung verloren");
}
inline QString indicatorDisconnected()
{
    return QStringLiteral("Getrennt");
}
inline QString connect()
{
    return QStringLiteral("Verbinden");
}
inline QString bookmarks()
{
    return QStringLiteral("Bookmarks");
}
inline QString saveCurrentPath()
{
    return QStringLiteral("Aktuellen Pfad speichern");
}
inline QString savedPaths()
{
    return QStringLiteral("Gespeicherte Pfade");
}
inline QString deleteBookmark()
{
    return QStringLiteral("Bookmark löschen");
}
inline QString upload()
{
    return QStringLiteral("Upload");
}
inline QString download()
{
    return QStringLiteral("Download");
}
inline QString newFolder()
{
    return QStringLiteral("Neuer Ordner");
}
inline QString rename()
{
    return QStringLiteral("Umbenennen");
}
inline QString remove()
{
    return QStringLiteral("Löschen");
}
inline QString discard()
{
    return QStringLiteral("Verwerfen");
}

// The clipboard banner: "3 Einträge kopiert (lokal)", or one entry's name in plain double quotation marks.
inline QString entriesCountSuffix()
{
    return QStringLiteral(" Einträge ");
}
inline QString clipboardCut()
{
    return QStringLiteral("ausgeschnitten");
}
inline QString clipboardCopied()
{
    return QStringLiteral("kopiert");
}
inline QString clipboardRemote()
{
    return QStringLiteral("remote");
}
inline QString clipboardLocal()
{
    return QStringLiteral("lokal");
}

// The name prompt
inline QString nameField()
{
    return QStringLiteral("Name");
}
inline QString cancel()
{
    return QStringLiteral("Abbrechen");
}
inline QString ok()
{
    return QStringLiteral("OK");
}
inline QString newRemoteFolderTitle()
{
    return QStringLiteral("Neuer Remote-Ordner");
}
inline QString newLocalFolderTitle()
{
    return QStringLiteral("Neuer lokaler Ordner");
}

// The delete confirmations
inline QString deleteLocalEntryTitle()
{
    return QStringLiteral("Lokalen Eintrag löschen?");
}
inline QString deleteRemoteEntryTitle()
{
    return QStringLiteral("Remote-Eintrag löschen?");
}
inline QString bulkDeleteLocalTitle()
{
    return QStringLiteral("Lokal löschen?");
}
inline QString bulkDeleteRemoteTitle()
{
    return QStringLiteral("Remote löschen?");
}
inline QString bulkDeleteMessage(qsizetype count)
{
    return QString::number(count) +
           QStringLiteral(" Einträge werden gelöscht. Bei Verzeichnissen wird rekursiv gelöscht.");
}
inline QString deleteAll()
{
    return QStringLiteral("Alle löschen");
}

// The menus of the panes
inline QString open()
{
    return QStringLiteral("Öffnen");
}
inline QString revealInFileManager()
{
    return QStringLiteral("Im Dateimanager zeigen");
}
inline QString uploadEntry()
{
    return QStringLiteral("Hochladen");
}
inline QString downloadEntry()
{
    return QStringLiteral("Herunterladen");
}
inline QString cut()
{
    return QStringLiteral("Ausschneiden");
}
inline QString copy()
{
    return QStringLiteral("Kopieren");
}
inline QString paste()
{
    return QStringLiteral("Einfügen");
}
// Its "&" is part of the text, not a mnemonic.
inline QString pasteOverwrite()
{
    return QStringLiteral("Einfügen & überschreiben");
}
inline QString duplicate()
{
    return QStringLiteral("Duplizieren");
}
inline QString copyPath()
{
    return QStringLiteral("Pfad kopieren");
}

// The hints over a pane while a drag hovers.
inline QString localDropHint(const QString &folder)
{
    return QStringLiteral("Hier loslassen, um nach ") + folder + QStringLiteral(" zu kopieren");
}
inline QString remoteDropHint(const QString &folder)
{
    return QStringLiteral("Hier loslassen, um in ") + folder + QStringLiteral(" hochzuladen");
}

} // namespace SFTPViewsTexts
