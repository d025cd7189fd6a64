/*
 * Drives one SFTP directory listing over a shared request channel: an OPENDIR, then READDIR
 * requests kept in flight on the returned handle. take() matches each answer by id against
 * m_pending. Each request carries its place in send order, so ends and errors that arrive out of
 * order are judged by where they stood, and failure() reads that record once everything is
 * answered.
 */
#include "Korvane/Platform/SSH/SFTPDirectoryRead.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SFTPAnswerCursor.h"
#include "Korvane/Platform/SSH/SFTPPacket.h"
#include "Korvane/Platform/SSH/SSHClientError.h"

#include <QtEndian>
#include <algorithm>
#include <libssh/sftp.h>
#include <utility>

using namespace SFTPPacket;

namespace {

SSHClientError statusError(const QString &operation, const QString &path, uint32_t code, SFTPAnswerCursor &rest)
{
    QByteArrayView message;
    // The status message is optional here; when it is missing, the view stays empty and the error
    // is built anyway.
    rest.string(message);
    return SSHClientError::fromSftpStatus(operation, path, message, code);
}

} // namespace

SFTPDirectoryRead::SFTPDirectoryRead(SFTPRequestChannel &channel, QString path)
    : m_channel(channel)
    , m_path(std::move(path))
{}

SFTPDirectoryRead::~SFTPDirectoryRead()
{
    // The answers still due would be taken for answers to later requests.
    if (!m_pending.empty())
        m_channel.markBroken();
}

void SFTPDirectoryRead::run(const SFTPRequestChannel::Progress &progress,
                            const SFTPRequestChannel::DirectoryEntries &received)
{
    start();
    // Exceptions from `received` are kept rather than let through. The loop then goes on taking
    // the answers still due, and the channel stays in step; only a protocol error leaves run()
    // early.
    const SFTPRequestChannel::DirectoryEntries taken = [this, &received](const auto &entry) {
        try {
            received(entry);
        } catch (...) {
            refuse(std::current_exception());
        }
    };
    while (!ended())
        take(m_channel.takeAnswer(progress), taken);
    if (!m_handle.isEmpty())
        m_channel.closeLater(m_handle, m_path);
    if (m_refusal)
        std::rethrow_exception(m_refusal);
    if (std::optional<SSHClientError> failed = failure())
        throw std::move(*failed);
}

void SFTPDirectoryRead::refuse(std::exception_ptr reason)
{
    if (!m_refusal)
        m_refusal = std::move(reason);
    m_stopped = true;
}

SSHClientError SFTPDirectoryRead::protocolError()
{
    // The channel is broken before the error is thrown, because an unmatched answer means its
    // answers can no longer be paired with requests.
    m_channel.markBroken();
    return SSHClientError(SSHClientError::Case::protocolError, m_path,
                          QStringLiteral("readdir \"%1\": an unexpected SFTP answer").arg(m_path));
}

void SFTPDirectoryRead::start()
{
    m_started = true;
    m_openId = m_channel.nextId();
    QByteArray packet = startPacket(SSH_FXP_OPENDIR, m_openId);
    appendString(packet, FileNameBytes::encode(m_path));
    sealPacket(packet);
    m_channel.queue(packet);
    // The open takes place 0, as does the first read; take() tells them apart by id, not by place.
    m_pending.push_back(Pending{m_openId, 0});
}

bool SFTPDirectoryRead::waitsFor(uint32_t id) const
{
    return std::any_of(m_pending.begin(), m_pending.end(), [id](const Pending &waiting) { return waiting.id == id; });
}

void SFTPDirectoryRead::request()
{
    const uint32_t id = m_channel.nextId();
    QByteArray packet = startPacket(SSH_FXP_READDIR, id, 64 + m_handle.size());
    appendString(packet, m_handle);
    sealPacket(packet);
    m_channel.queue(packet);
    m_pending.push_back(Pending{id, m_sent++});
}

void SFTPDirectoryRead::take(const SFTPRequestChannel::Answer &answer,
                             const SFTPRequestChannel::DirectoryEntries &received)
{
    const auto found = std::find_if(m_pending.begin(), m_pending.end(),
                                    [&answer](const Pending &waiting) { return waiting.id == answer.id; });
    if (found == m_pending.end())
        throw protocolError();
    const size_t place = found->place;
    const bool opening = found->id == m_openId;
    m_pending.erase(found);
    SFTPAnswerCursor cursor(answer.body, answer.length);
    if (opening) {
        QByteArrayView handle;
        if (answer.type == SSH_FXP_STATUS) {
            uint32_t code = 0;
            // An OK status cannot answer an open, which must give a handle or a failure. With the
            // failure recorded and no reads sent, the listing has ended.
            if (!cursor.uint32(code) || code == SSH_FX_OK)
                throw protocolError();
            m_openFailure = statusError(QStringLiteral("opendir"), m_path, code, cursor);
            return;
        }
        if (answer.type != SSH_FXP_HANDLE || !cursor.string(handle))
            throw protocolError();
        m_handle = handle.toByteArray();
        // A listing refused or stopped before the handle came sends no reads, but it keeps the
        // handle for the caller to close.
        if (m_stopped)
            return;
        for (size_t count = 0; count < m_inFlight; ++count)
            request();
        return;
    }
    if (answer.type == SSH_FXP_STATUS) {
        uint32_t code = 0;
        if (!cursor.uint32(code))
            throw protocolError();
        // Example: reads at places 4 and 5 are both answered with the end, 5 first; the end
        // settles at 4. An error is kept only when it came before any error kept so far.
        if (code == SSH_FX_EOF)
            m_endPlace = std::min(m_endPlace.value_or(place), place);
        else if (!m_readFailure || place < m_readFailure->first)
            m_readFailure.emplace(place, statusError(QStringLiteral("readdir"), m_path, code, cursor));
        return;
    }
    uint32_t count = 0;
    if (answer.type != SSH_FXP_NAME || !cursor.uint32(count))
        throw protocolError();
    // Every batch is part of the listing, also one that comes after the end was reported.
    for (uint32_t index = 0; index < count; ++index) {
        SFTPRequestChannel::DirectoryEntry entry;
        if (!cursor.string(entry.name) || !cursor.string(entry.longName) ||
            !SFTPRequestChannel::readAttributes(cursor, entry))
            throw protocolError();
        if (m_refusal)
            continue;
        try {
            received(entry);
        } catch (...) {
            refuse(std::current_exception());
            throw;
        }
    }
    if (count > 0) {
        m_emptyInARow = 0;
    } else {
        // The reach restarts with the first empty batch of a run. Example: empty answers at places
        // 7, 8 and 9 fail the listing at place 9, which counts only when no end came at or before
        // place 9.
        m_emptyReach = m_emptyInARow == 0 ? place : std::max(m_emptyReach, place);
        // The failure stands where the furthest of them stands among the requests: a run that reaches past the end
        // counts for nothing, like an error past it. The answers still due are taken all the same, so that the
        // channel stays in step, but no more are asked for.
        if (++m_emptyInARow >= emptyBatchesInARow && (!m_readFailure || m_emptyReach < m_readFailure->first))
            m_readFailure.emplace(m_emptyReach,
                                  SSHClientError(SSHClientError::Case::listingWithoutEnd, m_path,
                                                 QStringLiteral("readdir \"") + m_path + QStringLiteral("\": ") +
                                                     QString::number(emptyBatchesInARow) +
                                                     QStringLiteral(" batches without entries in a row, and no end")));
    }
    // Once an end, a failure or a stop is known, no read is added; the reads already out are still
    // taken.
    if (m_endPlace || m_readFailure || m_stopped)
        return;
    // After initialDirectoryReadsInFlight batches with entries, each further batch with entries
    // widens the window by one, up to maximumDirectoryReadsInFlight. Empty batches neither count
    // nor widen it.
    if (count > 0 && ++m_batches >= size_t(SFTPRequestChannel::initialDirectoryReadsInFlight))
        m_inFlight = std::min(m_inFlight + 1, size_t(SFTPRequestChannel::maximumDirectoryReadsInFlight));
    while (m_pending.size() < m_inFlight)
        request();
}

std::optional<SSHClientError> SFTPDirectoryRead::failure() const
{
    if (m_openFailure)
        return m_openFailure;
    // Example: an error at place 6 is reported when the end is at 8 or there is no end, and
    // ignored when the end is at 4.
    if (m_readFailure && (!m_endPlace || m_readFailure->first < *m_endPlace))
        return m_readFailure->second;
    return std::nullopt;
}
