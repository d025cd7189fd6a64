#include "Korvane/Platform/SSH/SFTPDirectoryRead.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SFTPAnswerCursor.h"
#include "Korvane/Platform/SSH/SFTPPacket.h"
#include "Korvane/Platform/SSH/SSHClientError.h"

#include <QtEndian>
#include <algorithm>
#include <deque>
#include <libssh/sftp.h>
#include <optional>
#include <utility>

using namespace SFTPPacket;

namespace {

// The attributes of a version 3 server: the fields the flags name, in their order.
bool readAttributes(SFTPAnswerCursor &cursor, SFTPRequestChannel::DirectoryEntry &entry)
{
    uint32_t ignored = 0;
    if (!cursor.uint32(entry.flags))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_SIZE) && !cursor.uint64(entry.size))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_UIDGID) && !(cursor.uint32(ignored) && cursor.uint32(ignored)))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && !cursor.uint32(entry.permissions))
        return false;
    if ((entry.flags & SSH_FILEXFER_ATTR_ACMODTIME) && !(cursor.uint32(ignored) && cursor.uint32(entry.modifiedAt)))
        return false;
    if (entry.flags & SSH_FILEXFER_ATTR_EXTENDED) {
        uint32_t count = 0;
        if (!cursor.uint32(count))
            return false;
        QByteArrayView skipped;
        for (uint32_t index = 0; index < count; ++index) {
            if (!cursor.string(skipped) || !cursor.string(skipped))
                return false;
        }
    }
    return true;
}

} // namespace

SFTPDirectoryRead::SFTPDirectoryRead(SFTPRequestChannel &channel, QString path)
    : m_channel(channel)
    , m_path(std::move(path))
{}

void SFTPDirectoryRead::run(const SFTPRequestChannel::Progress &progress,
                            const SFTPRequestChannel::DirectoryEntries &received)
{
    const QString &path = m_path;
    const auto protocolError = [&] {
        m_channel.markBroken();
        return SSHClientError(SSHClientError::Case::protocolError, path,
                              QStringLiteral("readdir \"%1\": an unexpected SFTP answer").arg(path));
    };
    const auto statusError = [&](const QString &operation, uint32_t code, SFTPAnswerCursor &rest) {
        QByteArrayView message;
        rest.string(message);
        return SSHClientError::fromSftpStatus(operation, path, message, code);
    };

    const uint32_t openId = m_channel.nextId();
    QByteArray packet = startPacket(SSH_FXP_OPENDIR, openId);
    appendString(packet, FileNameBytes::encode(path));
    sealPacket(packet);
    m_channel.send(packet);
    const char *body = nullptr;
    uint32_t length = 0;
    uint8_t type = m_channel.receiveView(body, length);
    progress();
    SFTPAnswerCursor opened(body, length);
    uint32_t answerId = 0;
    QByteArrayView handleView;
    if (type == SSH_FXP_STATUS) {
        uint32_t code = 0;
        if (!opened.uint32(answerId) || answerId != openId || !opened.uint32(code))
            throw protocolError();
        throw statusError(QStringLiteral("opendir"), code, opened);
    }
    if (type != SSH_FXP_HANDLE || !opened.uint32(answerId) || answerId != openId || !opened.string(handleView))
        throw protocolError();
    const QByteArray handle = handleView.toByteArray();

    // Each request with its place among this listing's requests: the server takes a handle's requests in the order
    // sent, so the place tells which answers lie before the end it reports, whatever order the answers come in.
    struct Pending {
        uint32_t id;
        size_t place;
    };
    std::deque<Pending> pending;
    size_t sent = 0;
    const auto request = [&] {
        const uint32_t id = m_channel.nextId();
        QByteArray readPacket = startPacket(SSH_FXP_READDIR, id, 64 + handle.size());
        appendString(readPacket, handle);
        sealPacket(readPacket);
        m_channel.send(readPacket);
        pending.push_back(Pending{id, sent++});
    };
    // The answers still due would be taken for answers to later requests.
    struct OutOfStep {
        SFTPRequestChannel &channel;
        const std::deque<Pending> &pending;
        ~OutOfStep()
        {
            if (!pending.empty())
                channel.markBroken();
        }
    } outOfStep{m_channel, pending};

    size_t inFlight = SFTPRequestChannel::initialDirectoryReadsInFlight;
    size_t batches = 0;
    for (size_t count = 0; count < inFlight; ++count)
        request();
    // The first request answered with the end, and the first answered with an error. Requests sent past the end get
    // an end or an error of their own; an error counts only when its request came before the end.
    std::optional<size_t> endPlace;
    std::optional<std::pair<size_t, SSHClientError>> failure;
    while (!pending.empty()) {
        type = m_channel.receiveView(body, length);
        SFTPAnswerCursor answer(body, length);
        if (!answer.uint32(answerId))
            throw protocolError();
        const auto found = std::find_if(pending.begin(), pending.end(),
                                        [answerId](const Pending &waiting) { return waiting.id == answerId; });
        if (found == pending.end())
            throw protocolError();
        const size_t place = found->place;
        pending.erase(found);
        progress();
        if (type == SSH_FXP_STATUS) {
            uint32_t code = 0;
            if (!answer.uint32(code))
                throw protocolError();
            if (code == SSH_FX_EOF) {
                endPlace = std::min(endPlace.value_or(place), place);
            } else if (!failure || place < failure->first) {
                failure.emplace(place, statusError(QStringLiteral("readdir"), code, answer));
            }
            continue;
        }
        uint32_t count = 0;
        if (type != SSH_FXP_NAME || !answer.uint32(count))
            throw protocolError();
        // Every batch is part of the listing, also one that comes after the end was reported.
        for (uint32_t index = 0; index < count; ++index) {
            SFTPRequestChannel::DirectoryEntry entry;
            if (!answer.string(entry.name) || !answer.string(entry.longName) || !readAttributes(answer, entry))
                throw protocolError();
            received(entry);
        }
        if (endPlace || failure)
            continue;
        if (++batches >= size_t(SFTPRequestChannel::initialDirectoryReadsInFlight))
            inFlight = std::min(inFlight + 1, size_t(SFTPRequestChannel::maximumDirectoryReadsInFlight));
        while (pending.size() < inFlight)
            request();
    }
    m_channel.closeLater(handle, path);
    if (failure && (!endPlace || failure->first < *endPlace))
        throw failure->second;
}
