#include "Korvane/SFTP/Engine/ReplacingUpload.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

#include <QRandomGenerator>
#include <optional>

namespace {

std::optional<uint32_t> remotePermissions(sftp_session sftp, const QString &path)
{
    sftp_attributes attributes = sftp_lstat(sftp, FileNameBytes::encode(path).constData());
    if (!attributes)
        return std::nullopt;
    std::optional<uint32_t> permissions;
    if (attributes->type == SSH_FILEXFER_TYPE_REGULAR && (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS))
        permissions = attributes->permissions & 07777;
    sftp_attributes_free(attributes);
    return permissions;
}

} // namespace

void replaceRemotePath(SSHJobContext &context, const QString &temporary, const QString &target)
{
    sftp_session sftp = context.sftp();
    const QByteArray to = FileNameBytes::encode(target);
    if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1")) {
        context.session().requestChannel().posixRename(temporary, target, [&context] { context.progress(); });
        return;
    }
    // A plain SFTP rename refuses an existing target: remove it first. The new file is complete by now.
    sftp_attributes existing = sftp_lstat(sftp, to.constData());
    if (existing) {
        sftp_attributes_free(existing);
        if (sftp_unlink(sftp, to.constData()) != SSH_OK)
            throw SSHClientError::fromSftp(sftp, QStringLiteral("remove"), target);
    }
    context.session().requestChannel().rename(temporary, target, [&context] { context.progress(); });
}

QString temporaryUploadPath(const QString &remotePath)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : remotePath.left(slash + 1);
    const quint64 token = QRandomGenerator::system()->generate64();
    return directory + QStringLiteral(".korvane-upload-") + QString::number(token, 16) + QStringLiteral(".part");
}

void uploadOpenedFileReplacing(SSHJobContext &context, int localFile, const QString &localPath,
                               const QString &remotePath, const TransferProgress &progress)
{
    uploadReplacing(context, remotePath, [&](const QString &temporary) {
        uploadOpenedFile(context, localFile, localPath, temporary, progress);
    });
}

void uploadReplacing(SSHJobContext &context, const QString &remotePath,
                     const std::function<void(const QString &temporary)> &upload)
{
    const QString temporary = temporaryUploadPath(remotePath);
    // The upload removes a file that it created itself when it fails.
    upload(temporary);
    try {
        if (const std::optional<uint32_t> permissions = remotePermissions(context.sftp(), remotePath))
            sftp_chmod(context.sftp(), FileNameBytes::encode(temporary).constData(), *permissions);
        replaceRemotePath(context, temporary, remotePath);
    } catch (...) {
        removePartialUpload(context, temporary);
        throw;
    }
}
