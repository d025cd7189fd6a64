// The read-ahead in front of libssh's socket reads, driven the way libssh 0.10 drives its socket: a poll() asking
// for reading and writing, then a recv() of at most 4 KiB, over and over.
#include "Korvane/Platform/SSH/SSHSocketReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t libsshReadSize = 4096;

struct SocketPair {
    int session = -1;
    int server = -1;

    SocketPair()
    {
        int descriptors[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors), 0);
        session = descriptors[0];
        server = descriptors[1];
    }
    ~SocketPair()
    {
        closeServer();
        ::close(session);
    }
    void closeServer()
    {
        if (server >= 0)
            ::close(server);
        server = -1;
    }
};

std::vector<char> pattern(std::size_t size)
{
    std::vector<char> bytes(size);
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = char((index * 7 + index / 4093) & 0xff);
    return bytes;
}

void writeAll(int descriptor, const std::vector<char> &bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        ASSERT_GT(count, 0);
        written += std::size_t(count);
    }
}

// libssh's loop: poll for reading and writing until readable, then read at most 4 KiB.
ssize_t libsshRound(int descriptor, char *destination)
{
    for (;;) {
        pollfd entry{descriptor, short(POLLIN | POLLOUT), 0};
        if (::poll(&entry, 1, -1) <= 0)
            return -2;
        if ((entry.revents & (POLLIN | POLLHUP)) != 0)
            return ::recv(descriptor, destination, libsshReadSize, 0);
    }
}

} // namespace

// A stream of several read-aheads' worth arrives byte for byte, in far fewer reads of the socket than libssh makes,
// and the stream's end reaches libssh once everything before it was taken.
TEST(SSHSocketReadAhead, LibsshsSmallReadsAreServedFromFewSocketReads)
{
    SocketPair pair;
    const std::vector<char> sent = pattern(5 * SSHSocketReadAhead::capacity + 1234);
    std::thread server([&] {
        writeAll(pair.server, sent);
        pair.closeServer();
    });
    SSHSocketReadAhead readAhead(pair.session);
    std::vector<char> received;
    char chunk[libsshReadSize];
    std::size_t libsshReads = 0;
    ssize_t count = 0;
    {
        const SSHSocketReadAhead::Scope scope(readAhead);
        while ((count = libsshRound(pair.session, chunk)) > 0) {
            received.insert(received.end(), chunk, chunk + count);
            ++libsshReads;
        }
    }
    server.join();
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(readAhead.buffered(), 0u);
    EXPECT_GE(libsshReads, sent.size() / libsshReadSize);
    // A socket pair hands over less than the whole read-ahead at times; still a small share of libssh's reads.
    EXPECT_GE(readAhead.socketReads(), 1u);
    EXPECT_LE(readAhead.socketReads(), libsshReads / 4);
}

// While bytes wait, poll() reports the descriptor readable at once and only readable (libssh's output waits until
// the read-ahead is used up); without waiting bytes, and outside a scope, poll() and recv() are the system's.
TEST(SSHSocketReadAhead, PollReportsWaitingBytesAndOtherwiseAsksTheSystem)
{
    SocketPair pair;
    SocketPair other;
    SSHSocketReadAhead readAhead(pair.session);
    ::fcntl(pair.session, F_SETFL, ::fcntl(pair.session, F_GETFL) | O_NONBLOCK);
    writeAll(pair.server, pattern(3 * libsshReadSize));
    char chunk[libsshReadSize];
    {
        const SSHSocketReadAhead::Scope scope(readAhead);
        ASSERT_EQ(::recv(pair.session, chunk, libsshReadSize, 0), ssize_t(libsshReadSize));
        EXPECT_EQ(readAhead.buffered(), 2 * libsshReadSize);
        EXPECT_EQ(readAhead.socketReads(), 1u);

        // The socket itself has nothing more to read, yet the waiting bytes are reported without blocking.
        pollfd alone{pair.session, short(POLLIN | POLLOUT), 0};
        EXPECT_EQ(::poll(&alone, 1, -1), 1);
        EXPECT_EQ(alone.revents, POLLIN);

        // Other descriptors in the same call are asked about without waiting.
        pollfd both[2] = {{other.session, POLLIN, 0}, {pair.session, POLLIN, 0}};
        EXPECT_EQ(::poll(both, 2, -1), 1);
        EXPECT_EQ(both[0].revents, 0);
        EXPECT_EQ(both[1].revents, POLLIN);
        writeAll(other.server, pattern(10));
        EXPECT_EQ(::poll(both, 2, -1), 2);
        EXPECT_EQ(both[0].revents, POLLIN);

        // Another descriptor is read by the system, even inside the scope.
        EXPECT_EQ(::recv(other.session, chunk, sizeof(chunk), 0), 10);

        // Another thread reads the session's socket itself: nothing there, the waiting bytes stay.
        std::thread([&] {
            char elsewhere[16];
            EXPECT_EQ(::recv(pair.session, elsewhere, sizeof(elsewhere), MSG_DONTWAIT), -1);
            EXPECT_EQ(errno, EAGAIN);
        }).join();

        ASSERT_EQ(::recv(pair.session, chunk, libsshReadSize, 0), ssize_t(libsshReadSize));
        ASSERT_EQ(::recv(pair.session, chunk, libsshReadSize, 0), ssize_t(libsshReadSize));
        EXPECT_EQ(readAhead.buffered(), 0u);

        // Used up: poll() asks the system again (nothing to read, writable), recv() reports the system's EAGAIN.
        pollfd drained{pair.session, short(POLLIN | POLLOUT), 0};
        EXPECT_EQ(::poll(&drained, 1, 0), 1);
        EXPECT_EQ(drained.revents, POLLOUT);
        errno = 0;
        EXPECT_EQ(::recv(pair.session, chunk, libsshReadSize, 0), -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(readAhead.socketReads(), 2u);
    }
    // Outside the scope the session's socket is the system's too.
    writeAll(pair.server, pattern(100));
    EXPECT_EQ(::recv(pair.session, chunk, sizeof(chunk), 0), 100);
    EXPECT_EQ(readAhead.socketReads(), 2u);
}

// Inside a scope for writing, libssh's flush after a channel write (a poll that does not wait) finds nothing ready,
// without the system, even with bytes waiting and room in the socket: the packet stays queued for the driver's next
// turn. The purpose ends with its scope.
TEST(SSHSocketReadAhead, WritingLeavesOutputQueuedForTheNextTurn)
{
    SocketPair pair;
    SSHSocketReadAhead readAhead(pair.session);
    writeAll(pair.server, pattern(2 * libsshReadSize));
    char chunk[libsshReadSize];
    const SSHSocketReadAhead::Scope reading(readAhead);
    ASSERT_EQ(::recv(pair.session, chunk, libsshReadSize, 0), ssize_t(libsshReadSize));
    {
        const SSHSocketReadAhead::Scope writing(readAhead, SSHSocketReadAhead::Purpose::write);
        pollfd entry{pair.session, short(POLLIN | POLLOUT), 0};
        EXPECT_EQ(::poll(&entry, 1, 0), 0);
        EXPECT_EQ(entry.revents, 0);
    }
    pollfd entry{pair.session, short(POLLIN | POLLOUT), 0};
    EXPECT_EQ(::poll(&entry, 1, -1), 1);
    EXPECT_EQ(entry.revents, POLLIN);
    EXPECT_EQ(readAhead.socketReads(), 1u);
}

// What libssh 0.10 never asks keeps the system's meaning for any caller inside a scope, with bytes read ahead.
TEST(SSHSocketReadAhead, CallsLibsshDoesNotMakeKeepTheirMeaning)
{
    struct Case {
        const char *name;
        std::function<void(SocketPair &, SSHSocketReadAhead &)> run;
    };
    const std::vector<char> sent = pattern(3 * libsshReadSize);
    const Case cases[] = {
        {"a peek, then reads, gets every byte once",
         [&](SocketPair &pair, SSHSocketReadAhead &readAhead) {
             char chunk[libsshReadSize];
             const SSHSocketReadAhead::Scope scope(readAhead);
             ASSERT_EQ(::recv(pair.session, chunk, 100, MSG_PEEK), 100);
             EXPECT_TRUE(std::equal(chunk, chunk + 100, sent.begin()));
             std::vector<char> received;
             ssize_t count = 0;
             while ((count = ::recv(pair.session, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0)
                 received.insert(received.end(), chunk, chunk + count);
             EXPECT_TRUE(received == sent) << received.size() << " bytes read";
         }},
        {"a read that waits for all gets what is there, without waiting for a read-ahead's worth",
         [&](SocketPair &pair, SSHSocketReadAhead &readAhead) {
             // Keeps a read that would wait for more from blocking the test for good.
             const timeval guard{2, 0};
             ::setsockopt(pair.session, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
             char chunk[4];
             const SSHSocketReadAhead::Scope scope(readAhead);
             EXPECT_EQ(::recv(pair.session, chunk, sizeof(chunk), MSG_WAITALL), 4);
             EXPECT_TRUE(std::equal(chunk, chunk + 4, sent.begin()));
             // Asked of the system for the caller's 4 bytes: a read-ahead's worth would wait until it came.
             EXPECT_EQ(readAhead.socketReads(), 0u);
             EXPECT_EQ(readAhead.buffered(), 0u);
         }},
        {"a socket that gets the descriptor's number after the session let it go reads its own bytes",
         [&](SocketPair &pair, SSHSocketReadAhead &readAhead) {
             char chunk[libsshReadSize];
             const SSHSocketReadAhead::Scope scope(readAhead);
             ASSERT_EQ(::recv(pair.session, chunk, 100, 0), 100);
             ASSERT_GT(readAhead.buffered(), 0u);
             // What the session does as it ends, before its socket is closed.
             readAhead.detach();
             SocketPair next;
             ASSERT_EQ(::dup2(next.session, pair.session), pair.session);
             writeAll(next.server, pattern(7));
             pollfd entry{pair.session, POLLIN, 0};
             EXPECT_EQ(::poll(&entry, 1, 1000), 1);
             EXPECT_EQ(::recv(pair.session, chunk, sizeof(chunk), 0), 7);
         }},
        {"a poll that waits in a scope for writing asks the system",
         [&](SocketPair &pair, SSHSocketReadAhead &readAhead) {
             const SSHSocketReadAhead::Scope writing(readAhead, SSHSocketReadAhead::Purpose::write);
             pollfd entry{pair.session, POLLOUT, 0};
             EXPECT_EQ(::poll(&entry, 1, -1), 1);
             EXPECT_EQ(entry.revents, POLLOUT);
         }},
    };
    for (const Case &call : cases) {
        SCOPED_TRACE(call.name);
        SocketPair pair;
        SSHSocketReadAhead readAhead(pair.session);
        writeAll(pair.server, sent);
        call.run(pair, readAhead);
    }
}
