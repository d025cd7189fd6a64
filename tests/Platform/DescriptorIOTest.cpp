#include "Korvane/Platform/DescriptorIO.h"

#include "Korvane/Platform/FileDescriptor.h"

#include <QTemporaryFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
    Pipe()
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read.reset(ends[0]);
            write.reset(ends[1]);
        }
    }
};

std::string pattern(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = char('a' + i % 23);
    return text;
}

std::atomic<int> interruptions{0};

void countInterruption(int)
{
    interruptions.fetch_add(1);
}

// A handler without SA_RESTART: a blocked read or write then fails with EINTR instead of going on.
class InterruptingSignal {
public:
    InterruptingSignal()
    {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &m_previous);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

// Whether the thread sleeps in a system call now (state S in /proc), as one blocked on a pipe does.
bool sleeps(pid_t thread)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && end + 2 < text.size() && text[end + 2] == 'S';
}

// Signals the thread a number of times, each time once it sleeps, and waits for every signal to be handled. Gives
// up when the thread no longer sleeps: a call that ended at the interruption leaves it running.
void interruptWhileAsleep(pthread_t thread, pid_t threadId)
{
    interruptions = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 1; i <= 10; ++i) {
        while (!sleeps(threadId)) {
            if (std::chrono::steady_clock::now() > deadline)
                return;
            std::this_thread::yield();
        }
        ::pthread_kill(thread, SIGUSR1);
        while (interruptions.load() < i)
            std::this_thread::yield();
    }
}

} // namespace

TEST(DescriptorIO, FullReadAndWriteMoveEveryByteThroughAPipeThatTakesAndGivesInPieces)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.read.isOpen());
    // Four times a pipe's buffer: the write can only finish in pieces, as the reader takes them.
    const std::string sent = pattern(4 * 65536 + 123);
    std::string received(sent.size() + 10, '\0');
    std::thread writer([&] {
        EXPECT_TRUE(DescriptorIO::writeFull(pipe.write.get(), sent.data(), sent.size()));
        pipe.write.close();
    });
    // More is asked for than comes: the read ends at the end of the stream with what came.
    const ssize_t count = DescriptorIO::readFull(pipe.read.get(), received.data(), received.size());
    writer.join();
    ASSERT_EQ(count, ssize_t(sent.size()));
    received.resize(size_t(count));
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(DescriptorIO::readFull(pipe.read.get(), received.data(), 1), 0);
}

TEST(DescriptorIO, ASignalThatInterruptsABlockedReadOrWriteDoesNotEndIt)
{
    const InterruptingSignal handler;
    const pthread_t blocked = ::pthread_self();
    const pid_t blockedId = ::gettid();
    // The reader waits on an empty pipe while it is interrupted, then gets what comes after.
    const std::string line = pattern(1000);
    Pipe toReader;
    ASSERT_TRUE(toReader.read.isOpen());
    std::thread writer([&] {
        interruptWhileAsleep(blocked, blockedId);
        EXPECT_TRUE(DescriptorIO::writeFull(toReader.write.get(), line.data(), line.size()));
        toReader.write.close();
    });
    std::string received(line.size(), '\0');
    const ssize_t count = DescriptorIO::readFull(toReader.read.get(), received.data(), received.size());
    const int readError = errno;
    writer.join();
    EXPECT_EQ(count, ssize_t(line.size())) << std::strerror(readError);
    EXPECT_TRUE(received == line);
    EXPECT_EQ(interruptions.load(), 10);

    // The writer waits on a full pipe while it is interrupted, then goes on as the reader takes the rest.
    const std::string sent = pattern(3 * 65536);
    Pipe toTaker;
    ASSERT_TRUE(toTaker.read.isOpen());
    std::string taken(sent.size(), '\0');
    std::thread taker([&] {
        interruptWhileAsleep(blocked, blockedId);
        DescriptorIO::readFull(toTaker.read.get(), taken.data(), taken.size());
    });
    const bool written = DescriptorIO::writeFull(toTaker.write.get(), sent.data(), sent.size());
    const int writeError = errno;
    toTaker.write.close();
    taker.join();
    EXPECT_TRUE(written) << std::strerror(writeError);
    EXPECT_TRUE(taken == sent);
    EXPECT_EQ(interruptions.load(), 10);
}

TEST(DescriptorIO, WritesAtAnOffsetAndFailuresComeBackWithTheirErrno)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const FileDescriptor descriptor(::open(QFile::encodeName(file.fileName()).constData(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(descriptor.isOpen());
    ASSERT_TRUE(DescriptorIO::writeFull(descriptor.get(), "0123456789", 10));
    ASSERT_TRUE(DescriptorIO::writeFullAt(descriptor.get(), "abc", 3, 4));
    char content[16] = {};
    ASSERT_EQ(::pread(descriptor.get(), content, sizeof content, 0), 10);
    EXPECT_STREQ(content, "0123abc789");

    Pipe pipe;
    ASSERT_TRUE(pipe.read.isOpen());
    errno = 0;
    EXPECT_EQ(DescriptorIO::readFull(pipe.write.get(), content, sizeof content), -1);
    EXPECT_EQ(errno, EBADF);
    // With the pipe's reader gone, SIGPIPE is ignored for the process only while this case runs.
    pipe.read.close();
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(DescriptorIO::writeFull(pipe.write.get(), "x", 1));
    EXPECT_EQ(errno, EPIPE);
    ::signal(SIGPIPE, previous);

    // A non-blocking descriptor with nothing to read reports EAGAIN rather than waiting.
    Pipe empty;
    ASSERT_EQ(::fcntl(empty.read.get(), F_SETFL, O_NONBLOCK), 0);
    errno = 0;
    EXPECT_EQ(DescriptorIO::readSome(empty.read.get(), content, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
}
