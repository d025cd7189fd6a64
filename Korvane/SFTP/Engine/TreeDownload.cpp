/*
 * Downloads many files of a tree at once over the session's one request channel. start() queues an
 * open per file, and each step() takes one answer, finds the Fetch whose open, read or close it
 * answers and advances that file: a temporary file and pipelined range reads once the handle
 * arrives, then truncation, rename and a final report, then the close. A file's failure is kept
 * with it, and the failure with the lowest index ends every file after it. sweep() drops fetches
 * that wait for nothing, drain() steps until none are left, and endWith() chooses which error is
 * thrown.
 */
#include "Korvane/SFTP/Engine/TreeDownload.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SFTPRangeRead.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/OrderedTreeProgress.h"
#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <libssh/sftp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// One file in flight. openId, closeId and the range read's own ids record which answers are still
// due; handle stays null until the server opens the file.
struct TreeDownload::Fetch {
    File file;
    QByteArray partName;
    QByteArray finalName;
    std::optional<uint32_t> openId;
    QByteArray handle;
    std::optional<uint32_t> closeId;
    bool closed = false;
    FileDescriptor local;
    bool partMade = false;
    std::unique_ptr<SFTPRangeRead> read;
    uint64_t transferred = 0;
    // End of the furthest range written, compared with the server's end in complete() to find a
    // file that shrank.
    uint64_t highest = 0;
    // Byte count at which the next progress report is due, always a multiple of the chunk.
    uint64_t nextReport = uint64_t(transferChunkSize);
    std::exception_ptr failure;
    bool done = false;

    QString partPath() const { return downloadTemporaryPath(file.destinationPath, partName); }
    // The descriptor is closed before the temporary file is unlinked relative to the folder.
    // Because partMade is cleared, a second call unlinks nothing.
    void removePart()
    {
        local.reset();
        if (partMade)
            ::unlinkat(file.folder.get(), partName.constData(), 0);
        partMade = false;
    }
};

TreeDownload::TreeDownload(SSHJobContext &context, OrderedTreeProgress &progress)
    : m_context(context)
    , m_progress(progress)
{}

TreeDownload::~TreeDownload()
{
    // Only files whose download did not end are left: none of their temporary files stays.
    for (const auto &fetch : m_files)
        fetch->removePart();
    // Answers still due would be taken for answers to later requests.
    if (!m_files.empty() && m_channel)
        m_channel->markBroken();
}

uint64_t TreeDownload::sizeOf(const Fetch &fetch) const
{
    // A negative listed size counts as 0, so start() and sweep() add and subtract the same amount
    // from m_bytes.
    return uint64_t(std::max<qint64>(fetch.file.listedSize, 0));
}

bool TreeDownload::hasRoom(qint64 size) const
{
    // An empty batch always takes the next file, so one file larger than maximumBytes can still
    // start.
    if (m_files.empty())
        return true;
    return int(m_files.size()) < maximumFiles && m_bytes + uint64_t(std::max<qint64>(size, 0)) <= maximumBytes;
}

void TreeDownload::start(File file)
{
    // The channel is taken when the first file starts and is used by every later file.
    if (!m_channel)
        m_channel = &m_context.session().requestChannel();
    auto fetch = std::make_unique<Fetch>();
    fetch->file = std::move(file);
    fetch->finalName = FileNameBytes::encode(fetch->file.name);
    fetch->openId = m_channel->queueOpen(fetch->file.remotePath, SSH_FXF_READ);
    m_bytes += sizeOf(*fetch);
    m_files.push_back(std::move(fetch));
}

void TreeDownload::opened(Fetch &fetch, const QByteArray &handle)
{
    fetch.handle = handle;
    // The temporary file is made only after the server granted a handle, so an open that fails
    // leaves no local entry.
    fetch.local = createDownloadTemporary(fetch.file.folder.get(), fetch.file.name, fetch.file.reserved,
                                          fetch.file.destinationPath, fetch.partName);
    fetch.partMade = true;
    m_progress.report(fetch.file.index, fetch.file.relativePath, 0.0);
    // Reads run from offset 0 with no limit. The listed size is passed to the read, and at most
    // maximumReadsInFlight requests are outstanding; fill() queues the first of them.
    fetch.read = std::make_unique<SFTPRangeRead>(*m_channel, handle, fetch.file.remotePath, 0, SFTPRangeRead::noLimit,
                                                 sizeOf(fetch), size_t(SFTPRequestChannel::maximumReadsInFlight));
    fetch.read->fill();
}

void TreeDownload::received(Fetch &fetch, uint64_t offset, const char *data, size_t length)
{
    // Each range is written at its own offset, so the file's content does not depend on the order
    // in which answers arrive.
    if (!DescriptorIO::writeFullAt(fetch.local.get(), data, length, off_t(offset)))
        throw SystemError::fromErrno(QStringLiteral("write ") + fetch.partPath());
    fetch.transferred += length;
    fetch.highest = std::max(fetch.highest, offset + length);
    const qint64 listed = fetch.file.listedSize;
    // A listed size of 0 or less gets no fractional reports, which avoids a division by zero.
    // Example: a read reaching 1,572,864 bytes reports 0.75 of a 2,097,152-byte file, and
    // nextReport becomes (1 + 1) × 1,048,576 = 2,097,152.
    if (listed >= 1 && fetch.transferred >= fetch.nextReport) {
        m_progress.report(fetch.file.index, fetch.file.relativePath, double(fetch.transferred) / double(listed));
        fetch.nextReport = (fetch.transferred / uint64_t(transferChunkSize) + 1) * uint64_t(transferChunkSize);
    }
}

void TreeDownload::complete(Fetch &fetch)
{
    const QString partPath = fetch.partPath();
    // A file that shrank while it was read ends where the server reported its end.
    if (const std::optional<uint64_t> end = fetch.read->end();
        end && fetch.highest > *end && ::ftruncate(fetch.local.get(), off_t(*end)) != 0)
        throw SystemError::fromErrno(QStringLiteral("truncate ") + partPath);
    const qint64 listed = fetch.file.listedSize;
    // A count that is an exact multiple of the chunk was already reported in received(); any other
    // count still owes its last fraction.
    if (listed >= 1 && fetch.transferred % uint64_t(transferChunkSize) != 0)
        m_progress.report(fetch.file.index, fetch.file.relativePath, double(fetch.transferred) / double(listed));
    // The size is taken after the truncation, so it is what the rename puts in place.
    struct stat written {};
    if (::fstat(fetch.local.get(), &written) != 0)
        throw SystemError::fromErrno(QStringLiteral("inspect ") + partPath);
    if (fetch.local.close() != 0)
        throw SystemError::fromErrno(QStringLiteral("close ") + partPath);
    if (::renameat(fetch.file.folder.get(), fetch.partName.constData(), fetch.file.folder.get(),
                   fetch.finalName.constData()) != 0)
        throw SystemError::fromErrno(QStringLiteral("rename ") + partPath + QStringLiteral(" to ") +
                                     fetch.file.destinationPath);
    // From here the temporary name no longer exists, so later clean-up unlinks nothing.
    fetch.partMade = false;
    LocalRaceHook::reach(LocalRaceHook::Point::downloadedFileRenamed, fetch.file.destinationPath);
    fetch.done = true;
    m_completedFiles.append(Completed{fetch.file.index, qint64(written.st_size)});
    m_progress.report(fetch.file.index, fetch.file.relativePath, 1.0);
    m_progress.finish(fetch.file.index);
}

void TreeDownload::fail(Fetch &fetch, std::exception_ptr error)
{
    fetch.removePart();
    fetch.failure = error;
    // Only the failure with the lowest index is kept. Example: file 5 fails first and then file 3;
    // file 3's error replaces file 5's, and every unfinished file after 3 is given up. If file 3
    // had failed first, file 5's error stays only on file 5.
    if (m_failure && m_failedIndex < fetch.file.index)
        return;
    m_failure = error;
    m_failedIndex = fetch.file.index;
    // The files behind the first failure are given up: the transfer ends at it.
    for (const auto &other : m_files) {
        if (other->file.index > m_failedIndex && !other->done && !other->failure) {
            other->failure = error;
            other->removePart();
        }
    }
}

void TreeDownload::sweep()
{
    for (auto it = m_files.begin(); it != m_files.end();) {
        Fetch &fetch = **it;
        // A fetch is kept while any answer for it is due.
        bool waiting = fetch.openId || fetch.closeId || (fetch.read && !fetch.read->finished());
        // An ended file that holds a handle gets exactly one close queued. A file whose open
        // failed has no handle and is dropped without one.
        if (!waiting && !fetch.handle.isNull() && !fetch.closed && (fetch.done || fetch.failure)) {
            // Nobody waits for the close of a file that was only read; its answer is taken with the others.
            fetch.closeId = m_channel->queueClose(fetch.handle);
            waiting = true;
        }
        if (waiting || !(fetch.done || fetch.failure)) {
            ++it;
            continue;
        }
        m_bytes -= sizeOf(fetch);
        it = m_files.erase(it);
    }
}

void TreeDownload::step()
{
    // Stays set when this step throws.
    m_broken = true;
    const SFTPRequestChannel::Answer answer = m_channel->takeAnswer([this] { m_context.progress(); });
    const auto owner = std::find_if(m_files.begin(), m_files.end(), [&answer](const std::unique_ptr<Fetch> &fetch) {
        return fetch->openId == answer.id || fetch->closeId == answer.id ||
               (fetch->read && fetch->read->awaits(answer.id));
    });
    if (owner == m_files.end()) {
        // Later answers could no longer be matched to their requests, so the whole channel is
        // given up.
        m_channel->markBroken();
        throw SSHClientError(SSHClientError::Case::protocolError, m_context.session().endpoint(),
                             QStringLiteral("an SFTP answer to no request of the tree download"));
    }
    Fetch &fetch = **owner;
    try {
        if (fetch.openId == answer.id) {
            fetch.openId.reset();
            QByteArray handle;
            try {
                handle = m_channel->handleOf(answer, fetch.file.remotePath);
            } catch (...) {
                if (m_channel->broken())
                    throw;
                // Only this file fails, and the channel goes on. A file already given up still
                // records its handle so that sweep() closes it, but nothing is read from it.
                if (!fetch.failure)
                    fail(fetch, std::current_exception());
            }
            if (!handle.isNull()) {
                fetch.handle = handle;
                if (!fetch.failure)
                    opened(fetch, handle);
            }
        } else if (fetch.closeId == answer.id) {
            fetch.closeId.reset();
            fetch.closed = true;
            try {
                m_channel->expectOk(answer, QStringLiteral("close"), fetch.file.remotePath);
            } catch (const SSHClientError &error) {
                // The file is already in place, so a refused close is only logged.
                if (m_channel->broken())
                    throw;
                Logger::sftp().error(QStringLiteral("closing %1 after the download: %2")
                                         .arg(fetch.file.remotePath, error.debugDescription()));
            }
        } else if (fetch.failure) {
            // Reads still due for a given-up file are taken and dropped so the channel stays in
            // step.
            fetch.read->discard(answer.id);
        } else {
            fetch.read->take(answer, [this, &fetch](uint64_t offset, const char *data, size_t length) {
                received(fetch, offset, data, length);
            });
            if (fetch.read->finished())
                complete(fetch);
        }
    } catch (...) {
        // A broken channel ends the whole download. Any other error fails only this file.
        if (m_channel->broken())
            throw;
        fail(fetch, std::current_exception());
    }
    sweep();
    m_broken = false;
}

void TreeDownload::drain()
{
    while (!m_files.empty())
        step();
}

void TreeDownload::throwFirstFailure() const
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void TreeDownload::endWith(std::exception_ptr error)
{
    // After a step threw, the state of the channel is unknown, so nothing more is awaited.
    if (!m_broken) {
        try {
            drain();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (m_failure) {
        // Lowest index among the files still unfinished; it stays 0 when every remaining file is
        // done.
        int earliest = 0;
        for (const auto &fetch : m_files) {
            if (!fetch->done && (earliest == 0 || fetch->file.index < earliest))
                earliest = fetch->file.index;
        }
        // The failed file itself may still be draining: its own error stays the first.
        if (earliest == 0 || m_failedIndex <= earliest)
            std::rethrow_exception(m_failure);
    }
    // An unfinished file comes before the first failure, so the error passed in, or the one that
    // ended the drain, is thrown.
    std::rethrow_exception(error);
}
