// The SFTP request channel reading a server's answers: the input is everything the server sends on the channel.
// libssh's channel calls are replaced by a channel in memory (SFTPChannelInMemory), so the channel's own code runs
// unchanged: version agreement, open, pipelined writes and their close, a pipelined read to the end, close, rename,
// an open the server refuses, a listing, and a look and removals sent together. Each call either works or throws
// SSHClientError; after a failure that leaves the channel broken the run stops, as the engine drops it.
#include "FuzzSupport.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "SFTPChannelInMemory.h"

#include <cstddef>
#include <cstdint>
#include <libssh/sftp.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceLog();
    SFTPChannelInMemory::serve(data, size);
    SFTPRequestChannel channel(SFTPChannelInMemory::session(), QStringLiteral("fuzz"));
    const SFTPRequestChannel::Progress progress = [] {};
    const QString path = QStringLiteral("/srv/upload/file.bin");
    // Each step runs unless the channel broke in an earlier one.
    const auto step = [&](const auto &action) {
        if (channel.broken())
            return;
        try {
            action();
        } catch (const SSHClientError &) {
        }
    };
    step([&] { channel.start(); });
    step([&] {
        const QByteArray handle = channel.open(path, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC, progress);
        static const std::vector<char> content(200 * 1024, 'k');
        uint64_t completedUpTo = 0;
        const auto completed = [&](uint64_t end) {
            FuzzSupport::require(end >= completedUpTo && end <= content.size(), "writes complete in order");
            completedUpTo = end;
        };
        channel.write(handle, 0, content.data(), content.size(), path, progress, completed);
        (void)channel.closeAfterWrites(handle, path, progress, completed);
    });
    step([&] {
        const QByteArray handle = channel.open(path, SSH_FXF_READ, progress);
        constexpr uint64_t sizeHint = 300;
        uint64_t total = 0;
        channel.read(handle, path, sizeHint, progress, [&](uint64_t offset, const char *bytes, size_t length) {
            FuzzSupport::require(length > 0 && bytes != nullptr, "data with each answer");
            FuzzSupport::require(offset + length >= offset, "no offset past 64 bits");
            // Every byte handed on is read, so the sanitizers see an answer that reaches past its packet.
            total += length;
            volatile char sink = 0;
            for (size_t i = 0; i < length; ++i)
                sink = char(sink ^ bytes[i]);
        });
        channel.close(handle, path, progress);
    });
    step([&] { channel.rename(path, QStringLiteral("/srv/upload/existing.bin"), progress); });
    step([&] { (void)channel.open(QStringLiteral("/srv/upload/missing.bin"), SSH_FXF_READ, progress); });
    step([&] {
        channel.readDirectory(QStringLiteral("/srv/upload"), progress,
                              [](const SFTPRequestChannel::DirectoryEntry &entry) {
                                  volatile char sink = 0;
                                  for (const char byte : entry.name)
                                      sink = char(sink ^ byte);
                                  for (const char byte : entry.longName)
                                      sink = char(sink ^ byte);
                              });
    });
    // Requests out together, their answers taken in whatever order they come, as the removal of a tree takes them.
    step([&] {
        const QString folder = QStringLiteral("/srv/upload");
        const uint32_t look = channel.queueLinkStatus(folder);
        const uint32_t removal = channel.queueRemove(path);
        const uint32_t folderRemoval = channel.queueRemoveDirectory(folder);
        for (int answered = 0; answered < 3 && !channel.broken(); ++answered) {
            const SFTPRequestChannel::Answer answer = channel.takeAnswer(progress);
            if (answer.id == look) {
                (void)channel.attributesOf(answer, QStringLiteral("lstat"), folder);
            } else if (answer.id == removal || answer.id == folderRemoval) {
                try {
                    channel.expectOk(answer, QStringLiteral("remove"), path);
                } catch (const SSHClientError &error) {
                    if (error.errorCase() != SSHClientError::Case::sftpStatus)
                        throw;
                }
            } else {
                channel.markBroken();
            }
        }
    });
    return 0;
}
