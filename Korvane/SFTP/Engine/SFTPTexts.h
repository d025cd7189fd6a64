#pragma once

#include "Korvane/Platform/ErrorTexts.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SSHClientTexts.h"
#include "Korvane/Profiles/ProfilesTexts.h"

#include <QLocale>
#include <QString>

// Every German text of the SFTP engine, kept together for review (those of the SSH client beneath it are in
// SSHClientTexts).
namespace SFTPTexts {

// SFTPServiceError
inline QString privateKeyNotReadable(const QString &path)
{
    return SSHClientTexts::privateKeyNotReadable(path);
}
inline QString localItemIsDirectory(const QString &path)
{
    return QStringLiteral("Ordner-Uploads werden noch nicht rekursiv unterstützt: ") + path;
}
inline QString permissionDenied(const QString &subject)
{
    return SSHClientTexts::permissionDenied(subject);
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
    return ProfilesTexts::missingPassword();
}
inline QString notConnected()
{
    return QStringLiteral("Es besteht keine SFTP-Verbindung.");
}
inline QString sftpUnavailable()
{
    return ErrorTexts::sftpUnavailable();
}
inline QString localItemNotRegularFile(const QString &path)
{
    return QStringLiteral("Nur normale Dateien können hochgeladen werden, keine Pipes oder Geräte: ") +
           FileNameBytes::displayed(path);
}
inline QString folderIntoItself(const QString &name)
{
    return QStringLiteral("Ein Ordner kann nicht in sich selbst eingefügt werden: ") + FileNameBytes::displayed(name);
}
inline QString rootNotUploaded()
{
    return QStringLiteral("Der Ordner „/“ wird nicht hochgeladen: Er enthält das ganze Dateisystem.");
}

// A count as German writes it: 2.000.000.
inline QString groupedCount(qsizetype count)
{
    static const QLocale german(QLocale::German, QLocale::Germany);
    return german.toString(qlonglong(count));
}
inline QString remoteTreeTooDeep(const QString &path, qsizetype levels)
{
    return QStringLiteral("Der Remote-Ordner ist tiefer als ") + groupedCount(levels) +
           QStringLiteral(" Ebenen verschachtelt und wird nicht bearbeitet: ") + FileNameBytes::displayed(path);
}
inline QString remoteNameTooLong(const QString &directory)
{
    return QStringLiteral("Der Server nennt im Remote-Ordner einen Namen mit mehr als 4.096 Bytes; der Ordner wird "
                          "nicht gelesen: ") +
           FileNameBytes::displayed(directory);
}
inline QString remoteListingTooLarge(const QString &directory, qsizetype entries)
{
    return QStringLiteral("Der Remote-Ordner hat mehr als ") + groupedCount(entries) +
           QStringLiteral(" Einträge und wird nicht gelesen: ") + FileNameBytes::displayed(directory);
}
inline QString remoteTreeTooLarge(const QString &path, qsizetype entries)
{
    return QStringLiteral("Der Remote-Ordner hat mit allen Unterordnern mehr als ") + groupedCount(entries) +
           QStringLiteral(" Einträge und wird nicht bearbeitet: ") + FileNameBytes::displayed(path);
}
// `bytes` in whole MiB where it is a multiple of one, else in bytes.
inline QString remoteTreeNamesTooLarge(const QString &path, qsizetype bytes)
{
    constexpr qsizetype mebibyte = 1024 * 1024;
    const QString amount = bytes % mebibyte == 0 ? groupedCount(bytes / mebibyte) + QStringLiteral(" MiB")
                                                 : groupedCount(bytes) + QStringLiteral(" Bytes");
    return QStringLiteral("Die Namen im Remote-Ordner und allen Unterordnern umfassen mehr als ") + amount +
           QStringLiteral("; der Ordner wird nicht bearbeitet: ") + FileNameBytes::displayed(path);
}
inline QString remotePathTooLong(const QString &path)
{
    return QStringLiteral("Im Remote-Ordner liegt ein Pfad mit mehr als 32.768 Zeichen; der Ordner wird nicht "
                          "bearbeitet: ") +
           FileNameBytes::displayed(path);
}
inline QString notReplaced(const QString &path)
{
    return QStringLiteral("Die Remote-Datei wurde nicht ersetzt: Der Server hat das Umbenennen der neuen Datei an "
                          "ihren Platz abgelehnt. Die bisherige liegt unverändert unter: ") +
           FileNameBytes::displayed(path);
}
inline QString oldFileLeftAside(const QString &path)
{
    return QStringLiteral("Die Remote-Datei wurde nicht ersetzt, und die bisherige ließ sich nicht an ihren Platz "
                          "zurückbenennen. Sie liegt jetzt unter: ") +
           FileNameBytes::displayed(path);
}
// `text` as a sentence of its own: with a full stop where it ends without a mark.
inline QString sentence(const QString &text)
{
    const bool ended =
        text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('!')) || text.endsWith(QLatin1Char('?'));
    return ended ? text : text + QLatin1Char('.');
}
// Why an old entry moved aside stays when it changed there and so was not removed.
inline QString oldEntryChanged()
{
    return QStringLiteral("Er wurde verändert, nachdem er beiseitegelegt wurde.");
}
// What became of an entry that a new one replaced, moved aside to `aside`, whose removal failed for `reason` (the
// text of its error).
inline QString oldEntryStays(const QString &aside, const QString &reason)
{
    return QStringLiteral("Der bisherige Eintrag dort wurde nicht entfernt: ") + sentence(reason) +
           QStringLiteral(" Was davon bleibt, liegt unter: ") + FileNameBytes::displayed(aside);
}
// A replace whose new entry stands at `target`, and whose old one stays at `aside` for `reason`. `sourceKeptInPart`:
// of a move whose source kept what changed in it meanwhile.
inline QString oldEntryNotRemoved(const QString &target, const QString &aside, const QString &reason,
                                  bool sourceKeptInPart)
{
    return QStringLiteral("„") + FileNameBytes::displayed(target) +
           QStringLiteral("“ wurde ersetzt: Der neue Eintrag steht an seinem Platz. ") + oldEntryStays(aside, reason) +
           (sourceKeptInPart ? QStringLiteral(". An der Quelle bleibt, was während des Verschiebens hinzukam oder "
                                              "sich änderte.")
                             : QString());
}
// A folder's upload to `folder` that stopped at a file inside it, for `reason` (the text of that file's error).
inline QString folderNotWhole(const QString &folder, const QString &reason)
{
    return QStringLiteral("Der Ordner „") + FileNameBytes::displayed(folder) +
           QStringLiteral("“ kam nicht vollständig an: Das Hochladen brach bei einer Datei darin ab. ") + reason;
}
// A folder upload onto an entry of its name, which was moved aside for it. `oldIsFolder` tells what that entry is
// (else a file or a link); `stagedLeft` names where the uploaded folder stays, empty when it was removed.
inline QString notReplacedByFolderStart(bool oldIsFolder)
{
    return oldIsFolder ? QStringLiteral("Der Remote-Ordner wurde nicht ersetzt")
                       : QStringLiteral("Die Remote-Datei wurde nicht durch den Ordner ersetzt");
}
inline QString stagedFolderFate(const QString &stagedLeft)
{
    if (stagedLeft.isEmpty())
        return QStringLiteral(" Der hochgeladene Ordner wurde wieder entfernt.");
    return QStringLiteral(" Der hochgeladene Ordner ließ sich nicht entfernen und liegt unter: ") +
           FileNameBytes::displayed(stagedLeft) + QLatin1Char('.');
}
inline QString notReplacedByFolder(const QString &path, bool oldIsFolder, const QString &stagedLeft)
{
    return notReplacedByFolderStart(oldIsFolder) +
           (oldIsFolder
                ? QStringLiteral(": Der Server hat das Umbenennen des neuen Ordners an seinen Platz abgelehnt.")
                : QStringLiteral(": Der Server hat das Umbenennen des neuen Ordners an ihren Platz abgelehnt.")) +
           stagedFolderFate(stagedLeft) +
           (oldIsFolder ? QStringLiteral(" Der bisherige liegt unverändert unter: ")
                        : QStringLiteral(" Die bisherige liegt unverändert unter: ")) +
           FileNameBytes::displayed(path);
}
inline QString leftAsideForFolder(const QString &aside, bool oldIsFolder, const QString &stagedLeft)
{
    return notReplacedByFolderStart(oldIsFolder) +
           (oldIsFolder ? QStringLiteral(", und der bisherige ließ sich nicht an seinen Platz zurückbenennen.")
                        : QStringLiteral(", und die bisherige ließ sich nicht an ihren Platz zurückbenennen.")) +
           stagedFolderFate(stagedLeft) +
           (oldIsFolder ? QStringLiteral(" Der bisherige liegt jetzt unter: ")
                        : QStringLiteral(" Die bisherige liegt jetzt unter: ")) +
           FileNameBytes::displayed(aside);
}
// A replace during whose step the connection ended: whether the server did that step is unknown, so the old entry is
// at its own `path` or under its hidden name `aside`, and the texts name both.
inline QString oldEntryAtEither(const QString &path, const QString &aside, bool oldIsFolder)
{
    return (oldIsFolder ? QStringLiteral(" Der bisherige liegt entweder unter: ")
                        : QStringLiteral(" Die bisherige liegt entweder unter: ")) +
           FileNameBytes::displayed(path) + QStringLiteral(" oder unter: ") + FileNameBytes::displayed(aside);
}
inline QString replaceInterrupted(const QString &path, const QString &aside)
{
    return QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei; ob die neue an ihren Platz kam, ist "
                          "unbekannt.") +
           oldEntryAtEither(path, aside, false);
}
// A replace whose connection ended once the old entry was moved aside to `aside` and before the new one's move into
// place went out: the old entry is only there, and nothing is at its path. `byFolder`: the new one is an uploaded
// folder, which stays at `stagedLeft` where it could not be removed; `oldIsFolder` tells what the old entry is.
inline QString replaceCutBeforeThePlace(const QString &aside, bool byFolder, bool oldIsFolder,
                                        const QString &stagedLeft)
{
    if (!byFolder)
        return QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei, bevor die neue an ihren Platz "
                              "kam. Die bisherige liegt jetzt nur unter: ") +
               FileNameBytes::displayed(aside);
    const QString start =
        oldIsFolder ? QStringLiteral("Die Verbindung endete beim Ersetzen des Remote-Ordners, bevor der neue an seinen "
                                     "Platz kam.")
                    : QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei durch den Ordner, bevor der "
                                     "Ordner an ihren Platz kam.");
    return start + stagedFolderFate(stagedLeft) +
           (oldIsFolder ? QStringLiteral(" Der bisherige liegt jetzt nur unter: ")
                        : QStringLiteral(" Die bisherige liegt jetzt nur unter: ")) +
           FileNameBytes::displayed(aside);
}
// `uploadedMayBeInPlace`: the uploaded folder that stays (`stagedLeft`) may have taken `path` instead.
inline QString folderReplaceInterrupted(const QString &path, const QString &aside, bool oldIsFolder,
                                        const QString &stagedLeft, bool uploadedMayBeInPlace)
{
    const QString start =
        oldIsFolder ? QStringLiteral("Die Verbindung endete beim Ersetzen des Remote-Ordners; ob der neue an seinen "
                                     "Platz kam, ist unbekannt.")
                    : QStringLiteral("Die Verbindung endete beim Ersetzen der Remote-Datei durch den Ordner; ob der "
                                     "Ordner an ihren Platz kam, ist unbekannt.");
    const QString uploaded = !stagedLeft.isEmpty() && uploadedMayBeInPlace
                                 ? QStringLiteral(" Der hochgeladene Ordner liegt entweder unter: ") +
                                       FileNameBytes::displayed(stagedLeft) + QStringLiteral(" oder unter: ") +
                                       FileNameBytes::displayed(path) + QLatin1Char('.')
                                 : stagedFolderFate(stagedLeft);
    return start + uploaded + oldEntryAtEither(path, aside, oldIsFolder);
}
// A move whose item arrived whole at `target`, but whose removal at the source stopped for `reason` (the text of its
// error): the source is no longer the whole item. `oldEntry`: what oldEntryStays() says of the entry the item
// replaced, where its removal failed too.
inline QString sourceRemovalStopped(const QString &target, const QString &reason, const QString &oldEntry = {})
{
    return QStringLiteral("Vollständig angekommen in „") + FileNameBytes::displayed(target) + QStringLiteral("“. ") +
           (oldEntry.isEmpty() ? QString() : oldEntry + QStringLiteral(". ")) +
           QStringLiteral("Das Entfernen an der Quelle brach ab: ") + sentence(reason) +
           QStringLiteral(" Ein Teil der Quelle kann schon entfernt sein: Was dort noch liegt, ist nicht mehr das "
                          "ganze Element.");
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
