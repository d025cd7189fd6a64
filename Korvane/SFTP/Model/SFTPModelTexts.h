#pragma once

#include <QString>
#include <QStringList>

// The German texts of the SFTP browser model, kept together for review.
namespace SFTPModelTexts {

// The spellings are fixed: this status ends in three full stops, without a blank.
inline QString connecting()
{
    return QStringLiteral("SFTP verbindet...");
}
inline QString connected()
{
    return QStringLiteral("SFTP verbunden");
}
inline QString disconnected()
{
    return QStringLiteral("SFTP getrennt");
}
// The reason the power manager shows for the idle-sleep lock.
inline QString idleSleepLockReason()
{
    return QStringLiteral("Korvane: aktive SFTP-Verbindung");
}

// Transfers of one file and uploads from outside. Three spellings of the single-file statuses end in three full
// stops without a blank; the outside upload's in a blank and U+2026.
inline QString uploadRunning()
{
    return QStringLiteral("Upload läuft...");
}
inline QString downloadRunning()
{
    return QStringLiteral("Download läuft...");
}
inline QString externalUploadRunning()
{
    return QString::fromUtf8("Upload läuft \u2026");
}
// Also the title of the notification after a larger outside upload.
inline QString uploadFinished()
{
    return QStringLiteral("Upload abgeschlossen");
}
inline QString downloadFinished()
{
    return QStringLiteral("Download abgeschlossen");
}
inline QString uploadNotificationBody(int files, const QString &remotePath)
{
    return QString::number(files) + QStringLiteral(" Datei(en) nach ") + remotePath;
}
// The per-file status of a folder transfer: "Datei 2/5: docs/a.txt".
inline QString directoryFileStatus(int index, int count, const QString &relativePath)
{
    return QStringLiteral("Datei ") + QString::number(index) + QLatin1Char('/') + QString::number(count) +
           QStringLiteral(": ") + relativePath;
}

// File operations.
inline QString creatingRemoteFolder()
{
    return QStringLiteral("Ordner wird erstellt...");
}
inline QString renamingRemote()
{
    return QStringLiteral("Umbenennen läuft...");
}
inline QString remoteFolderUpdated()
{
    return QStringLiteral("Remote-Ordner aktualisiert");
}
inline QString deletingItem(const QString &name)
{
    return QStringLiteral("Löschen: ") + name + QString::fromUtf8(" \u2026");
}
// Before the first entry of a bulk remote delete.
inline QString deletingFirstOf(int count)
{
    return QStringLiteral("Löschen (1/") + QString::number(count) + QString::fromUtf8(") \u2026");
}
inline QString deletingItemOf(int index, int count, const QString &name)
{
    return QStringLiteral("Löschen (") + QString::number(index) + QLatin1Char('/') + QString::number(count) +
           QStringLiteral("): ") + name + QString::fromUtf8(" \u2026");
}
inline QString creatingLocalFolder()
{
    return QString::fromUtf8("Lokalen Ordner erstellen \u2026");
}
inline QString localFolderCreated(const QString &name)
{
    return QStringLiteral("Ordner erstellt: ") + name;
}
inline QString renamingLocal()
{
    return QString::fromUtf8("Umbenennen \u2026");
}
inline QString renamed()
{
    return QStringLiteral("Umbenannt");
}
inline QString deleted()
{
    return QStringLiteral("Gelöscht");
}
// The plural stays for one entry as well.
inline QString deletedEntries(int count)
{
    return QStringLiteral("Gelöscht (") + QString::number(count) + QStringLiteral(" Einträge)");
}
inline QString partlyFailed(const QStringList &failures)
{
    return QStringLiteral("Teilweise fehlgeschlagen: ") + failures.join(QStringLiteral("; "));
}
// One failure of a bulk delete: name, then the German text of its error.
inline QString failureOf(const QString &name, const QString &message)
{
    return name + QStringLiteral(": ") + message;
}
inline QString invalidName()
{
    return QString::fromUtf8("Ungültiger Name: Ein Name darf kein \u201e/\u201c enthalten und nicht \u201e.\u201c oder "
                             "\u201e..\u201c sein.");
}

// Batches between the panes. "→" is U+2192. Every count but one is written after the end text.
inline QString batchStart(bool remoteToLocal, bool cut)
{
    if (remoteToLocal)
        return cut ? QString::fromUtf8("Verschieben (remote \u2192 lokal) \u2026")
                   : QString::fromUtf8("Herunterladen \u2026");
    return cut ? QString::fromUtf8("Verschieben (lokal \u2192 remote) \u2026") : QString::fromUtf8("Hochladen \u2026");
}
inline QString batchEnd(bool remoteToLocal, bool cut, int count)
{
    QString text;
    if (remoteToLocal)
        text = cut ? QString::fromUtf8("Verschoben (remote \u2192 lokal)") : QStringLiteral("Heruntergeladen");
    else
        text = cut ? QString::fromUtf8("Verschoben (lokal \u2192 remote)") : QStringLiteral("Hochgeladen");
    if (count != 1)
        text += QStringLiteral(" (") + QString::number(count) + QStringLiteral(" Elemente)");
    return text;
}
// After a move's end text: the sources that stay because not all of them was transferred.
inline QString sourcesKept(const QStringList &names)
{
    return QString::fromUtf8(" \u2013 nicht alles \u00fcbertragen, Quelle behalten: ") +
           names.join(QStringLiteral(", "));
}
// After a move's end text: the sources that arrived whole but stay because they changed on the server meanwhile.
// `afterKept`: sourcesKept() stands before it, so not everything of the batch arrived.
inline QString changedSourcesKept(const QStringList &names, bool afterKept)
{
    const QString why = QString::fromUtf8("Quelle behalten, da auf dem Server ge\u00e4ndert: ");
    return (afterKept ? QStringLiteral("; ") : QString::fromUtf8(" \u2013 alles \u00fcbertragen, ")) + why +
           names.join(QStringLiteral(", "));
}

// Duplicates and outside files pasted into the local folder. The start text of the paste spells "Einfuegen"
// without the umlaut; its end text keeps "Element(e)" for every count.
inline QString duplicating(bool remote)
{
    return remote ? QString::fromUtf8("Duplizieren (Remote) \u2026") : QString::fromUtf8("Duplizieren \u2026");
}
inline QString duplicated(const QString &name)
{
    return QStringLiteral("Dupliziert: ") + name;
}
inline QString pastingOutsideFiles()
{
    return QString::fromUtf8("Lokales Einfuegen \u2026");
}
inline QString pastedOutsideFiles(int count)
{
    return QStringLiteral("Eingefügt (") + QString::number(count) + QStringLiteral(" Element(e))");
}
// Entries a local copy left out: pipes, devices, sockets, and files that changed while they were copied. Empty
// when there were none.
inline QString copySkipped(int count)
{
    if (count <= 0)
        return QString();
    return QString::fromUtf8(" \u2013 ") + QString::number(count) +
           QStringLiteral(" übersprungen (keine normale Datei oder während des Kopierens verändert)");
}
inline QString folderIntoItself(const QString &name)
{
    return QStringLiteral("Ein Ordner kann nicht in sich selbst eingefügt werden: ") + name;
}

// Pastes within one side.
inline QString pasteStart(bool remote, bool cut)
{
    if (remote)
        return cut ? QString::fromUtf8("Verschieben (Remote) \u2026") : QString::fromUtf8("Kopieren (Remote) \u2026");
    return cut ? QString::fromUtf8("Verschieben \u2026") : QString::fromUtf8("Kopieren \u2026");
}
inline QString pasteEnd(bool cut, bool overwrite, int count)
{
    QString text = overwrite ? QStringLiteral("Überschrieben: ") : QString();
    text += cut ? QStringLiteral("Verschoben") : QStringLiteral("Kopiert");
    if (count >= 2)
        text += QStringLiteral(" (") + QString::number(count) + QStringLiteral(" Elemente)");
    return text;
}
inline QString nothingToPaste()
{
    return QString::fromUtf8("Quelle und Ziel sind identisch \u2013 nichts zu tun.");
}
inline QString overwriteRemovesSource(const QString &name)
{
    return QStringLiteral("Überschreiben würde die Quelle löschen: ") + name;
}

} // namespace SFTPModelTexts
