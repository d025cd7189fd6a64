/*
 * Turns a listing item, listing metadata or status attributes into one RemoteEntryLook, so that
 * every source can be compared the same way against a RemoteFileVersion. lookAtRemoteEntry runs an
 * SFTP LSTAT or STAT and maps "no such file" to none and any other failure to an exception.
 * removeDownloadedRemoteFile builds on it: it looks first, compares, and removes only on a match.
 */
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"

#include <libssh/sftp.h>

namespace {

// A listing's item and its metadata have the same kind, size and date.
template<typename Listed> RemoteEntryLook lookOfListed(const Listed &listed)
{
    // The time stays empty unless the listing had a date; a date becomes whole seconds so it
    // compares with the seconds of status attributes.
    RemoteEntryLook look{listed.kind, listed.size, std::nullopt};
    if (listed.modifiedAt)
        look.modifiedAt = listed.modifiedAt->toSecsSinceEpoch();
    return look;
}

} // namespace

RemoteEntryLook RemoteEntryLook::of(const FileItem &listed)
{
    return lookOfListed(listed);
}

RemoteEntryLook RemoteEntryLook::of(const RemoteListMetadata &listed)
{
    return lookOfListed(listed);
}

RemoteEntryLook RemoteEntryLook::of(const RemoteEntryAttributes &attributes)
{
    RemoteEntryLook look;
    // Without a mode the kind stays unknown, and a mode without type bits also gives unknown, so
    // isShownBy rejects the look.
    if (attributes.permissions)
        look.kind = fileItemKindFromMode(*attributes.permissions).value_or(FileItemKind::unknown);
    look.size = attributes.size.value_or(0);
    look.modifiedAt = attributes.modifiedAt;
    return look;
}

bool RemoteFileVersion::isShownBy(const RemoteEntryLook &look) const
{
    // Two missing times compare equal. Only a regular file can match: a directory or link of the
    // same size and time never shows the version.
    return look.kind == FileItemKind::file && look.size == size && look.modifiedAt == modifiedAt;
}

std::optional<RemoteEntryLook> lookAtRemoteEntry(SSHJobContext &context, const QString &path, bool followLink)
{
    sftp_session sftp = context.sftp();
    const QByteArray bytes = FileNameBytes::encode(path);
    sftp_attributes attributes = followLink ? sftp_stat(sftp, bytes.constData()) : sftp_lstat(sftp, bytes.constData());
    if (!attributes) {
        // A missing entry is an answer, not a failure: the caller treats it as already gone.
        if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE)
            return std::nullopt;
        throw SSHClientError::fromSftp(sftp, followLink ? QStringLiteral("stat") : QStringLiteral("lstat"), path);
    }
    // The flags travel along so that remoteEntryAttributes keeps only the fields the server
    // actually sent.
    const RemoteEntryLook look = RemoteEntryLook::of(remoteEntryAttributes(SFTPRequestChannel::Attributes{
        attributes->flags, attributes->size, attributes->permissions, attributes->mtime}));
    sftp_attributes_free(attributes);
    context.progress();
    return look;
}

bool removeDownloadedRemoteFile(SSHJobContext &context, const QString &path, FileItemKind kind,
                                const RemoteFileVersion &arrived)
{
    const std::optional<RemoteEntryLook> look = lookAtRemoteEntry(context, path);
    if (!look)
        return true;
    bool unchanged = false;
    // For a listed link, the LSTAT must still show a link and a STAT must show a matching regular
    // file behind it; a link replaced by a file stays unchanged = false and is kept.
    if (kind != FileItemKind::symbolicLink) {
        unchanged = arrived.isShownBy(*look);
    } else if (look->kind == FileItemKind::symbolicLink) {
        const std::optional<RemoteEntryLook> target = lookAtRemoteEntry(context, path, true);
        unchanged = target && arrived.isShownBy(*target);
    }
    if (!unchanged) {
        Logger::sftp().notice(QStringLiteral("move: kept %1, it changed since its download").arg(path));
        return false;
    }
    sftp_session sftp = context.sftp();
    // An entry that vanished between the look and the unlink counts as removed.
    if (sftp_unlink(sftp, FileNameBytes::encode(path).constData()) != SSH_OK &&
        sftp_get_error(sftp) != SSH_FX_NO_SUCH_FILE)
        throw SSHClientError::fromSftp(sftp, QStringLiteral("remove"), path);
    context.progress();
    return true;
}
