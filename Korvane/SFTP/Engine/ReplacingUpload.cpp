#include "Korvane/SFTP/Engine/ReplacingUpload.h"

#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/SFTP/Engine/ConnectionEnd.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Engine/UploadTemporaries.h"

#include <QRandomGenerator>
#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace {

// The shape of an upload's temporary name: the prefix, a random token of at most 16 hexadecimal digits, the suffix.
constexpr QLatin1String temporaryPrefix(".korvane-upload-");
constexpr QLatin1String temporarySuffix(".part");
// The shape of the name a replaced file or folder has until it is removed. Not that of an upload temporary: what
// removes those (a failed upload's clean-up, the note's at the next connection) never takes it, the only copy of the
// old entry, for one.
constexpr QLatin1String asidePrefix(".korvane-replaced-");
constexpr QLatin1String asideSuffix(".old");

// A hidden name beside `remotePath`, short whatever its name, that no entry of the user's has by chance.
QString randomSibling(const QString &remotePath, QLatin1String prefix, QLatin1String suffix)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : remotePath.left(slash + 1);
    const quint64 token = QRandomGenerator::system()->generate64();
    return directory + prefix + QString::number(token, 16) + suffix;
}

// Removes the old file of `target` that went to `aside`, while it still is what went there (never through a link).
// Throws oldFileNotRemoved when it stays, also when it stays because it changed: a hidden copy of the old file,
// perhaps large or private, is on the server then, and only the user can tell whether it may go.
void removeAside(SSHJobContext &context, const QString &target, const QString &aside, const RemoteEntryLook &moved)
{
    LocalRaceHook::reach(LocalRaceHook::Point::replacedEntryToRemove, target);
    std::exception_ptr failure;
    try {
        const std::optional<RemoteEntryLook> found = lookAtRemoteEntry(context, aside);
        if (!found) {
            if (context.session().isSftpOpen())
                return;
            throw SSHClientError(SSHClientError::Case::connectionLost, aside, QStringLiteral("lstat"));
        }
        if (*found == moved) {
            // Removes a link itself, never what it points to.
            sftp_session sftp = context.sftp();
            if (sftp_unlink(sftp, FileNameBytes::encode(aside).constData()) == SSH_OK) {
                context.progress();
                return;
            }
            const SSHClientError refused = SSHClientError::fromSftp(sftp, QStringLiteral("remove"), aside);
            // A server may say there is nothing to remove of a file that is there: it is gone only on a look's word.
            if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE && context.session().isSftpOpen() &&
                !lookAtRemoteEntry(context, aside) && context.session().isSftpOpen()) {
                context.progress();
                return;
            }
            throw refused;
        }
        // A server whose rename copies and deletes gives the copy a new time; another client may have changed it.
        Logger::sftp().notice(
            QStringLiteral("%1 is no longer the replaced file moved there: left as it is").arg(aside));
    } catch (...) {
        failure = std::current_exception();
        Logger::sftp().error(QStringLiteral("the replaced file stays at ") + aside + QStringLiteral(": ") +
                             ErrorDescription::of(failure).generic);
    }
    throw SFTPServiceError::oldFileNotRemoved(target, aside, failure);
}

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

bool refusedByServer(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SSHClientError &error) {
        return error.errorCase() == SSHClientError::Case::sftpStatus;
    } catch (...) {
        return false;
    }
}

void replaceRemotePath(SSHJobContext &context, const QString &temporary, const QString &target)
{
    sftp_session sftp = context.sftp();
    const auto progress = [&context] { context.progress(); };
    if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1")) {
        context.session().requestChannel().posixRename(temporary, target, progress);
        return;
    }
    // A plain SFTP rename refuses an existing target. What is there goes aside first, and goes away only once the new
    // file has its place: whichever one step fails, one of the two is at the path.
    const std::optional<RemoteEntryLook> existing = lookAtRemoteEntry(context, target);
    if (!existing || existing->kind == FileItemKind::directory) {
        // A folder is never replaced by a file: the server refuses the rename onto it.
        context.session().requestChannel().rename(temporary, target, progress);
        return;
    }
    const QString aside = replacedAsidePath(target);
    // A move whose answer the connection took with it may have been done or not: the old file is then at either name.
    const auto ended = [&context](const std::exception_ptr &failure) {
        return connectionEndedBy(failure) || !context.session().isSftpOpen();
    };
    // `onlyAside`: the old file went aside, and the server surely did neither the move into place nor the one back.
    const auto interrupted = [&](const std::exception_ptr &failure, const QString &step, bool onlyAside) {
        Logger::sftp().error(QStringLiteral("the connection ended while %1 was replaced (%2): the old file is %3%4: %5")
                                 .arg(target, step,
                                      onlyAside ? QStringLiteral("only at ")
                                                : QStringLiteral("at ") + target + QStringLiteral(" or at "),
                                      aside, ErrorDescription::of(failure).generic));
        SFTPServiceError error = SFTPServiceError::replaceInterrupted(target, aside, failure);
        if (onlyAside)
            error.oldEntryOnlyAside();
        return error;
    };
    try {
        renameRemotePath(context, target, aside);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (ended(failure))
            throw interrupted(failure, QStringLiteral("the move aside"), false);
        throw;
    }
    LocalRaceHook::reach(LocalRaceHook::Point::replacedEntryMovedAside, target);
    try {
        renameRemotePath(context, temporary, target);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        try {
            renameRemotePath(context, aside, target);
        } catch (...) {
            const std::exception_ptr backFailure = std::current_exception();
            const bool onlyAside = requestNotDone(failure) && requestNotDone(backFailure);
            if (connectionEndedBy(failure))
                throw interrupted(failure, QStringLiteral("the move into place"), onlyAside);
            if (ended(backFailure))
                throw interrupted(backFailure, QStringLiteral("the move back"), onlyAside);
            Logger::sftp().error(QStringLiteral("%1 was not replaced (%2), and its old file stays at %3: %4")
                                     .arg(target, ErrorDescription::of(failure).generic, aside,
                                          ErrorDescription::of(backFailure).generic));
            throw SFTPServiceError(SFTPServiceError::Case::oldFileLeftAside, aside);
        }
        Logger::sftp().error(QStringLiteral("%1 was not replaced, and its old file is back in its place: %2")
                                 .arg(target, ErrorDescription::of(failure).generic));
        // The server's refusal names the new file, which never took the place (an upload's temporary goes next);
        // what the user needs to hear is that the path still holds the old one. A failure of the connection stays
        // what it is.
        if (refusedByServer(failure))
            throw SFTPServiceError::notReplaced(target, failure);
        std::rethrow_exception(failure);
    }
    removeAside(context, target, aside, *existing);
}

QString temporaryUploadPath(const QString &remotePath)
{
    return randomSibling(remotePath, temporaryPrefix, temporarySuffix);
}

QString replacedAsidePath(const QString &remotePath)
{
    return randomSibling(remotePath, asidePrefix, asideSuffix);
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
        if (SFTPServiceError::newEntryStands(std::current_exception())) {
            temporaries.gone(temporary);
            throw;
        }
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
