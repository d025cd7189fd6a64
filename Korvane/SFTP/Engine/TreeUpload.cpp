#include "Korvane/SFTP/Engine/TreeUpload.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/OrderedTreeProgress.h"
#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include <algorithm>
#include <deque>
#include <libssh/sftp.h>
#include <optional>
#include <unistd.h>

namespace {

// Writes out at once over all files: the bound of one channel's own upload.
constexpr uint64_t writeBudget =
    uint64_t(SFTPRequestChannel::maximumWritesInFlight) * SFTPRequestChannel::writeRequestSize;

std::exception_ptr stoppedError(SSHJobContext &context, const QString &remotePath)
{
    return std::make_exception_ptr(
        SSHClientError(SSHClientError::Case::notConnected, context.session().endpoint(),
                       QStringLiteral("the upload to %1 stopped: the connection is being closed").arg(remotePath)));
}

} // namespace

struct TreeUpload::Send {
    File file;
    uint64_t size = 0;
    std::optional<uint32_t> openId;
    // The first open asks for a new file; when the server refuses, the ordinary open decides.
    bool exclusive = true;
    bool created = true;
    QByteArray handle;
    bool endReached = false;
    uint64_t offset = 0;
    struct Write {
        uint32_t id;
        uint32_t length;
    };
    std::deque<Write> writes;
    uint64_t acknowledged = 0;
    uint64_t chunksReported = 0;
    std::optional<uint32_t> closeId;
    bool closed = false;
    std::exception_ptr failure;
    bool done = false;
};

TreeUpload::TreeUpload(SSHJobContext &context, OrderedTreeProgress &progress)
    : m_context(context)
    , m_progress(progress)
{}

TreeUpload::~TreeUpload()
{
    // Answers still due would be taken for answers to later requests.
    if (!m_files.empty() && m_channel)
        m_channel->markBroken();
}

void TreeUpload::start(File file)
{
    if (!m_channel) {
        m_channel = &m_context.session().requestChannel();
        // From here on a close lets the upload end between two writes and remove the files it made.
        m_context.allowCleanStop();
    }
    auto send = std::make_unique<Send>();
    send->file = std::move(file);
    const int local = send->file.local.get();
    const off_t end = ::lseek(local, 0, SEEK_END);
    send->size = end > 0 ? uint64_t(end) : 0;
    if (::lseek(local, 0, SEEK_SET) != 0) {
        const SystemError error = SystemError::fromErrno(QStringLiteral("seek ") + send->file.localPath);
        m_files.push_back(std::move(send));
        fail(*m_files.back(), std::make_exception_ptr(error));
        sweep();
        return;
    }
    send->openId = m_channel->queueOpen(send->file.remotePath, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL);
    m_files.push_back(std::move(send));
    if (m_stopped)
        fail(*m_files.back(), stoppedError(m_context, m_files.back()->file.remotePath));
    else
        stopWhenAsked();
}

void TreeUpload::stopWhenAsked()
{
    if (m_stopped || !m_context.stopRequested())
        return;
    // Every file under way stops: no more writes, its close once the writes out are answered, and the removal of
    // what this upload made.
    m_stopped = true;
    for (const auto &send : m_files) {
        if (!send->done && !send->failure)
            fail(*send, stoppedError(m_context, send->file.remotePath));
    }
}

void TreeUpload::opened(Send &send, const QByteArray &handle)
{
    send.handle = handle;
    m_progress.report(send.file.index, send.file.relativePath, 0.0);
}

void TreeUpload::pump()
{
    if (m_stopped)
        return;
    std::vector<char> buffer;
    for (const auto &entry : m_files) {
        Send &send = *entry;
        if (send.handle.isNull() || send.failure || send.endReached)
            continue;
        while (m_writing < writeBudget) {
            if (buffer.empty())
                buffer.resize(SFTPRequestChannel::writeRequestSize);
            const ssize_t count = DescriptorIO::readFull(send.file.local.get(), buffer.data(), buffer.size());
            if (count < 0) {
                fail(send,
                     std::make_exception_ptr(SystemError::fromErrno(QStringLiteral("read ") + send.file.localPath)));
                break;
            }
            if (count == 0) {
                send.endReached = true;
                // Answered after the writes before it: no round trip of its own.
                send.closeId = m_channel->queueClose(send.handle);
                break;
            }
            const uint32_t length = uint32_t(count);
            send.writes.push_back({m_channel->queueWrite(send.handle, send.offset, buffer.data(), length), length});
            send.offset += length;
            m_writing += length;
        }
        if (m_writing >= writeBudget)
            return;
    }
}

void TreeUpload::written(Send &send, uint32_t length)
{
    // One value per chunk of the file, as a single upload gives them.
    send.acknowledged += length;
    const uint64_t chunk = uint64_t(transferChunkSize);
    while (send.acknowledged >= (send.chunksReported + 1) * chunk) {
        ++send.chunksReported;
        if (send.size != 0)
            m_progress.report(send.file.index, send.file.relativePath,
                              double(std::min(send.chunksReported * chunk, send.size)) / double(send.size));
    }
}

void TreeUpload::closed(Send &send)
{
    const uint64_t chunk = uint64_t(transferChunkSize);
    if (send.acknowledged > send.chunksReported * chunk) {
        ++send.chunksReported;
        if (send.size != 0)
            m_progress.report(send.file.index, send.file.relativePath,
                              double(std::min(send.chunksReported * chunk, send.size)) / double(send.size));
    }
    send.done = true;
    ++m_completed;
    m_progress.report(send.file.index, send.file.relativePath, 1.0);
    m_progress.finish(send.file.index);
}

void TreeUpload::fail(Send &send, std::exception_ptr error)
{
    send.failure = error;
    if (m_failure && m_failedIndex < send.file.index)
        return;
    m_failure = error;
    m_failedIndex = send.file.index;
    // The files behind the first failure are given up: the transfer ends at it.
    for (const auto &other : m_files) {
        if (other->file.index > m_failedIndex && !other->done && !other->failure)
            other->failure = error;
    }
}

void TreeUpload::sweep()
{
    for (auto it = m_files.begin(); it != m_files.end();) {
        Send &send = **it;
        bool waiting = send.openId || send.closeId || !send.writes.empty();
        if (!waiting && !send.handle.isNull() && !send.closed && send.failure) {
            send.closeId = m_channel->queueClose(send.handle);
            waiting = true;
        }
        if (waiting || !(send.done || send.failure)) {
            ++it;
            continue;
        }
        if (send.failure && send.created && !send.handle.isNull())
            m_leftovers.push_back(send.file.remotePath);
        it = m_files.erase(it);
    }
}

// Whether `answer` is the server's OK for a request of `send`'s file. A refusal fails that file (once) and leaves the
// others going; only a broken channel ends the tree.
bool TreeUpload::acceptedOk(Send &send, const SFTPRequestChannel::Answer &answer, const QString &what)
{
    try {
        m_channel->expectOk(answer, what, send.file.remotePath);
    } catch (...) {
        if (m_channel->broken())
            throw;
        if (!send.failure)
            fail(send, std::current_exception());
    }
    return !send.failure;
}

void TreeUpload::step()
{
    // Stays set when this step throws.
    m_broken = true;
    stopWhenAsked();
    sweep();
    pump();
    const SFTPRequestChannel::Answer answer = m_channel->takeAnswer([this] { m_context.progress(); });
    std::deque<Send::Write>::iterator write;
    const auto owner = std::find_if(m_files.begin(), m_files.end(), [&](const std::unique_ptr<Send> &send) {
        if (send->openId == answer.id || send->closeId == answer.id)
            return true;
        write = std::find_if(send->writes.begin(), send->writes.end(),
                             [&answer](const Send::Write &pending) { return pending.id == answer.id; });
        return write != send->writes.end();
    });
    if (owner == m_files.end()) {
        m_channel->markBroken();
        throw SSHClientError(SSHClientError::Case::protocolError, m_context.session().endpoint(),
                             QStringLiteral("an SFTP answer to no request of the tree upload"));
    }
    Send &send = **owner;
    try {
        if (send.openId == answer.id) {
            send.openId.reset();
            QByteArray handle;
            try {
                handle = m_channel->handleOf(answer, send.file.remotePath);
            } catch (...) {
                if (m_channel->broken())
                    throw;
                if (send.exclusive && !send.failure) {
                    // There already, or refused for another reason: the ordinary open decides.
                    send.exclusive = false;
                    send.created = false;
                    send.openId =
                        m_channel->queueOpen(send.file.remotePath, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC);
                } else if (!send.failure) {
                    fail(send, std::current_exception());
                }
            }
            if (!handle.isNull()) {
                send.handle = handle;
                if (!send.failure)
                    opened(send, handle);
            }
        } else if (send.closeId == answer.id) {
            send.closeId.reset();
            send.closed = true;
            // A refused close can be the server's first word of a write that failed late (quota, full disk): the
            // file is not complete.
            if (acceptedOk(send, answer, QStringLiteral("close")))
                closed(send);
        } else {
            const uint32_t length = write->length;
            send.writes.erase(write);
            m_writing -= length;
            if (acceptedOk(send, answer, QStringLiteral("write")))
                written(send, length);
        }
    } catch (...) {
        if (m_channel->broken())
            throw;
        fail(send, std::current_exception());
    }
    sweep();
    pump();
    m_broken = false;
}

void TreeUpload::drain()
{
    while (!m_files.empty())
        step();
}

void TreeUpload::removeLeftovers()
{
    for (const QString &path : std::exchange(m_leftovers, {}))
        removePartialUpload(m_context, path);
}

void TreeUpload::throwFirstFailure()
{
    removeLeftovers();
    if (m_failure)
        std::rethrow_exception(m_failure);
}

void TreeUpload::endWith(std::exception_ptr error)
{
    if (!m_broken) {
        try {
            drain();
        } catch (...) {
            error = std::current_exception();
        }
    }
    int earliest = 0;
    for (const auto &send : m_files) {
        if (send->created && !send->handle.isNull() && !send->done)
            m_leftovers.push_back(send->file.remotePath);
        if (!send->done && (earliest == 0 || send->file.index < earliest))
            earliest = send->file.index;
    }
    if (!m_files.empty() && m_channel)
        m_channel->markBroken();
    m_files.clear();
    removeLeftovers();
    // The failed file itself may still have been draining: its own error stays the first.
    if (m_failure && (earliest == 0 || m_failedIndex <= earliest))
        std::rethrow_exception(m_failure);
    std::rethrow_exception(error);
}
