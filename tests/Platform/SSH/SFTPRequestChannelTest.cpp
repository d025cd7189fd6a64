// The request channel against answers given as bytes, through the same in-memory channel the fuzz program uses.
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "fuzz/SFTPChannelInMemory.h"

#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <libssh/sftp.h>

namespace {

QByteArray uint32Bytes(uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray stringBytes(const QByteArray &text)
{
    return uint32Bytes(uint32_t(text.size())) + text;
}

QByteArray packet(uint8_t type, const QByteArray &body)
{
    return uint32Bytes(uint32_t(body.size() + 1)) + char(type) + body;
}

const QByteArray version = packet(SSH_FXP_VERSION, uint32Bytes(3));

QByteArray status(uint32_t id, uint32_t code, const QByteArray &message)
{
    return packet(SSH_FXP_STATUS, uint32Bytes(id) + uint32Bytes(code) + stringBytes(message) + stringBytes("en"));
}

const QString path = QStringLiteral("/srv/data/report.pdf");

struct RefusalCase {
    const char *name;
    QByteArray answers; // after the version
    std::function<void(SFTPRequestChannel &)> request;
    int code;
    QString detail;
};

// Every status the server refuses a request with reaches the error with its text: the request's id, the code and
// the message are read from the answer as it stands in the channel's input.
TEST(SFTPRequestChannel, RefusalsCarryTheServersStatusAndMessage)
{
    const SFTPRequestChannel::Progress progress = [] {};
    const auto readAll = [&](SFTPRequestChannel &channel) {
        const QByteArray handle = channel.open(path, SSH_FXF_READ, progress);
        channel.read(handle, path, 300, progress, [](uint64_t, const char *, size_t) {});
    };
    const RefusalCase cases[] = {
        // A download whose READ the server answers with an error, as when the file's permissions change.
        {"read refused",
         packet(SSH_FXP_HANDLE, uint32Bytes(1) + stringBytes("h1")) +
             status(2, SSH_FX_PERMISSION_DENIED, "Permission denied"),
         readAll, SSH_FX_PERMISSION_DENIED, QStringLiteral("read \"%1\": SFTP server: Permission denied").arg(path)},
        {"read refused without a message",
         packet(SSH_FXP_HANDLE, uint32Bytes(1) + stringBytes("h1")) +
             packet(SSH_FXP_STATUS, uint32Bytes(2) + uint32Bytes(SSH_FX_FAILURE)),
         readAll, SSH_FX_FAILURE, QStringLiteral("read \"%1\": SFTP server: ").arg(path)},
        {"open refused", status(1, SSH_FX_NO_SUCH_FILE, "No such file"),
         [&](SFTPRequestChannel &channel) { channel.open(path, SSH_FXF_READ, progress); }, SSH_FX_NO_SUCH_FILE,
         QStringLiteral("open \"%1\": SFTP server: No such file").arg(path)},
        {"rename refused", status(1, SSH_FX_FAILURE, "File exists"),
         [&](SFTPRequestChannel &channel) { channel.rename(path, QStringLiteral("/srv/data/old.pdf"), progress); },
         SSH_FX_FAILURE, QStringLiteral("rename \"%1\": SFTP server: File exists").arg(path)},
    };
    for (const RefusalCase &c : cases) {
        const QByteArray answers = version + c.answers;
        SFTPChannelInMemory::serve(reinterpret_cast<const uint8_t *>(answers.constData()), size_t(answers.size()));
        SFTPRequestChannel channel(SFTPChannelInMemory::session(), QStringLiteral("sftp.example.org"));
        channel.start();
        try {
            c.request(channel);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SSHClientError &error) {
            EXPECT_EQ(error.errorCase(), SSHClientError::Case::sftpStatus) << c.name;
            EXPECT_EQ(error.sftpStatusCode(), c.code) << c.name;
            EXPECT_EQ(error.detail(), c.detail) << c.name;
        }
    }
}

} // namespace
