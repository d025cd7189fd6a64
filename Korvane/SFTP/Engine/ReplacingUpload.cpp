#include "Korvane/SFTP/Engine/ReplacingUpload.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/UploadTemporaries.h"

#include <QRandomGenerator>
#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace {

// The shape of an upload's temporary name: the prefix, a random token of at most 16 hexadecimal digits, the suffix.
constexpr QLatin1String temporaryPrefix(".korvane-upload-");
constexpr QLatin1String temporarySuffix(".part");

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

// After the upload itself failed, having removed what it could: whether its temporary may still be there.
bool temporaryMayRemain(SSHJobContext &context, const QString &temporary)
{
    if (!context.session().isSftpOpen())
        return true;
    sftp_session sftp = context.sftp();
    sftp_attributes attributes = sftp_lstat(sftp, FileNameBytes::encode(temporary).constData());
    if (attributes) {
        sftp_attributes_free(attributes);
        return true;
    }
    return sftp_get_error(sftp) != SSH_FX_NO_SUCH_FILE;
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
    return directory + temporaryPrefix + QString::number(token, 16) + temporarySuffix;
}

bool isTemporaryUploadName(const QString &name)
{
    if (!name.startsWith(temporaryPrefix) || !name.endsWith(temporarySuffix))
        return false;
    const QStringView token =
        QStringView(name).mid(temporaryPrefix.size(), name.size() - temporaryPrefix.size() - temporarySuffix.size());
    return !token.isEmpty() && token.size() <= 16 && std::all_of(token.begin(), token.end(), [](QChar unit) {
        return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f');
    });
}

void uploadOpenedFileReplacing(SSHJobContext &context, UploadTemporaries &temporaries, int localFile,
                               const QString &localPath, const QString &remotePath, const TransferProgress &progress)
{
    struct stat status {};
    const uint64_t size = ::fstat(localFile, &status) == 0 && status.st_size > 0 ? uint64_t(status.st_size) : 0;
    uploadReplacing(context, temporaries, remotePath, size, [&](const QString &temporary) {
        uploadOpenedFile(context, localFile, localPath, temporary, progress);
    });
}

void uploadReplacing(SSHJobContext &context, UploadTemporaries &temporaries, const QString &remotePath, uint64_t size,
                     const std::function<void(const QString &temporary)> &upload)
{
    const QString temporary = temporaryUploadPath(remotePath);
    temporaries.creating(temporary, size);
    bool uploaded = false;
    try {
        // The upload removes a file that it created itself when it fails.
        upload(temporary);
        uploaded = true;
        if (const std::optional<uint32_t> permissions = remotePermissions(context.sftp(), remotePath))
            sftp_chmod(context.sftp(), FileNameBytes::encode(temporary).constData(), *permissions);
        replaceRemotePath(context, temporary, remotePath);
    } catch (...) {
        try {
            if (uploaded ? removePartialUpload(context, temporary) : !temporaryMayRemain(context, temporary))
                temporaries.gone(temporary);
            else
                temporaries.stayed(temporary);
        } catch (...) {
            temporaries.stayed(temporary);
        }
        throw;
    }
    temporaries.gone(temporary);
}
