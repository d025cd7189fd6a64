// The read-ahead in front of libssh's socket reads, driven the way libssh 0.10 drives its socket: a poll() asking
// for reading and writing, then a recv() of at most 4 KiB, over and over.
#include "Korvane/Platform/SSH/SSHSocketReadAhead.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t libsshReadSize = 4096;

// A Unix stream socket pair, or a TCP connection over the loopback (a session's socket is one; a peek that waits for
// all means more there).
struct SocketPair {
    int session = -1;
    int server = -1;

    explicit SocketPair(int domain = AF_UNIX)
    {
        if (domain == AF_UNIX) {
            int descriptors[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, descriptors), 0);
            session = descriptors[0];
            server = descriptors[1];
            return;
        }
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
        session = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(session, reinterpret_cast<sockaddr *>(&address), size), 0);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(server, 0);
        ::close(listener);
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

// Keeps a read that would wait for more from blocking the test for good.
void guardReads(int descriptor)
{
    const timeval guard{2, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof(guard));
}

// Waits until the socket itself holds at least `count` bytes (the loopback hands them over a moment after a write).
void waitQueued(int descriptor, std::size_t count)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        int queued = 0;
        if (::ioctl(descriptor, FIONREAD, &queued) == 0 && std::size_t(queued) >= count)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << count << " bytes never arrived";
}

// Inside a scope, with `sentSize` bytes of pattern() sent by the server and nothing read yet: reads until `here`
// bytes wait in the read-ahead and then has the server send `behind` more bytes of the stream, which wait in the
// socket. Returns the rest of the stream as a reader gets it from then on.
std::vector<char> waitingHereAndBehind(SocketPair &pair, SSHSocketReadAhead &readAhead, std::size_t sentSize,
                                       std::size_t here, std::size_t behind)
{
    const std::vector<char> stream = pattern(sentSize + behind);
    waitQueued(pair.session, sentSize);
    char chunk[libsshReadSize];
    std::size_t consumed = 0;
    while (consumed + here < sentSize) {
        const ssize_t count = ::recv(pair.session, chunk, std::min(sizeof(chunk), sentSize - here - consumed), 0);
        if (count <= 0) {
            ADD_FAILURE() << "the stream ended after " << consumed << " bytes";
            return {};
        }
        consumed += std::size_t(count);
    }
    EXPECT_EQ(readAhead.buffered(), here);
    writeAll(pair.server, std::vector<char>(stream.begin() + std::ptrdiff_t(sentSize), stream.end()));
    waitQueued(pair.session, behind);
    return std::vector<char>(stream.begin() + std::ptrdiff_t(consumed), stream.end());
}

// What one recv() gave: its result, its error, and the caller's buffer after it.
struct Answer {
    ssize_t count;
    int error;
    std::vector<char> bytes;
};

Answer answer(int descriptor, std::size_t length, int flags)
{
    std::vector<char> bytes(length, '\x5a');
    errno = 0;
    const ssize_t count = ::recv(descriptor, bytes.data(), length, flags);
    return {count, count < 0 ? errno : 0, std::move(bytes)};
}

void expectSameAnswer(const Answer &got, const Answer &expected)
{
    EXPECT_EQ(got.count, expected.count);
    EXPECT_EQ(got.error, expected.error);
    EXPECT_TRUE(got.bytes == expected.bytes);
}

// Everything a reader can take now, without waiting.
std::vector<char> readAvailable(int descriptor)
{
    std::vector<char> received;
    char chunk[libsshReadSize];
    ssize_t count = 0;
    while ((count = ::recv(descriptor, chunk, sizeof(chunk), MSG_DONTWAIT)) > 0)
        received.insert(received.end(), chunk, chunk + count);
    return received;
}

// Makes `call`; should it still wait after half a second, the server sends `late` bytes, so that a call that waits
// where it must not returns with a telling answer instead of only later.
ssize_t unlessItWaits(const std::function<ssize_t()> &call, int server, std::size_t late)
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (!returned.wait_for(lock, std::chrono::milliseconds(500), [&] { return done; }))
            writeAll(server, pattern(late));
    });
    const ssize_t result = call();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    watch.join();
    return result;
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
        {"a peek gives the bytes waiting here, then the socket's, as the socket alone would, and takes neither",
         [&](SocketPair &pair, SSHSocketReadAhead &readAhead) {
             guardReads(pair.session);
             const SSHSocketReadAhead::Scope scope(readAhead);
             const std::vector<char> rest = waitingHereAndBehind(pair, readAhead, sent.size(), 8, 100);
             SocketPair alone;
             guardReads(alone.session);
             writeAll(alone.server, rest);
             const std::pair<std::size_t, int> calls[] = {
                 {18, MSG_PEEK},  {18, MSG_PEEK | MSG_WAITALL},  {4, MSG_PEEK | MSG_WAITALL},
                 {200, MSG_PEEK}, {200, MSG_PEEK | MSG_WAITALL}, {200, MSG_PEEK | MSG_DONTWAIT},
             };
             for (const auto &[length, flags] : calls) {
                 SCOPED_TRACE(testing::Message() << length << " bytes, flags " << flags);
                 expectSameAnswer(answer(pair.session, length, flags), answer(alone.session, length, flags));
             }
             EXPECT_EQ(readAhead.buffered(), 8u);
             EXPECT_TRUE(readAvailable(pair.session) == rest);

             // Bytes here, none in the socket: a Unix socket's peek gives what is queued even when waiting for all.
             writeAll(pair.server, pattern(100));
             waitQueued(pair.session, 100);
             char chunk[100];
             ASSERT_EQ(::recv(pair.session, chunk, 8, 0), 8);
             ASSERT_EQ(readAhead.buffered(), 92u);
             const ssize_t peeked = unlessItWaits(
                 [&] { return ::recv(pair.session, chunk, sizeof(chunk), MSG_PEEK | MSG_WAITALL); }, pair.server, 5);
             EXPECT_EQ(peeked, 92);
         }},
        {"on TCP a peek that waits for all waits for the whole length; one that does not leaves a reset in place",
         [&](SocketPair &, SSHSocketReadAhead &) {
             SocketPair tcp(AF_INET);
             guardReads(tcp.session);
             writeAll(tcp.server, sent);
             SSHSocketReadAhead readAhead(tcp.session);
             const SSHSocketReadAhead::Scope scope(readAhead);
             const std::vector<char> rest = waitingHereAndBehind(tcp, readAhead, sent.size(), 8, 5);
             const std::vector<char> stream = pattern(sent.size() + 10);
             const std::vector<char> last(stream.end() - 5, stream.end());
             // 13 of the 18 bytes are there; TCP's own peek waits for the last 5, which come a moment later.
             std::thread late([&] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 writeAll(tcp.server, last);
             });
             char chunk[64];
             EXPECT_EQ(::recv(tcp.session, chunk, 18, MSG_PEEK | MSG_WAITALL), 18);
             late.join();
             EXPECT_TRUE(std::equal(rest.begin(), rest.end(), chunk));
             EXPECT_TRUE(std::equal(last.begin(), last.end(), chunk + 13));
             EXPECT_EQ(readAhead.buffered(), 8u);
             // Not waiting for all, a peek for more than there is gives what is there at once.
             EXPECT_EQ(::recv(tcp.session, chunk, sizeof(chunk), MSG_PEEK), 18);

             // 5 bytes left here, none in the socket, and the server resets the connection.
             ASSERT_EQ(::recv(tcp.session, chunk, 13, 0), 8);
             ASSERT_EQ(::recv(tcp.session, chunk, 5, 0), 5);
             ASSERT_EQ(readAhead.buffered(), 5u);
             const linger reset{1, 0};
             ::setsockopt(tcp.server, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
             tcp.closeServer();
             {
                 const SSHSocketReadAhead::Outside outside;
                 pollfd entry{tcp.session, POLLIN, 0};
                 ASSERT_EQ(::poll(&entry, 1, 2000), 1);
             }
             // As TCP's: the bytes first, the reset for the read that finds nothing more.
             EXPECT_EQ(::recv(tcp.session, chunk, sizeof(chunk), MSG_PEEK), 5);
             EXPECT_EQ(::recv(tcp.session, chunk, sizeof(chunk), 0), 5);
             errno = 0;
             EXPECT_EQ(::recv(tcp.session, chunk, sizeof(chunk), 0), -1);
             EXPECT_EQ(errno, ECONNRESET);
         }},
        {"on TCP the bytes waiting here come before the end behind them, a reset or a clean close, as TCP's own",
         [&](SocketPair &, SSHSocketReadAhead &) {
             const int flagSets[] = {MSG_WAITALL, MSG_PEEK | MSG_WAITALL, MSG_PEEK, MSG_DONTWAIT, 0};
             for (const bool reset : {true, false}) {
                 for (const int flags : flagSets) {
                     SCOPED_TRACE(testing::Message() << (reset ? "reset" : "clean close") << ", flags " << flags);
                     // 5 bytes, then the end; after one read of a byte, 4 wait in the read-ahead and none in the
                     // session's socket, and 4 in the socket that stands alone.
                     SocketPair tcp(AF_INET);
                     SocketPair alone(AF_INET);
                     SSHSocketReadAhead readAhead(tcp.session);
                     const SSHSocketReadAhead::Scope scope(readAhead);
                     for (SocketPair *pair : {&tcp, &alone}) {
                         guardReads(pair->session);
                         writeAll(pair->server, pattern(5));
                         waitQueued(pair->session, 5);
                         char byte = 0;
                         ASSERT_EQ(::recv(pair->session, &byte, 1, 0), 1);
                         if (reset) {
                             const linger immediately{1, 0};
                             ::setsockopt(pair->server, SOL_SOCKET, SO_LINGER, &immediately, sizeof(immediately));
                         }
                         pair->closeServer();
                         const SSHSocketReadAhead::Outside outside;
                         pollfd entry{pair->session, POLLRDHUP, 0};
                         ASSERT_EQ(::poll(&entry, 1, 2000), 1);
                     }
                     ASSERT_EQ(readAhead.buffered(), 4u);
                     // The call, then reads until the stream has surely ended: each answer is the lone socket's.
                     expectSameAnswer(answer(tcp.session, 64, flags), answer(alone.session, 64, flags));
                     for (int read = 0; read < 3; ++read) {
                         SCOPED_TRACE(testing::Message() << "read " << read << " after it");
                         expectSameAnswer(answer(tcp.session, 64, 0), answer(alone.session, 64, 0));
                     }
                 }
             }
         }},
        {"flags the read-ahead does not model go to the system as they are and take nothing waiting here",
         [&](SocketPair &, SSHSocketReadAhead &) {
             // A flag's meaning differs between kinds of socket: on a Unix stream socket MSG_ERRQUEUE reads the
             // stream.
             for (const int domain : {AF_UNIX, AF_INET}) {
                 SCOPED_TRACE(domain == AF_UNIX ? "Unix socket" : "TCP");
                 SocketPair pair(domain);
                 guardReads(pair.session);
                 writeAll(pair.server, sent);
                 SSHSocketReadAhead readAhead(pair.session);
                 const SSHSocketReadAhead::Scope scope(readAhead);
                 const std::vector<char> rest = waitingHereAndBehind(pair, readAhead, sent.size(), 8, 100);
                 // The same calls to a socket that holds what the session's socket holds, with nothing in front.
                 SocketPair alone(domain);
                 guardReads(alone.session);
                 writeAll(alone.server, std::vector<char>(rest.begin() + 8, rest.end()));
                 waitQueued(alone.session, 100);
                 // MSG_NOSIGNAL, which a read ignores, stands for a flag the read-ahead has never heard of.
                 const int unmodelled[] = {
                     MSG_ERRQUEUE, MSG_ERRQUEUE | MSG_PEEK,    MSG_TRUNC | MSG_PEEK, MSG_TRUNC, MSG_OOB | MSG_PEEK,
                     MSG_OOB,      MSG_NOSIGNAL | MSG_DONTWAIT};
                 for (const int flags : unmodelled) {
                     SCOPED_TRACE(testing::Message() << "flags " << flags);
                     expectSameAnswer(answer(pair.session, 18, flags), answer(alone.session, 18, flags));
                     EXPECT_EQ(readAhead.buffered(), 8u);
                 }
                 // The stream goes on with the bytes waiting here, then whatever the system left in the socket.
                 std::vector<char> expected(rest.begin(), rest.begin() + 8);
                 const std::vector<char> left = readAvailable(alone.session);
                 expected.insert(expected.end(), left.begin(), left.end());
                 EXPECT_TRUE(readAvailable(pair.session) == expected);
             }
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
