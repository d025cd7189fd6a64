#include "Korvane/SFTP/Engine/RemoteFileOperations.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/SFTP/Engine/RemoteListingBuilder.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

struct ChannelFreer {
    void operator()(ssh_channel channel) const
    {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};

// What the server's attributes say, each field only where their flags name it.
RemoteEntryAttributes entryAttributes(const SFTPRequestChannel::DirectoryEntry &entry)
{
    RemoteEntryAttributes made;
    if ((entry.flags & SSH_FILEXFER_ATTR_SIZE) && entry.size <= quint64(std::numeric_limits<qint64>::max()))
        made.size = qint64(entry.size);
    if (entry.flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        made.permissions = entry.permissions;
    if (entry.flags & SSH_FILEXFER_ATTR_ACMODTIME)
        made.modifiedAt = qint64(entry.modifiedAt);
    return made;
}

} // namespace

QList<FileItem> readRemoteDirectory(SSHJobContext &context, const QString &path, const QDateTime &now)
{
    RemoteListingBuilder builder(path, now);
    context.session().requestChannel().readDirectory(
        path, [&context] { context.progress(); },
        [&builder](const SFTPRequestChannel::DirectoryEntry &entry) {
            builder.add(entry.name, entry.longName, entryAttributes(entry));
        });
    return builder.finish();
}

void makeRemoteDirectory(SSHJobContext &context, const QString &path)
{
    sftp_session sftp = context.sftp();
    if (sftp_mkdir(sftp, FileNameBytes::encode(path).constData(), 0777) != SSH_OK)
        throw SSHClientError::fromSftp(sftp, QStringLiteral("mkdir"), path);
    context.progress();
}

void renameRemotePath(SSHJobContext &context, const QString &from, const QString &to)
{
    context.session().requestChannel().rename(from, to, [&context] { context.progress(); });
}

void removeRemoteEntry(SSHJobContext &context, const QString &path, FileItemKind kind, const QDateTime &now)
{
    sftp_session sftp = context.sftp();
    const QByteArray name = FileNameBytes::encode(path);
    if (kind == FileItemKind::directory) {
        for (const FileItem &entry : readRemoteDirectory(context, path, now))
            removeRemoteEntry(context, entry.path, entry.kind, now);
        if (sftp_rmdir(sftp, name.constData()) != SSH_OK)
            throw SSHClientError::fromSftp(sftp, QStringLiteral("rmdir"), path);
    } else if (sftp_unlink(sftp, name.constData()) != SSH_OK) {
        throw SSHClientError::fromSftp(sftp, QStringLiteral("remove"), path);
    }
    context.progress();
}

bool ensureRemoteDirectoryAt(SSHJobContext &context, const QString &path)
{
    sftp_session sftp = context.sftp();
    if (sftp_attributes attributes = sftp_stat(sftp, FileNameBytes::encode(path).constData())) {
        sftp_attributes_free(attributes);
        context.progress();
        return false;
    }
    makeRemoteDirectory(context, path);
    return true;
}

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString remoteCopyCommand(const QString &source, const QString &destination)
{
    return QStringLiteral("cp -R -- ") + shellQuoted(source) + QLatin1Char(' ') + shellQuoted(destination) +
           QStringLiteral(" 2>&1");
}

QByteArray runRemoteCommand(SSHJobContext &context, const QString &command)
{
    ssh_session session = context.ssh();
    SSHSession &client = context.session();
    const QString endpoint = client.endpoint();
    std::unique_ptr<ssh_channel_struct, ChannelFreer> channel(ssh_channel_new(session));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
        throw SSHClientError::fromSession(session, QStringLiteral("open a command channel"));
    if (ssh_channel_request_exec(channel.get(), FileNameBytes::encode(command).constData()) != SSH_OK)
        throw SSHClientError::fromSession(session, QStringLiteral("run a remote command"));
    // A command may work silently for longer than the stall time-out (cp prints nothing). While it does, keepalive
    // requests go out several times per time-out, and their answers count as progress: a server that stops
    // answering is still found out within the time-out.
    const int keepaliveInterval = int(std::max<long long>(context.stallTimeout().count() / 6, 10));
    uint64_t packetsSeen = client.receivedPackets();
    QByteArray output;
    char buffer[16384];
    for (;;) {
        const int count = ssh_channel_read_timeout(channel.get(), buffer, sizeof(buffer), 0, keepaliveInterval);
        if (count == SSH_ERROR)
            throw SSHClientError::fromSession(session, QStringLiteral("read a remote command's output"));
        if (count > 0) {
            output.append(buffer, count);
            context.progress();
        } else if (ssh_channel_is_eof(channel.get()) || !ssh_channel_is_open(channel.get())) {
            break;
        } else if (!ssh_is_connected(session)) {
            throw SSHClientError::fromSession(session, QStringLiteral("read a remote command's output"));
        } else {
            if (client.receivedPackets() != packetsSeen) {
                packetsSeen = client.receivedPackets();
                context.progress();
            }
            client.sendKeepalive();
        }
    }
    const int status = ssh_channel_get_exit_status(channel.get());
    if (status != 0)
        throw SSHClientError(SSHClientError::Case::commandFailed, endpoint,
                             QStringLiteral("remote command exited with status %1").arg(status), status);
    return output;
}
