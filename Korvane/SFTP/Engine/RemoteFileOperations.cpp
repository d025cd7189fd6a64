#include "Korvane/SFTP/Engine/RemoteFileOperations.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/SFTP/Engine/RemoteListing.h"
#include "Korvane/SFTP/Engine/RemoteListingBuilder.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct ChannelFreer {
    void operator()(ssh_channel channel) const
    {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};

void removeRemoteFile(sftp_session sftp, const QString &path)
{
    if (sftp_unlink(sftp, FileNameBytes::encode(path).constData()) != SSH_OK)
        throw SSHClientError::fromSftp(sftp, QStringLiteral("remove"), path);
}

} // namespace

RemoteEntryAttributes remoteEntryAttributes(const SFTPRequestChannel::Attributes &attributes)
{
    RemoteEntryAttributes made;
    if ((attributes.flags & SSH_FILEXFER_ATTR_SIZE) && attributes.size <= quint64(std::numeric_limits<qint64>::max()))
        made.size = qint64(attributes.size);
    if (attributes.flags & SSH_FILEXFER_ATTR_PERMISSIONS)
        made.permissions = attributes.permissions;
    if (attributes.flags & SSH_FILEXFER_ATTR_ACMODTIME)
        made.modifiedAt = qint64(attributes.modifiedAt);
    return made;
}

void checkRemoteListingEntry(const QString &path, qsizetype held, qsizetype entryLimit,
                             const SFTPRequestChannel::DirectoryEntry &entry)
{
    if (held >= entryLimit)
        throw SFTPServiceError(SFTPServiceError::Case::remoteListingTooLarge, path, entryLimit);
    if (entry.name.size() > remoteNameLengthLimit || entry.longName.size() > remoteNameLengthLimit)
        throw SFTPServiceError(SFTPServiceError::Case::remoteNameTooLong, path, entryLimit);
}

QList<FileItem> readRemoteDirectory(SSHJobContext &context, const QString &path, const QDateTime &now,
                                    qsizetype entryLimit, RemoteTreeBudget *budget)
{
    RemoteListingBuilder builder(path, now);
    qsizetype held = 0;
    // A listing past its bounds ends once the answers still due are in, and the request channel goes on.
    context.session().requestChannel().readDirectory(
        path, [&context] { context.progress(); },
        [&builder, &held, &path, entryLimit, budget](const SFTPRequestChannel::DirectoryEntry &entry) {
            checkRemoteListingEntry(path, held, entryLimit, entry);
            if (budget)
                budget->take(entry.name.size());
            ++held;
            builder.add(entry.name, entry.longName, remoteEntryAttributes(entry));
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
    SFTPRequestChannel *channel = nullptr;
    try {
        channel = &context.session().requestChannel();
    } catch (const SSHClientError &error) {
        throw error.beforeSending();
    }
    channel->rename(from, to, [&context] { context.progress(); });
}

void removeRemoteEntry(SSHJobContext &context, const QString &path, FileItemKind kind, const QDateTime &now,
                       const RemoteTreeLimits &limits)
{
    sftp_session sftp = context.sftp();
    if (kind != FileItemKind::directory) {
        removeRemoteFile(sftp, path);
        context.progress();
        return;
    }
    // The server decides how deep and how large the tree is: the walk keeps its levels on the heap, never on the
    // stack, each with the names of its entries and the next one to take. The paths are made when a request needs
    // them: one path, of the level worked on, which every level's own path begins.
    struct Entry {
        QString name;
        bool directory = false;
    };
    struct Level {
        qsizetype pathLength = 0;
        std::vector<Entry> entries;
        size_t next = 0;
        qsizetype nameBytes = 0;
    };
    RemoteTreeBudget budget(limits, path);
    QString current = path;
    std::vector<Level> levels;
    const auto enter = [&] {
        budget.checkPath(current);
        Level level;
        level.pathLength = current.size();
        const qsizetype before = budget.nameBytes();
        const QList<FileItem> listing = readRemoteDirectory(context, current, now, limits.listingEntries, &budget);
        level.nameBytes = budget.nameBytes() - before;
        level.entries.reserve(size_t(listing.size()));
        // A copy of each name sized to fit: a listing's names share its blocks of storage, paths included.
        for (const FileItem &item : listing)
            level.entries.push_back(
                Entry{QString(item.name.constData(), item.name.size()), item.kind == FileItemKind::directory});
        levels.push_back(std::move(level));
    };
    enter();
    while (!levels.empty()) {
        Level &level = levels.back();
        // The folder removed keeps its path as given; below it every path is its parent's followed by a name.
        if (levels.size() == 1)
            current = path;
        else
            current.truncate(level.pathLength);
        if (level.next == level.entries.size()) {
            if (sftp_rmdir(sftp, FileNameBytes::encode(current).constData()) != SSH_OK)
                throw SSHClientError::fromSftp(sftp, QStringLiteral("rmdir"), current);
            context.progress();
            budget.release(level.nameBytes);
            levels.pop_back();
            continue;
        }
        const Entry &entry = level.entries[level.next++];
        const QString entryPath = joinRemotePath(current, QString()) + entry.name;
        if (!entry.directory) {
            removeRemoteFile(sftp, entryPath);
            context.progress();
            continue;
        }
        if (qsizetype(levels.size()) > limits.depth)
            throw SFTPServiceError(SFTPServiceError::Case::remoteTreeTooDeep, path, limits.depth);
        current = entryPath;
        enter();
    }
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

QString remoteScriptCommand()
{
    return QStringLiteral("sh -s");
}

QString remoteCopyScript(const QString &source, const QString &destination)
{
    return QStringLiteral("cp -R -- ") + shellQuoted(source) + QLatin1Char(' ') + shellQuoted(destination) +
           QStringLiteral(" 2>&1\n");
}

QByteArray runRemoteCommand(SSHJobContext &context, const QString &command, const QByteArray &input)
{
    ssh_session session = context.ssh();
    SSHSession &client = context.session();
    const QString endpoint = client.endpoint();
    std::unique_ptr<ssh_channel_struct, ChannelFreer> channel(ssh_channel_new(session));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
        throw SSHClientError::fromSession(session, QStringLiteral("open a command channel"));
    if (ssh_channel_request_exec(channel.get(), FileNameBytes::encode(command).constData()) != SSH_OK)
        throw SSHClientError::fromSession(session, QStringLiteral("run a remote command"));
    for (qsizetype written = 0; written < input.size();) {
        const int count =
            ssh_channel_write(channel.get(), input.constData() + written, uint32_t(input.size() - written));
        if (count == SSH_ERROR)
            throw SSHClientError::fromSession(session, QStringLiteral("write a remote command's input"));
        written += count;
        context.progress();
    }
    // The command reads its input to the end; one without any sees the end at once.
    if (ssh_channel_send_eof(channel.get()) != SSH_OK)
        throw SSHClientError::fromSession(session, QStringLiteral("write a remote command's input"));
    // A command may work silently for longer than the stall time-out (cp prints nothing). While it does, keepalive
    // requests go out several times per time-out, and their answers count as progress: a server that stops
    // answering is still found out within the time-out.
    const int keepaliveInterval = int(std::max<long long>(context.stallTimeout().count() / 6, 10));
    uint64_t packetsSeen = client.receivedPackets();
    QByteArray output;
    char buffer[16384];
    char errorBuffer[4096];
    for (;;) {
        const int count = ssh_channel_read_timeout(channel.get(), buffer, sizeof(buffer), 0, keepaliveInterval);
        if (count == SSH_ERROR)
            throw SSHClientError::fromSession(session, QStringLiteral("read a remote command's output"));
        // Standard error too (the shells' own messages): libssh reports neither the end nor the close of a channel
        // while some of it is unread.
        const int errorCount = ssh_channel_read_nonblocking(channel.get(), errorBuffer, sizeof(errorBuffer), 1);
        if (errorCount == SSH_ERROR)
            throw SSHClientError::fromSession(session, QStringLiteral("read a remote command's output"));
        if (count > 0 || errorCount > 0) {
            output.append(buffer, std::max(count, 0));
            output.append(errorBuffer, std::max(errorCount, 0));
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
