#include "Korvane/SFTP/Engine/RemoteTreeRemoval.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

#include <QStringList>
#include <algorithm>
#include <libssh/sftp.h>

bool removeRemoteTransferred(SSHJobContext &context, const QString &root, const RemoteTreeTransferred &transferred,
                             const QDateTime &now, qsizetype listingEntryLimit)
{
    sftp_session sftp = context.sftp();
    // Children before their parents: a folder is looked at once everything below it had its turn.
    QStringList folders =
        sortPathsByLength(QStringList(transferred.directories.begin(), transferred.directories.end()));
    std::reverse(folders.begin(), folders.end());
    folders.append(QString());
    bool rootRemoved = false;
    for (const QString &relative : folders) {
        const QString path = relative.isEmpty() ? root : joinRemotePath(root, relative);
        QList<FileItem> entries;
        try {
            entries = readRemoteDirectory(context, path, now, listingEntryLimit);
        } catch (const SSHClientError &error) {
            // Gone already: nothing of it stays.
            if (error.errorCase() == SSHClientError::Case::sftpStatus &&
                error.sftpStatusCode() == SSH_FX_NO_SUCH_FILE) {
                rootRemoved = rootRemoved || relative.isEmpty();
                continue;
            }
            throw;
        }
        bool keeps = false;
        for (const FileItem &entry : entries) {
            const QString entryRelative = relative.isEmpty() ? entry.name : relative + QLatin1Char('/') + entry.name;
            const auto listed = transferred.files.constFind(entryRelative);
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
        rootRemoved = rootRemoved || relative.isEmpty();
    }
    return rootRemoved;
}
