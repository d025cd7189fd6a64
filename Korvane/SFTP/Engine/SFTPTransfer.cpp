#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/SystemError.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t openRead = 0x01;
constexpr uint32_t openWrite = 0x02;
constexpr uint32_t openCreate = 0x08;
constexpr uint32_t openTruncate = 0x10;
constexpr uint32_t openExclusive = 0x20;

class LocalFile {
public:
    explicit LocalFile(int descriptor)
        : m_descriptor(descriptor)
    {}
    ~LocalFile()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    int get() const { return m_descriptor; }
    // Closes now; the result counts for the file's data.
    int close() { return ::close(std::exchange(m_descriptor, -1)); }

private:
    int m_descriptor;
};

QByteArray localName(const QString &path)
{
    return QFile::encodeName(path);
}

// Reads up to `length` bytes, fewer only at the end of the file.
size_t readFully(int descriptor, char *buffer, size_t length, const QString &path)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t count = ::read(descriptor, buffer + done, length - done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError::fromErrno(QStringLiteral("read ") + path);
        }
        if (count == 0)
            break;
        done += size_t(count);
    }
    return done;
}

void writeFully(int descriptor, const char *data, size_t length, uint64_t offset, const QString &path)
{
    while (length > 0) {
        const ssize_t count = ::pwrite(descriptor, data, length, off_t(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError::fromErrno(QStringLiteral("write ") + path);
        }
        data += count;
        length -= size_t(count);
        offset += uint64_t(count);
    }
}

} // namespace

void uploadFile(SSHJobContext &context, const QString &localPath, const QString &remotePath,
                const TransferProgress &reportProgress)
{
    const TransferProgress progress = reportProgress ? reportProgress : [](double) {};
    LocalFile local(::open(localName(localPath).constData(), O_RDONLY | O_CLOEXEC));
    if (local.get() < 0)
        throw SystemError::fromErrno(QStringLiteral("open ") + localPath);
    const off_t end = ::lseek(local.get(), 0, SEEK_END);
    const uint64_t size = end > 0 ? uint64_t(end) : 0;
    if (::lseek(local.get(), 0, SEEK_SET) != 0)
        throw SystemError::fromErrno(QStringLiteral("seek ") + localPath);

    const auto alive = [&context] { context.progress(); };
    SFTPRequestChannel &channel = context.session().requestChannel();
    // An exclusive create first tells whether the file is ours to remove should the upload fail; when it exists
    // (or the exclusive open fails otherwise) the ordinary open decides.
    bool created = true;
    QByteArray handle;
    try {
        handle = channel.open(remotePath, openWrite | openCreate | openExclusive, alive);
    } catch (const SSHClientError &error) {
        if (error.errorCase() != SSHClientError::Case::sftpStatus)
            throw;
        created = false;
        handle = channel.open(remotePath, openWrite | openCreate | openTruncate, alive);
    }

    std::optional<SSHClientError> closeFailure;
    try {
        progress(0.0);
        const auto chunkDone = [&](uint64_t transferred) {
            if (size != 0)
                progress(double(transferred) / double(size));
        };
        std::vector<char> chunk(static_cast<size_t>(transferChunkSize));
        uint64_t offset = 0;
        for (;;) {
            const size_t length = readFully(local.get(), chunk.data(), chunk.size(), localPath);
            if (length == 0)
                break;
            channel.write(handle, offset, chunk.data(), length, remotePath, alive, chunkDone);
            offset += length;
        }
        closeFailure = channel.closeAfterWrites(handle, remotePath, alive, chunkDone);
    } catch (...) {
        if (!channel.broken()) {
            try {
                channel.close(handle, remotePath, alive);
            } catch (...) {
            }
        }
        if (created && context.session().isSftpOpen()) {
            const QByteArray name = remotePath.toUtf8();
            if (sftp_unlink(context.session().sftp(), name.constData()) == SSH_OK)
                Logger::sftp().info(QStringLiteral("removed the partial upload %1").arg(remotePath));
        }
        throw;
    }
    progress(1.0);
    if (closeFailure)
        Logger::sftp().error(
            QStringLiteral("closing %1 after the upload: %2").arg(remotePath, closeFailure->debugDescription()));
}

void downloadFile(SSHJobContext &context, const QString &remotePath, qint64 listedSize, const QString &destinationPath,
                  const TransferProgress &reportProgress)
{
    const TransferProgress progress = reportProgress ? reportProgress : [](double) {};
    const auto alive = [&context] { context.progress(); };
    SFTPRequestChannel &channel = context.session().requestChannel();
    const QByteArray handle = channel.open(remotePath, openRead, alive);
    const auto closeRemote = [&] {
        if (channel.broken())
            return;
        try {
            channel.close(handle, remotePath, alive);
        } catch (const SSHClientError &error) {
            Logger::sftp().error(
                QStringLiteral("closing %1 after the download: %2").arg(remotePath, error.debugDescription()));
        }
    };

    const QString partPath = destinationPath + QStringLiteral(".part");
    const QByteArray partName = localName(partPath);
    struct stat existing {};
    if (::lstat(partName.constData(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        closeRemote();
        throw SystemError(EISDIR, QStringLiteral("replace ") + partPath);
    }
    ::unlink(partName.constData());
    // Exclusive and without following links: whatever appears at the name in the meantime is never written.
    LocalFile local(::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (local.get() < 0) {
        const SystemError error = SystemError::fromErrno(QStringLiteral("create ") + partPath);
        closeRemote();
        throw error;
    }

    try {
        progress(0.0);
        uint64_t transferred = 0;
        uint64_t nextReport = uint64_t(transferChunkSize);
        channel.read(handle, remotePath, uint64_t(std::max<qint64>(listedSize, 0)), alive,
                     [&](uint64_t offset, const char *data, size_t length) {
                         writeFully(local.get(), data, length, offset, partPath);
                         transferred += length;
                         if (listedSize >= 1 && transferred >= nextReport) {
                             progress(double(transferred) / double(listedSize));
                             nextReport = (transferred / uint64_t(transferChunkSize) + 1) * uint64_t(transferChunkSize);
                         }
                     });
        if (listedSize >= 1 && transferred % uint64_t(transferChunkSize) != 0)
            progress(double(transferred) / double(listedSize));
        if (local.close() != 0)
            throw SystemError::fromErrno(QStringLiteral("close ") + partPath);
        if (::rename(partName.constData(), localName(destinationPath).constData()) != 0)
            throw SystemError::fromErrno(QStringLiteral("rename ") + partPath + QStringLiteral(" to ") +
                                         destinationPath);
    } catch (...) {
        ::unlink(partName.constData());
        closeRemote();
        throw;
    }
    progress(1.0);
    closeRemote();
}
