#include "Korvane/SFTP/Engine/RemoteTreeRemoval.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

#include <QSet>
#include <algorithm>
#include <libssh/sftp.h>
#include <vector>

namespace {

// What a look at one of the folders showed.
enum class FolderLook { folder, gone, other };

FolderLook lookAtFolder(SSHJobContext &context, const QString &path)
{
    const std::optional<RemoteEntryLook> look = lookAtRemoteEntry(context, path);
    if (!look)
        return FolderLook::gone;
    return look->kind == FileItemKind::directory ? FolderLook::folder : FolderLook::other;
}

} // namespace

bool removeRemoteTransferred(SSHJobContext &context, const QString &root, const RemoteTreeTransferred &transferred,
                             const QDateTime &now, qsizetype listingEntryLimit)
{
    sftp_session sftp = context.sftp();
    const auto pathOf = [&](qsizetype folder) {
        return folder < 0 ? root : joinRemotePath(root, transferred.relativePath(folder));
    };
    // Parents first: a folder is one to list only while it and every folder above it up to the root are real folders.
    // A path through a link that took a folder's place since would reach whatever the link points to.
    switch (lookAtFolder(context, root)) {
    case FolderLook::gone:
        return true;
    case FolderLook::other:
        Logger::sftp().notice(QStringLiteral("move of %1: kept, it is no folder any more").arg(root));
        return false;
    case FolderLook::folder:
        break;
    }
    std::vector<qsizetype> folders(transferred.directories.begin(), transferred.directories.end());
    std::sort(folders.begin(), folders.end());
    QSet<qsizetype> reached;
    for (const qsizetype folder : folders) {
        const qsizetype parent = transferred.folders.at(folder).parent;
        if ((parent < 0 || reached.contains(parent)) && lookAtFolder(context, pathOf(folder)) == FolderLook::folder)
            reached.insert(folder);
    }

    // Children before their parents: a folder is looked at once everything below it had its turn. The walk's
    // folders are breadth-first, so a folder's own come after it; the root (-1) comes last.
    std::reverse(folders.begin(), folders.end());
    folders.push_back(-1);
    bool rootRemoved = false;
    for (const qsizetype folder : folders) {
        if (folder >= 0 && !reached.contains(folder))
            continue;
        const QString path = pathOf(folder);
        // Once more just before its listing: the folder itself, never what a link in its place points to.
        const FolderLook look = lookAtFolder(context, path);
        if (look == FolderLook::other) {
            Logger::sftp().notice(QStringLiteral("move: kept %1, it is no folder any more").arg(path));
            continue;
        }
        QList<FileItem> entries;
        if (look == FolderLook::folder) {
            try {
                entries = readRemoteDirectory(context, path, now, listingEntryLimit);
            } catch (const SSHClientError &error) {
                if (error.errorCase() != SSHClientError::Case::sftpStatus ||
                    error.sftpStatusCode() != SSH_FX_NO_SUCH_FILE)
                    throw;
                entries.clear();
            }
        }
        bool keeps = false;
        // A listing shows each entry as the server finds it without following a link.
        for (const FileItem &entry : entries) {
            const auto arrived = transferred.files.constFind({folder, entry.name});
            if (arrived == transferred.files.cend() || !arrived->isShownBy(RemoteEntryLook::of(entry))) {
                keeps = true;
                continue;
            }
            if (sftp_unlink(sftp, FileNameBytes::encode(entry.path).constData()) != SSH_OK &&
                sftp_get_error(sftp) != SSH_FX_NO_SUCH_FILE)
                throw SSHClientError::fromSftp(sftp, QStringLiteral("remove"), entry.path);
            context.progress();
        }
        if (keeps)
            continue;
        // A folder gone already (at its look or its listing) leaves nothing behind.
        if (look == FolderLook::folder && sftp_rmdir(sftp, FileNameBytes::encode(path).constData()) != SSH_OK) {
            // SFTP tells a folder that is not empty by a plain failure: something appeared in it since its listing.
            if (sftp_get_error(sftp) == SSH_FX_FAILURE)
                continue;
            if (sftp_get_error(sftp) != SSH_FX_NO_SUCH_FILE)
                throw SSHClientError::fromSftp(sftp, QStringLiteral("rmdir"), path);
        }
        context.progress();
        rootRemoved = rootRemoved || folder < 0;
    }
    return rootRemoved;
}
