#include "Korvane/SFTP/Engine/RemoteTreeRemoval.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

#include <algorithm>
#include <functional>
#include <libssh/sftp.h>
#include <optional>
#include <utility>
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

// Root down, the root and every folder of the walk on the way to `folder` (-1 for the root), the folder last: the
// first one that is no real folder any more (-1 for the root) and what it showed. Each is looked at only once the
// ones above it were seen to be real folders, so a look never reaches through a link that took a folder's place.
std::pair<FolderLook, qsizetype> lookFromRoot(SSHJobContext &context, const QString &root,
                                              const RemoteTreeTransferred &transferred, qsizetype folder)
{
    std::vector<qsizetype> way;
    for (qsizetype step = folder; step >= 0; step = transferred.folders.at(step).parent)
        way.push_back(step);
    way.push_back(-1);
    for (auto step = way.rbegin(); step != way.rend(); ++step) {
        const QString path = *step < 0 ? root : joinRemotePath(root, transferred.relativePath(*step));
        const FolderLook look = lookAtFolder(context, path);
        context.progress();
        if (look != FolderLook::folder)
            return {look, *step};
    }
    return {FolderLook::folder, folder};
}

} // namespace

bool removeRemoteTransferred(SSHJobContext &context, const QString &root, const RemoteTreeTransferred &transferred,
                             const QDateTime &now, qsizetype listingEntryLimit)
{
    sftp_session sftp = context.sftp();
    // Children before their parents: a folder is looked at once everything below it had its turn. The walk's
    // folders are breadth-first, so a folder's own come after it; the root (-1) comes last.
    std::vector<qsizetype> folders(transferred.directories.begin(), transferred.directories.end());
    std::sort(folders.begin(), folders.end(), std::greater<>());
    folders.push_back(-1);
    bool rootRemoved = false;
    // Once the root is gone or no folder any more, no request of the removal reaches the tree.
    bool rootLeft = false;
    for (const qsizetype folder : folders) {
        if (rootLeft)
            break;
        const QString path = folder < 0 ? root : joinRemotePath(root, transferred.relativePath(folder));
        // A request names the folder by its path, which the server follows through every folder above it: a link
        // that took the place of any of them, the root included, would lead the request elsewhere. So right before
        // the listing, before the removals in the folder and before its own removal, every folder from the root down
        // must still be a real folder. What is gone leaves nothing behind; anything else stays, with its parents.
        const auto stillInTree = [&] {
            const auto [look, at] = lookFromRoot(context, root, transferred, folder);
            if (look == FolderLook::folder)
                return true;
            if (at < 0) {
                rootLeft = true;
                rootRemoved = look == FolderLook::gone;
            }
            if (look == FolderLook::other)
                Logger::sftp().notice(
                    QStringLiteral("move: kept %1, it is no folder any more").arg(at < 0 ? root : path));
            return false;
        };
        if (!stillInTree())
            continue;
        QList<FileItem> entries;
        try {
            entries = readRemoteDirectory(context, path, now, listingEntryLimit);
        } catch (const SSHClientError &error) {
            if (error.errorCase() != SSHClientError::Case::sftpStatus || error.sftpStatusCode() != SSH_FX_NO_SUCH_FILE)
                throw;
            rootRemoved = rootRemoved || folder < 0;
            continue;
        }
        bool keeps = false;
        QStringList arrivedFiles;
        // A listing shows each entry as the server finds it without following a link.
        for (const FileItem &entry : entries) {
            const auto arrived = transferred.files.constFind({folder, entry.name});
            if (arrived == transferred.files.cend() || !arrived->isShownBy(RemoteEntryLook::of(entry)))
                keeps = true;
            else
                arrivedFiles.append(entry.path);
        }
        if (!arrivedFiles.isEmpty()) {
            if (!stillInTree())
                continue;
            for (const QString &file : std::as_const(arrivedFiles)) {
                if (sftp_unlink(sftp, FileNameBytes::encode(file).constData()) != SSH_OK &&
                    sftp_get_error(sftp) != SSH_FX_NO_SUCH_FILE)
                    throw SSHClientError::fromSftp(sftp, QStringLiteral("remove"), file);
                context.progress();
            }
        }
        if (keeps || !stillInTree())
            continue;
        if (sftp_rmdir(sftp, FileNameBytes::encode(path).constData()) != SSH_OK) {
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
