#include "Korvane/SFTP/Engine/RemoteTreeRemoval.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

#include <algorithm>
#include <functional>
#include <libssh/sftp.h>
#include <vector>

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
    for (const qsizetype folder : folders) {
        const QString path = folder < 0 ? root : joinRemotePath(root, transferred.relativePath(folder));
        QList<FileItem> entries;
        try {
            entries = readRemoteDirectory(context, path, now, listingEntryLimit);
        } catch (const SSHClientError &error) {
            // Gone already: nothing of it stays.
            if (error.errorCase() == SSHClientError::Case::sftpStatus &&
                error.sftpStatusCode() == SSH_FX_NO_SUCH_FILE) {
                rootRemoved = rootRemoved || folder < 0;
                continue;
            }
            throw;
        }
        bool keeps = false;
        for (const FileItem &entry : entries) {
            const auto listed = transferred.files.constFind({folder, entry.name});
            if (entry.kind != FileItemKind::file || listed == transferred.files.cend() || *listed != entry.size) {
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
        if (sftp_rmdir(sftp, FileNameBytes::encode(path).constData()) != SSH_OK) {
            // SFTP tells a folder that is not empty by a plain failure: something appeared in it since its listing.
            if (sftp_get_error(sftp) == SSH_FX_FAILURE)
                continue;
            throw SSHClientError::fromSftp(sftp, QStringLiteral("rmdir"), path);
        }
        context.progress();
        rootRemoved = rootRemoved || folder < 0;
    }
    return rootRemoved;
}
