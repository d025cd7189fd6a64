#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SFTPRangeRead.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <libssh/sftp.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray localName(const QString &path)
{
    return FileNameBytes::encode(path);
}

} // namespace

// Without O_NONBLOCK the open of a pipe waits for a writer for ever, where no watchdog can end it; only a regular file
// is then read, in blocking mode again.
FileDescriptor openUploadSource(const QString &path, UploadSourceLinks links)
{
    const int noFollow = links == UploadSourceLinks::refuse ? O_NOFOLLOW : 0;
    FileDescriptor descriptor(::open(localName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
    if (!descriptor.isOpen()) {
        // A link where a file was seen: something put it there since.
        if (errno == ELOOP && noFollow)
            throw SFTPServiceError(SFTPServiceError::Case::localItemNotRegularFile, path);
        throw SystemError::fromErrno(QStringLiteral("open ") + path);
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0)
        throw SystemError::fromErrno(QStringLiteral("inspect ") + path);
    if (!S_ISREG(status.st_mode))
        throw SFTPServiceError(SFTPServiceError::Case::localItemNotRegularFile, path);
    const int flags = ::fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw SystemError::fromErrno(QStringLiteral("open ") + path);
    return descriptor;
}

namespace {

// A close of the connection asked the upload to stop: it ends at a request boundary, while it can still remove
// what it wrote.
[[noreturn]] void throwStopped(SSHJobContext &context, const QString &remotePath)
{
    throw SSHClientError(SSHClientError::Case::notConnected, context.session().endpoint(),
                         QStringLiteral("the upload to %1 stopped: the connection is being closed").arg(remotePath));
}

} // namespace

bool removePartialUpload(SSHJobContext &context, const QString &remotePath)
{
    SSHSession &session = context.session();
    if (!session.isSftpOpen()) {
        Logger::sftp().error(
            QStringLiteral("the partial upload %1 stays on the server: the connection is gone").arg(remotePath));
        return false;
    }
    sftp_session sftp = session.sftp();
    if (sftp_unlink(sftp, FileNameBytes::encode(remotePath).constData()) == SSH_OK) {
        Logger::sftp().info(QStringLiteral("removed the partial upload %1").arg(remotePath));
        return true;
    }
    Logger::sftp().error(
        QStringLiteral("the partial upload %1 stays on the server: %2")
            .arg(remotePath, SSHClientError::fromSftp(sftp, QStringLiteral("remove"), remotePath).debugDescription()));
    return false;
}

void uploadOpenedFile(SSHJobContext &context, int localFile, const QString &localPath, const QString &remotePath,
                      const TransferProgress &reportProgress)
{
    // Once the connection closes, nothing is reported any more: whoever was told may be gone.
    const TransferProgress progress = [&context, &reportProgress](double fraction) {
        if (reportProgress && !context.stopRequested())
            reportProgress(fraction);
    };
    if (context.stopRequested())
        throwStopped(context, remotePath);
    const int local = localFile;
    const off_t end = ::lseek(local, 0, SEEK_END);
    const uint64_t size = end > 0 ? uint64_t(end) : 0;
    if (::lseek(local, 0, SEEK_SET) != 0)
        throw SystemError::fromErrno(QStringLiteral("seek ") + localPath);

    const auto alive = [&context] { context.progress(); };
    const std::vector<SFTPRequestChannel *> channels =
        context.session().requestChannels(size >= parallelTransferMinimum ? parallelTransferChannels : 1);
    SFTPRequestChannel &primary = *channels.front();
    // An exclusive create first tells whether the file is ours to remove should the upload fail; when it exists
    // (or the exclusive open fails otherwise) the ordinary open decides.
    bool created = true;
    QByteArray handle;
    try {
        handle = primary.open(remotePath, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL, alive);
    } catch (const SSHClientError &error) {
        if (error.errorCase() != SSHClientError::Case::sftpStatus)
            throw;
        created = false;
        handle = primary.open(remotePath, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC, alive);
    }
    // From here on a close lets the upload end between two writes and remove the file it made.
    context.allowCleanStop();

    // One lane per channel with the file open on it; chunk k goes to lane k modulo their number, so every lane
    // writes its own disjoint ranges.
    struct Lane {
        SFTPRequestChannel *channel;
        QByteArray handle;
        std::optional<uint32_t> close;
        bool closed = false;
    };
    std::vector<Lane> lanes{Lane{&primary, handle, std::nullopt}};
    std::optional<SSHClientError> closeFailure;
    try {
        for (size_t index = 1; index < channels.size(); ++index) {
            try {
                lanes.push_back(
                    Lane{channels[index], channels[index]->open(remotePath, SSH_FXF_WRITE, alive), {}, false});
            } catch (const SSHClientError &error) {
                if (error.errorCase() != SSHClientError::Case::sftpStatus)
                    throw;
                Logger::sftp().notice(QStringLiteral("%1 opens once, the upload goes over fewer channels: %2")
                                          .arg(remotePath, error.debugDescription()));
            }
        }
        progress(0.0);
        // Lanes finish their chunks in any order; the n-th finished chunk reports what n chunks in a row would, so
        // the values are those of one lane: one per chunk, rising, and 1.0 only once every chunk is written.
        uint64_t chunksDone = 0;
        const auto chunkDone = [&](uint64_t) {
            ++chunksDone;
            if (size != 0)
                progress(double(std::min(chunksDone * uint64_t(transferChunkSize), size)) / double(size));
        };
        std::vector<char> chunk(static_cast<size_t>(transferChunkSize));
        uint64_t offset = 0;
        for (uint64_t index = 0;; ++index) {
            const ssize_t count = DescriptorIO::readFull(local, chunk.data(), chunk.size());
            if (count < 0)
                throw SystemError::fromErrno(QStringLiteral("read ") + localPath);
            const size_t length = size_t(count);
            if (length == 0)
                break;
            if (context.stopRequested())
                throwStopped(context, remotePath);
            const Lane &lane = lanes[index % lanes.size()];
            lane.channel->write(lane.handle, offset, chunk.data(), length, remotePath, alive, chunkDone);
            offset += length;
        }
        // All closes go out before any is awaited: the lanes drain side by side.
        for (Lane &lane : lanes)
            lane.close = lane.channel->sendClose(lane.handle);
        for (Lane &lane : lanes) {
            std::optional<SSHClientError> failure =
                lane.channel->awaitClose(*std::exchange(lane.close, std::nullopt), remotePath, alive, chunkDone);
            lane.closed = true;
            if (failure && !closeFailure)
                closeFailure = std::move(failure);
        }
        // A refused close can be the server's first word of a write that failed late (quota, full disk): the
        // file is not complete.
        if (closeFailure)
            throw *closeFailure;
    } catch (...) {
        for (Lane &lane : lanes) {
            if (lane.channel->broken() || lane.closed)
                continue;
            try {
                // Takes the answers of writes still out as well, so the channel stays in step for the next job.
                if (lane.close)
                    lane.channel->awaitClose(*lane.close, remotePath, alive, {});
                else
                    lane.channel->closeAfterWrites(lane.handle, remotePath, alive, {});
            } catch (...) {
            }
        }
        if (created)
            removePartialUpload(context, remotePath);
        throw;
    }
    progress(1.0);
}

qint64 downloadFile(SSHJobContext &context, const QString &remotePath, qint64 listedSize,
                    const QString &destinationPath, const TransferProgress &progress)
{
    const QFileInfo destination(destinationPath);
    const QString name = destination.fileName();
    if (name.isEmpty())
        throw SystemError(EISDIR, QStringLiteral("download to ") + destinationPath);
    const FileDescriptor directory(
        ::open(localName(destination.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isOpen())
        throw SystemError::fromErrno(QStringLiteral("open the folder ") + destination.path());
    return downloadFileInto(context, remotePath, listedSize, directory.get(), name, destinationPath, progress);
}

FileDescriptor createDownloadTemporary(int directory, const QString &name, const ReservedNames &reserved,
                                       const QString &destinationPath, QByteArray &temporaryName)
{
    // A name taken by chance is drawn again; one taken every time means something else is wrong.
    constexpr int attempts = 16;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QString candidate = QStringLiteral(".korvane-download-%1.part")
                                      .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        if (candidate == name || (reserved && reserved(candidate)))
            continue;
        const QByteArray bytes = localName(candidate);
        FileDescriptor made(
            ::openat(directory, bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (made.isOpen()) {
            temporaryName = bytes;
            return made;
        }
        if (errno != EEXIST)
            throw SystemError::fromErrno(QStringLiteral("create the temporary file of ") + destinationPath);
    }
    throw SystemError(EEXIST, QStringLiteral("create the temporary file of ") + destinationPath);
}

QString downloadTemporaryPath(const QString &destinationPath, const QByteArray &temporaryName)
{
    return QFileInfo(destinationPath).path() + QLatin1Char('/') + FileNameBytes::decode(temporaryName);
}

qint64 downloadFileInto(SSHJobContext &context, const QString &remotePath, qint64 listedSize, int directory,
                        const QString &name, const QString &destinationPath, const TransferProgress &reportProgress,
                        const ReservedNames &reserved)
{
    const TransferProgress progress = reportProgress ? reportProgress : [](double) {};
    const auto alive = [&context] { context.progress(); };
    const uint64_t sizeHint = uint64_t(std::max<qint64>(listedSize, 0));
    const std::vector<SFTPRequestChannel *> channels =
        context.session().requestChannels(sizeHint >= parallelTransferMinimum ? parallelTransferChannels : 1);
    // One lane per channel with the file open on it; each reads its own contiguous range, whole chunks each.
    struct Lane {
        SFTPRequestChannel *channel;
        QByteArray handle;
    };
    std::vector<Lane> lanes{Lane{channels.front(), channels.front()->open(remotePath, SSH_FXF_READ, alive)}};
    // Nothing waits for the closes of a file that was only read: their answers come with the next request's.
    const auto closeRemote = [&] {
        for (const Lane &lane : lanes) {
            if (lane.channel->broken())
                continue;
            try {
                lane.channel->closeLater(lane.handle, remotePath);
            } catch (const SSHClientError &error) {
                Logger::sftp().error(
                    QStringLiteral("closing %1 after the download: %2").arg(remotePath, error.debugDescription()));
            }
        }
    };
    const auto rangeFor = [sizeHint](size_t laneCount) {
        const uint64_t chunk = uint64_t(transferChunkSize);
        const uint64_t share = (sizeHint + laneCount - 1) / laneCount;
        return std::max<uint64_t>((share + chunk - 1) / chunk, 1) * chunk;
    };
    try {
        const size_t wanted =
            channels.size() == 1 ? 1 : size_t((sizeHint + rangeFor(channels.size()) - 1) / rangeFor(channels.size()));
        for (size_t index = 1; index < wanted; ++index) {
            try {
                lanes.push_back(Lane{channels[index], channels[index]->open(remotePath, SSH_FXF_READ, alive)});
            } catch (const SSHClientError &error) {
                if (error.errorCase() != SSHClientError::Case::sftpStatus)
                    throw;
                Logger::sftp().notice(QStringLiteral("%1 opens once, the download goes over fewer channels: %2")
                                          .arg(remotePath, error.debugDescription()));
            }
        }
    } catch (...) {
        closeRemote();
        throw;
    }

    const QByteArray finalName = localName(name);
    QByteArray partName;
    FileDescriptor local;
    try {
        local = createDownloadTemporary(directory, name, reserved, destinationPath, partName);
    } catch (...) {
        closeRemote();
        throw;
    }
    const QString partPath = downloadTemporaryPath(destinationPath, partName);

    qint64 arrived = 0;
    try {
        progress(0.0);
        uint64_t transferred = 0;
        uint64_t highest = 0;
        uint64_t nextReport = uint64_t(transferChunkSize);
        const auto received = [&](uint64_t offset, const char *data, size_t length) {
            if (!DescriptorIO::writeFullAt(local.get(), data, length, off_t(offset)))
                throw SystemError::fromErrno(QStringLiteral("write ") + partPath);
            transferred += length;
            highest = std::max(highest, offset + length);
            if (listedSize >= 1 && transferred >= nextReport) {
                progress(double(transferred) / double(listedSize));
                nextReport = (transferred / uint64_t(transferChunkSize) + 1) * uint64_t(transferChunkSize);
            }
        };
        {
            // The last lane reads on until the server reports the end, as a single lane does.
            const uint64_t range = lanes.size() == 1 ? 0 : rangeFor(lanes.size());
            const size_t inFlight =
                lanes.size() == 1 ? size_t(SFTPRequestChannel::maximumReadsInFlight) : size_t(parallelReadsInFlight);
            std::vector<std::unique_ptr<SFTPRangeRead>> reads;
            for (size_t index = 0; index < lanes.size(); ++index) {
                const bool last = index + 1 == lanes.size();
                const uint64_t limit = last ? SFTPRangeRead::noLimit : (index + 1) * range;
                reads.push_back(std::make_unique<SFTPRangeRead>(*lanes[index].channel, lanes[index].handle, remotePath,
                                                                index * range, limit, last ? sizeHint : limit,
                                                                inFlight));
                reads.back()->fill();
            }
            // One answer from each lane in turn: the others' answers wait in their channels meanwhile.
            for (bool busy = true; busy;) {
                busy = false;
                for (const auto &read : reads) {
                    if (read->finished())
                        continue;
                    read->step(alive, received);
                    busy = true;
                }
            }
            // A file that shrank while it was read ends where the first lane found its end.
            std::optional<uint64_t> end;
            for (const auto &read : reads) {
                if (read->end())
                    end = std::min(end.value_or(*read->end()), *read->end());
            }
            if (end && highest > *end && ::ftruncate(local.get(), off_t(*end)) != 0)
                throw SystemError::fromErrno(QStringLiteral("truncate ") + partPath);
        }
        if (listedSize >= 1 && transferred % uint64_t(transferChunkSize) != 0)
            progress(double(transferred) / double(listedSize));
        struct stat written {};
        if (::fstat(local.get(), &written) != 0)
            throw SystemError::fromErrno(QStringLiteral("inspect ") + partPath);
        arrived = qint64(written.st_size);
        if (local.close() != 0)
            throw SystemError::fromErrno(QStringLiteral("close ") + partPath);
        if (::renameat(directory, partName.constData(), directory, finalName.constData()) != 0)
            throw SystemError::fromErrno(QStringLiteral("rename ") + partPath + QStringLiteral(" to ") +
                                         destinationPath);
    } catch (...) {
        ::unlinkat(directory, partName.constData(), 0);
        closeRemote();
        throw;
    }
    LocalRaceHook::reach(LocalRaceHook::Point::downloadedFileRenamed, destinationPath);
    progress(1.0);
    closeRemote();
    return arrived;
}
