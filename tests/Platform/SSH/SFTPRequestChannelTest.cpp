// The request channel against answers given as bytes, through the same in-memory channel the fuzz program uses.
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include "Korvane/Platform/SSH/SFTPDirectoryRead.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "fuzz/SFTPChannelInMemory.h"

#include <QStringList>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>
#include <libssh/sftp.h>
#include <optional>
#include <stdexcept>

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

QByteArray handle(uint32_t id)
{
    return packet(SSH_FXP_HANDLE, uint32Bytes(id) + stringBytes("d1"));
}

// A batch of entries without attributes, each with a long name of its own.
QByteArray names(uint32_t id, const QList<QByteArray> &entries)
{
    QByteArray body = uint32Bytes(id) + uint32Bytes(uint32_t(entries.size()));
    for (const QByteArray &name : entries)
        body += stringBytes(name) + stringBytes("-rw-r--r-- 1 u u 0 Jan  1  2024 " + name) + uint32Bytes(0);
    return packet(SSH_FXP_NAME, body);
}

QByteArray endOfListing(uint32_t id)
{
    return status(id, SSH_FX_EOF, "End of file");
}

// Serves the version, the answers of a listing, the answer to its close (request `close`) and to one request after it.
// The server reads what it returns, which the caller keeps while the channel lives.
[[nodiscard]] QByteArray serveAListingAndOneRequest(const QByteArray &listing, uint32_t close)
{
    const QByteArray answers =
        version + listing + status(close, SSH_FX_OK, "Success") + status(close + 1, SSH_FX_OK, "Success");
    SFTPChannelInMemory::serve(reinterpret_cast<const uint8_t *>(answers.constData()), size_t(answers.size()));
    return answers;
}

struct OrderCase {
    const char *name;
    // After the version. The listing's open is request 1, its first reads are 2 to 5; a server takes a handle's
    // requests in the order sent, whatever order it answers them in.
    QByteArray answers;
    QStringList entries;
    // The error the listing ends with, when it fails.
    std::optional<SSHClientError::Case> failure;
};

namespace {

struct Listed {
    // Sorted.
    QStringList entries;
    std::optional<SSHClientError> failure;
};

// A listing of "/srv/data" on `channel`.
Listed listDataFolder(SFTPRequestChannel &channel)
{
    Listed listed;
    try {
        channel.readDirectory(
            QStringLiteral("/srv/data"), [] {},
            [&listed](const SFTPRequestChannel::DirectoryEntry &entry) {
                listed.entries << QString::fromUtf8(entry.name.data(), entry.name.size());
            });
    } catch (const SSHClientError &error) {
        listed.failure = error;
    }
    listed.entries.sort();
    return listed;
}

} // namespace

// A server may answer the requests still out in any order: a listing takes every batch, also one that comes after
// the end, and fails only for an error of a request before the end.
TEST(SFTPRequestChannel, AListingIsWholeWhateverOrderTheAnswersComeIn)
{
    const OrderCase cases[] = {
        {"in order, the listing growing its requests",
         handle(1) + names(2, {"a"}) + names(3, {"b"}) + endOfListing(4) + endOfListing(5) + endOfListing(6) +
             endOfListing(7),
         {"a", "b"}},
        {"the end before the first batch",
         handle(1) + endOfListing(3) + names(2, {"a", "b"}) + endOfListing(4) + endOfListing(5),
         {"a", "b"}},
        {"every answer in reverse",
         handle(1) + endOfListing(5) + endOfListing(4) + names(3, {"c"}) + names(2, {"a", "b"}),
         {"a", "b", "c"}},
        {"an error past the end counts for nothing",
         handle(1) + status(5, SSH_FX_FAILURE, "Failure") + names(2, {"a"}) + endOfListing(3) + endOfListing(4),
         {"a"}},
        {"an error before the end fails the listing, though it comes last",
         handle(1) + endOfListing(4) + endOfListing(5) + names(2, {"a"}) + status(3, SSH_FX_FAILURE, "Failure"),
         {"a"},
         SSHClientError::Case::sftpStatus},
        {"an error and no end",
         handle(1) + status(4, SSH_FX_FAILURE, "Failure") + names(2, {"a"}) + names(3, {"b"}) +
             status(5, SSH_FX_FAILURE, "Failure"),
         {"a", "b"},
         SSHClientError::Case::sftpStatus},
        {"an answer to no request", handle(1) + names(9, {"a"}), {}, SSHClientError::Case::protocolError},
    };
    for (const OrderCase &c : cases) {
        const QByteArray answers = version + c.answers;
        SFTPChannelInMemory::serve(reinterpret_cast<const uint8_t *>(answers.constData()), size_t(answers.size()));
        SFTPRequestChannel channel(SFTPChannelInMemory::session(), QStringLiteral("sftp.example.org"));
        channel.start();
        const Listed listed = listDataFolder(channel);
        EXPECT_EQ(listed.entries, c.entries) << c.name;
        EXPECT_EQ(listed.failure ? std::optional(listed.failure->errorCase()) : std::nullopt, c.failure) << c.name;
        EXPECT_EQ(channel.broken(), c.failure == SSHClientError::Case::protocolError) << c.name;
    }
}

// A server that answers reads with batches without entries, and never with the end, would keep a listing going for
// ever, each answer counting as progress. A few such batches in a row, with no batch of entries between them, fail
// the listing with an error of its own, not one of the connection; the answers still due are taken, so the next
// request on the channel works.
TEST(SFTPRequestChannel, EmptyBatchesInARowEndAListingAndTheChannelStaysInStep)
{
    static_assert(SFTPDirectoryRead::emptyBatchesInARow == 3);
    const struct {
        const char *name;
        // After the version; the open is request 1, the first reads are 2 to 5.
        QByteArray answers;
        QStringList entries;
        bool fails;
        // The id of the listing's close; the request after the listing follows it.
        uint32_t close;
    } cases[] = {
        {"every read answered with an empty batch",
         handle(1) + names(2, {}) + names(3, {}) + names(4, {}) + names(5, {}) + names(6, {}) + names(7, {}),
         {},
         true,
         8},
        // Five batches of entries let the listing have six reads out. The first two empty batches are each followed
        // by another read; after the third five are still due, answered in reverse, one of them with entries.
        {"the listing with more reads out, the rest answered in reverse",
         handle(1) + names(2, {"a"}) + names(3, {"b"}) + names(4, {"c"}) + names(5, {"d"}) + names(6, {"e"}) +
             names(7, {}) + names(8, {}) + names(9, {}) + endOfListing(14) + endOfListing(13) + names(12, {}) +
             names(11, {"f"}) + names(10, {}),
         {"a", "b", "c", "d", "e", "f"},
         true,
         15},
        {"a batch of entries between empty ones starts the count anew",
         handle(1) + names(2, {}) + names(3, {}) + names(4, {"a"}) + names(5, {}) + names(6, {}) + endOfListing(7) +
             endOfListing(8) + endOfListing(9) + endOfListing(10),
         {"a"},
         false,
         11},
        {"empty batches past the end count for nothing",
         handle(1) + names(2, {"a"}) + endOfListing(3) + names(4, {}) + names(5, {}) + names(6, {}),
         {"a"},
         false,
         7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answers = serveAListingAndOneRequest(c.answers, c.close);
        SFTPRequestChannel channel(SFTPChannelInMemory::session(), QStringLiteral("sftp.example.org"));
        channel.start();
        const auto [entries, failure] = listDataFolder(channel);
        EXPECT_EQ(entries, c.entries);
        ASSERT_EQ(failure.has_value(), c.fails) << (failure ? failure->debugDescription().toStdString() : "");
        if (failure) {
            EXPECT_EQ(failure->errorCase(), SSHClientError::Case::listingWithoutEnd);
            EXPECT_EQ(failure->errorDescription(),
                      QStringLiteral("Der Server hat die Auflistung des Remote-Ordners nicht beendet: /srv/data"));
            EXPECT_EQ(failure->debugDescription(),
                      QStringLiteral("listingWithoutEnd(directory listing without end: readdir \"/srv/data\": 3 "
                                     "batches without entries in a row, and no end)"));
        }
        EXPECT_FALSE(channel.broken());
        EXPECT_NO_THROW(channel.rename(path, QStringLiteral("/srv/data/old.pdf"), [] {}));
        EXPECT_FALSE(channel.broken());
    }
}

// A caller that will not take a listing's entries (one past its bounds) throws from the entry it gets: the listing asks
// for nothing more and hands over no further entry, takes every answer still due and closes the folder, and then
// the caller's error is thrown, before a failure of the server's. The channel stays in step.
TEST(SFTPRequestChannel, AListingItsCallerRefusesEndsWithTheChannelInStep)
{
    const struct {
        const char *name;
        // After the version; the open is request 1, the first reads are 2 to 5.
        QByteArray answers;
        // The entry that is refused, counted from 1.
        int refused;
        // The id of the listing's close; the request after the listing follows it.
        uint32_t close;
    } cases[] = {
        {"the first entry, the other reads answered with entries and the end",
         handle(1) + names(2, {"a", "b"}) + names(3, {"c"}) + endOfListing(4) + endOfListing(5), 1, 6},
        // The first batch asks for one more read, 6.
        {"in a later batch, the answers still due in reverse",
         handle(1) + names(2, {"a"}) + endOfListing(6) + endOfListing(5) + endOfListing(4) + names(3, {"b", "c"}), 2,
         7},
        {"before a failure of the server",
         handle(1) + names(2, {"a"}) + status(3, SSH_FX_FAILURE, "Failure") + endOfListing(4) + endOfListing(5), 1, 6},
        // Four batches of entries let the listing have five reads out: 6 to 10. The fifth batch is refused with four
        // still due, one of them with entries.
        {"with more reads out",
         handle(1) + names(2, {"a"}) + names(3, {"b"}) + names(4, {"c"}) + names(5, {"d"}) + names(6, {"e"}) +
             names(7, {"f"}) + endOfListing(8) + endOfListing(9) + endOfListing(10),
         5, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answers = serveAListingAndOneRequest(c.answers, c.close);
        SFTPRequestChannel channel(SFTPChannelInMemory::session(), QStringLiteral("sftp.example.org"));
        channel.start();
        int handed = 0;
        try {
            channel.readDirectory(
                QStringLiteral("/srv/data"), [] {},
                [&handed, &c](const SFTPRequestChannel::DirectoryEntry &) {
                    if (++handed == c.refused)
                        throw std::length_error("too many entries");
                });
            ADD_FAILURE() << "no error";
        } catch (const std::length_error &error) {
            EXPECT_STREQ(error.what(), "too many entries");
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_EQ(handed, c.refused);
        EXPECT_FALSE(channel.broken());
        EXPECT_NO_THROW(channel.rename(path, QStringLiteral("/srv/data/old.pdf"), [] {}));
        EXPECT_FALSE(channel.broken());
    }
}

// The refusal of an open belongs to the open only when it carries its id: any other answer leaves the channel out of
// step, and it is not used any more.
TEST(SFTPRequestChannel, AnOpenTakesOnlyItsOwnRefusal)
{
    const struct {
        const char *name;
        QByteArray answer;
    } cases[] = {
        {"another request's refusal", status(7, SSH_FX_NO_SUCH_FILE, "No such file")},
        {"a refusal without its code", packet(SSH_FXP_STATUS, uint32Bytes(1))},
        {"an OK in place of a handle", status(1, SSH_FX_OK, "Success")},
    };
    for (const auto &c : cases) {
        const QByteArray answers = version + c.answer;
        SFTPChannelInMemory::serve(reinterpret_cast<const uint8_t *>(answers.constData()), size_t(answers.size()));
        SFTPRequestChannel channel(SFTPChannelInMemory::session(), QStringLiteral("sftp.example.org"));
        channel.start();
        try {
            channel.open(path, SSH_FXF_READ, [] {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SSHClientError &error) {
            EXPECT_EQ(error.errorCase(), SSHClientError::Case::protocolError) << c.name;
        }
        EXPECT_TRUE(channel.broken()) << c.name;
    }
}

} // namespace
