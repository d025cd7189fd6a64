#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>
#include <exception>

// The errors of the SFTP engine's own making, with their German texts.
class SFTPServiceError : public AppError {
public:
    enum class Case {
        privateKeyNotReadable,
        localItemIsDirectory,
        permissionDenied,
        remoteFileHasNoData,
        invalidProfile,
        missingPassword,
        notConnected,
        sftpUnavailable,
        localItemNotRegularFile,
        // A folder copied into itself or one of its own folders (the payload is its name).
        folderIntoItself,
        // An upload of the whole file system.
        rootNotUploaded,
        // A remote folder deeper than RemoteTreeLimits::depth levels; the payload is the folder worked on.
        remoteTreeTooDeep,
        // A listing with a name of more than remoteNameLengthLimit bytes; the payload is the listed folder.
        remoteNameTooLong,
        // A listing of more than RemoteTreeLimits::listingEntries entries; the payload is the listed folder.
        remoteListingTooLarge,
        // A walk of a remote tree past RemoteTreeLimits::entries; the payload is the folder walked.
        remoteTreeTooLarge,
        // A walk of a remote tree past RemoteTreeLimits::nameBytes; the payload is the folder walked.
        remoteTreeNamesTooLarge,
        // A walk of a remote tree that reaches a path longer than remotePathLengthLimit; the payload is the folder
        // walked.
        remotePathTooLong,
        // A file that was to be replaced stays as it was: the server refused the new one its path, and the old one,
        // moved aside, went back there. The payload is that path; underlying() the server's refusal.
        notReplaced,
        // A file that was to be replaced was moved aside, and neither the new one nor it went to its path: the payload
        // names where the old file is now, its only copy.
        oldFileLeftAside,
        // A file was replaced: the new one stands at its path (the payload), but the old one, moved aside, was not
        // removed and stays at aside(). underlying() is why: the failure of its removal, or none where it changed once
        // aside. Made by oldFileNotRemoved().
        oldFileNotRemoved,
        // An entry that an uploaded folder was to replace stays as it was: the server refused the new folder its path,
        // and the old entry, moved aside, went back there. The payload is that path; underlying() the server's
        // refusal. Made by notReplacedByFolder().
        notReplacedByFolder,
        // An entry that an uploaded folder was to replace was moved aside, and neither the new folder nor it went to
        // its path: the payload names where the old entry is now, its only copy. Made by leftAsideForFolder().
        leftAsideForFolder,
        // The connection ended during a step of a file's replace (the move aside, the move into place or the move
        // back), so that what the server did with that step is unknown: the old file is at its path (the payload) or
        // under its hidden name, aside(). underlying() is the failure of the connection. Made by
        // replaceInterrupted().
        replaceInterrupted,
        // The same for a folder upload onto an entry of its name: the old entry is at its path (the payload) or at
        // aside(); the uploaded folder, where it stays, at stagedLeft() or, where it may have taken the place, at the
        // path. Made by folderReplaceInterrupted().
        folderReplaceInterrupted,
        // An item of a move arrived whole at its target (the payload), but the removal of its source stopped part way:
        // what is left at the source is only a part of the item. underlying() is why the removal stopped. Made by
        // sourceRemovalStopped().
        sourceRemovalStopped,
        // An entry was replaced by a complete copy: the copy stands at its path (the payload), but the old entry, moved
        // aside, was not removed (in full) and what is left of it stays at aside(). underlying() is why. Made by
        // oldEntryNotRemoved().
        oldEntryNotRemoved,
        // A folder's upload stopped at a file inside it that took the place of one of its name but whose old version
        // stays (a failure of which newEntryStands() holds): that file stands, the folder did not arrive whole. The
        // payload is the folder's path at the destination, underlying() the file's failure. Made by
        // folderNotWhole().
        folderNotWhole,
    };

    // `payload` is the text of the cases that carry one (a path or a subject); the others ignore it. `limit` is the
    // bound of RemoteTreeLimits that remoteTreeTooDeep, remoteListingTooLarge, remoteTreeTooLarge and
    // remoteTreeNamesTooLarge went past, which their texts name; 0 stands for the engine's own (the defaults).
    explicit SFTPServiceError(Case errorCase, QString payload = {}, qsizetype limit = 0);
    // notReplaced of `path`, keeping `refusal`, the server's answer to the rename into place.
    static SFTPServiceError notReplaced(QString path, std::exception_ptr refusal);
    // notReplacedByFolder of `path`, keeping `refusal`. `oldIsFolder` tells what the old entry is (else a file or a
    // link); `stagedLeft` names where the uploaded folder stays, empty when it was removed.
    static SFTPServiceError notReplacedByFolder(QString path, bool oldIsFolder, std::exception_ptr refusal,
                                                QString stagedLeft);
    // leftAsideForFolder of `aside`, where the old entry is now; the rest as for notReplacedByFolder().
    static SFTPServiceError leftAsideForFolder(QString aside, bool oldIsFolder, QString stagedLeft);
    // replaceInterrupted of `path`, whose old file may be at `aside`, keeping `failure`, that of the connection.
    static SFTPServiceError replaceInterrupted(QString path, QString aside, std::exception_ptr failure);
    // folderReplaceInterrupted of `path`, whose old entry may be at `aside`, keeping `failure`; `oldIsFolder` and
    // `stagedLeft` as for notReplacedByFolder(). `uploadedMayBeInPlace`: the server may have done the move of the
    // uploaded folder into place.
    static SFTPServiceError folderReplaceInterrupted(QString path, QString aside, bool oldIsFolder,
                                                     std::exception_ptr failure, QString stagedLeft,
                                                     bool uploadedMayBeInPlace);
    // oldFileNotRemoved of `target`, whose old file stays at `aside`, keeping `failure`, that of its removal (none: it
    // changed once aside).
    static SFTPServiceError oldFileNotRemoved(QString target, QString aside, std::exception_ptr failure);
    // oldEntryNotRemoved of `target`, whose old entry stays (in part) at `aside`, keeping `failure`.
    static SFTPServiceError oldEntryNotRemoved(QString target, QString aside, std::exception_ptr failure);
    // Whether `failure` came once the new entry stood at its path, only the old one's removal having failed
    // (oldFileNotRemoved, oldEntryNotRemoved). Of the item itself: a failure inside a folder's copy never is one.
    static bool newEntryStands(const std::exception_ptr &failure);
    // folderNotWhole of the folder at `folder`, whose copy stopped at a file inside it with `failure`.
    static SFTPServiceError folderNotWhole(QString folder, std::exception_ptr failure);
    // The failure of a folder's copy to `folder` that stopped at a file inside it with `failure`: where that says a new
    // entry stands, folderNotWhole(), since what stands is the file and not the folder; else `failure` itself.
    static std::exception_ptr insideFolder(const QString &folder, std::exception_ptr failure);
    // sourceRemovalStopped of the item that arrived whole at `target`, keeping `failure`, that of the removal. Where
    // the item replaced an entry whose removal failed too, `oldEntryStayed` is that failure (one of which
    // newEntryStands() holds), and the error tells of both.
    static SFTPServiceError sourceRemovalStopped(QString target, std::exception_ptr failure,
                                                 std::exception_ptr oldEntryStayed = {});
    // The error that says so for an item whose copy arrived whole at `target` and whose source removal failed with
    // `failure`; a failure that already says so, as a move below this one may, stays as it is.
    static std::exception_ptr sourceRemovalStoppedOr(const QString &target, std::exception_ptr failure,
                                                     std::exception_ptr oldEntryStayed = {});

    Case errorCase() const { return m_case; }
    const QString &payload() const { return m_payload; }
    qsizetype limit() const { return m_limit; }
    // The failure beneath the error, where it keeps one (those made by the makers above but leftAsideForFolder).
    const std::exception_ptr &underlying() const { return m_underlying; }
    // Of sourceRemovalStopped after a replace: the failure of the old entry's removal (aside() names where it
    // stays); none where there was no old entry or it went.
    const std::exception_ptr &oldEntryFailure() const { return m_oldEntryFailure; }
    // Marks oldFileNotRemoved or oldEntryNotRemoved of a move whose source kept what changed in it during the move,
    // the rest of it having gone.
    SFTPServiceError &sourceKeptInPart();
    // Of notReplacedByFolder and leftAsideForFolder: whether the old entry is a folder, and where the uploaded folder
    // stays (empty when it was removed).
    bool oldIsFolder() const { return m_oldIsFolder; }
    const QString &stagedLeft() const { return m_stagedLeft; }
    // Of replaceInterrupted and folderReplaceInterrupted: the hidden name where the old entry may be, and whether the
    // uploaded folder may have taken its path. Of oldFileNotRemoved, oldEntryNotRemoved and sourceRemovalStopped
    // after a replace: where the old entry stays.
    const QString &aside() const { return m_aside; }
    bool uploadedMayBeInPlace() const { return m_uploadedMayBeInPlace; }
    bool isOldEntryOnlyAside() const { return m_oldEntryOnlyAside; }
    // Marks replaceInterrupted or folderReplaceInterrupted as ended once the old entry was moved aside, the server
    // having done neither the new one's move into place nor one back: the old entry is only at aside() then, and the
    // new one did not take the path.
    SFTPServiceError &oldEntryOnlyAside();

    QString errorDescription() const override;
    // The case name, with the payload in quotes for the cases that carry one: `privateKeyNotReadable("/k")`, and the
    // hidden name where the old entry may be and the uploaded folder that stays after it where they are known; then,
    // after a colon, the generic text of the failure beneath it where it keeps one.
    QString debugDescription() const override;
    // The words of the case alone: the payload names paths and subjects. Not those of the failure beneath it either:
    // the error's own text tells what became of the file or folder, whatever the server's reason, which the debug
    // text keeps.
    QString causeDescription() const override;
    // replaceInterrupted and folderReplaceInterrupted, which tell where the replace left the old entry, and
    // oldFileNotRemoved, which tells that the new file stands and where the old one stays: a stall or a close can end
    // a replace only during that removal, its last step. folderNotWhole where the failure beneath it tells.
    bool tellsOfTheConnectionsEnd() const override;

    static bool hasPayload(Case errorCase);
    static QString caseName(Case errorCase);

private:
    // What stopped the removal when `failure` is a sourceRemovalStopped; none for any other failure.
    static std::exception_ptr removalStoppedBy(const std::exception_ptr &failure);
    // The text of why an old entry stays: that of `failure`, or where there is none, that it changed once aside.
    static QString whyTheOldEntryStays(const std::exception_ptr &failure);
    // The error of `errorCase` about `path`, whose old entry is (or may be) at `aside`, keeping `failure`.
    static SFTPServiceError withAside(Case errorCase, QString path, QString aside, std::exception_ptr failure);
    qsizetype limitOr(qsizetype engineDefault) const { return m_limit > 0 ? m_limit : engineDefault; }

    Case m_case;
    QString m_payload;
    qsizetype m_limit = 0;
    std::exception_ptr m_underlying;
    bool m_oldIsFolder = false;
    QString m_stagedLeft;
    QString m_aside;
    bool m_uploadedMayBeInPlace = false;
    bool m_oldEntryOnlyAside = false;
    std::exception_ptr m_oldEntryFailure;
    bool m_sourceKeptInPart = false;
};
