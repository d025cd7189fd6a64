#include "Korvane/Platform/SSH/SSHSocketReadAhead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local SSHSocketReadAhead *activeReadAhead = nullptr;
std::atomic<std::uint64_t> answeredReceiveCount{0};

using RecvFunction = ssize_t (*)(int, void *, size_t, int);
using PollFunction = int (*)(pollfd *, nfds_t, int);

// The definitions that the program's own recv() and poll() stand in front of (the C library's, or a sanitizer's
// that stands in front of those).
RecvFunction systemRecv()
{
    static const RecvFunction found = reinterpret_cast<RecvFunction>(::dlsym(RTLD_NEXT, "recv"));
    return found;
}

PollFunction systemPoll()
{
    static const PollFunction found = reinterpret_cast<PollFunction>(::dlsym(RTLD_NEXT, "poll"));
    return found;
}

ssize_t callSystemRecv(int descriptor, void *destination, size_t length, int flags)
{
    if (const RecvFunction function = systemRecv())
        return function(descriptor, destination, length, flags);
    return ::syscall(SYS_recvfrom, descriptor, destination, length, flags, nullptr, nullptr);
}

int callSystemPoll(pollfd *descriptors, nfds_t count, int timeout)
{
    if (const PollFunction function = systemPoll())
        return function(descriptors, count, timeout);
    const timespec limit{timeout / 1000, long(timeout % 1000) * 1000000L};
    return int(::syscall(SYS_ppoll, descriptors, count, timeout < 0 ? nullptr : &limit, nullptr, 0));
}

// The flags a recv() is answered for here: they ask to look without taking, to wait for the whole length, or not
// to wait. Any other flag may change what a read is (MSG_OOB, MSG_ERRQUEUE, MSG_TRUNC, whatever comes later), so a
// call with one goes to the system as it is and leaves the bytes waiting here alone.
constexpr int modelledFlags = MSG_PEEK | MSG_WAITALL | MSG_DONTWAIT;

// Whether the system's own peek would wait for the whole length with fewer bytes queued. TCP's does, on a socket
// that blocks; a Unix stream socket's gives what is queued. Any other kind is given what is queued too: a peek may
// return less than it asks in any case, and one that waits where the system would not could hang its caller.
bool peekWaitsForAll(int descriptor, int flags)
{
    if ((flags & MSG_WAITALL) == 0 || (flags & MSG_DONTWAIT) != 0)
        return false;
    const int status = ::fcntl(descriptor, F_GETFL);
    if (status < 0 || (status & O_NONBLOCK) != 0)
        return false;
    int protocol = 0;
    socklen_t size = sizeof(protocol);
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol == IPPROTO_TCP;
}

// What a call that handed out `taken` bytes from the read-ahead answers once the system answered `rest` for what
// lies behind them. TCP gives the bytes it has and leaves an error that comes after them (a reset) for the read that
// finds nothing before it; the system's call for the rest took that error from the socket, so it is kept here for
// that read. A call that would wait (EAGAIN) or was interrupted reports no error of the socket.
long afterTaken(std::size_t taken, ssize_t rest, int &pendingError)
{
    if (rest > 0)
        return long(taken + std::size_t(rest));
    if (rest < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        pendingError = errno;
    return long(taken);
}

// Completes a peek whose first `waiting` bytes came from the read-ahead with what a peek of the socket gives for the
// rest, taking nothing from it.
long peekBehind(int descriptor, char *destination, std::size_t waiting, std::size_t length, int flags,
                int &pendingError)
{
    if (waiting == length)
        return long(waiting);
    if (!peekWaitsForAll(descriptor, flags))
        flags |= MSG_DONTWAIT;
    const ssize_t rest = callSystemRecv(descriptor, destination + waiting, length - waiting, flags);
    return afterTaken(waiting, rest, pendingError);
}

} // namespace

SSHSocketReadAhead::SSHSocketReadAhead(int descriptor)
    : m_descriptor(descriptor)
{}

SSHSocketReadAhead::~SSHSocketReadAhead()
{
    if (activeReadAhead == this)
        activeReadAhead = nullptr;
}

SSHSocketReadAhead::Scope::Scope(SSHSocketReadAhead &readAhead, Purpose purpose)
    : m_previous(activeReadAhead)
    , m_readAhead(readAhead)
    , m_previousPurpose(readAhead.m_purpose)
{
    activeReadAhead = &readAhead;
    readAhead.m_purpose = purpose;
}

SSHSocketReadAhead::Scope::~Scope()
{
    m_readAhead.m_purpose = m_previousPurpose;
    activeReadAhead = m_previous;
}

SSHSocketReadAhead::Outside::Outside()
    : m_previous(activeReadAhead)
{
    activeReadAhead = nullptr;
}

SSHSocketReadAhead::Outside::~Outside()
{
    activeReadAhead = m_previous;
}

SSHSocketReadAhead *SSHSocketReadAhead::active()
{
    return activeReadAhead;
}

std::uint64_t SSHSocketReadAhead::answeredReceives()
{
    return answeredReceiveCount.load(std::memory_order_relaxed);
}

void SSHSocketReadAhead::detach()
{
    m_descriptor = -1;
    m_begin = 0;
    m_end = 0;
    m_buffer.reset();
    m_pendingError = 0;
}

bool SSHSocketReadAhead::takePendingError()
{
    if (m_pendingError == 0)
        return false;
    errno = m_pendingError;
    m_pendingError = 0;
    return true;
}

long SSHSocketReadAhead::receive(void *destination, std::size_t length, int flags)
{
    answeredReceiveCount.fetch_add(1, std::memory_order_relaxed);
    if (flags != 0)
        return receiveWithFlags(destination, length, flags);
    if (length == 0)
        return 0;
    if (buffered() == 0) {
        if (takePendingError())
            return -1;
        if (!m_buffer)
            m_buffer = std::make_unique<char[]>(capacity);
        m_begin = 0;
        m_end = 0;
        const ssize_t count = callSystemRecv(m_descriptor, m_buffer.get(), capacity, 0);
        ++m_socketReads;
        if (count <= 0)
            return count;
        m_end = std::size_t(count);
    }
    const std::size_t taken = std::min(length, buffered());
    std::memcpy(destination, m_buffer.get() + m_begin, taken);
    m_begin += taken;
    return long(taken);
}

long SSHSocketReadAhead::receiveWithFlags(void *destination, std::size_t length, int flags)
{
    // Nothing waits here for a read of nothing to report.
    if ((flags & ~modelledFlags) != 0 || length == 0)
        return callSystemRecv(m_descriptor, destination, length, flags);
    if (buffered() == 0)
        return takePendingError() ? -1 : callSystemRecv(m_descriptor, destination, length, flags);
    const std::size_t taken = std::min(length, buffered());
    std::memcpy(destination, m_buffer.get() + m_begin, taken);
    if ((flags & MSG_PEEK) != 0)
        return peekBehind(m_descriptor, static_cast<char *>(destination), taken, length, flags, m_pendingError);
    m_begin += taken;
    if ((flags & MSG_WAITALL) == 0 || taken == length)
        return long(taken);
    const ssize_t rest = callSystemRecv(m_descriptor, static_cast<char *>(destination) + taken, length - taken, flags);
    return afterTaken(taken, rest, m_pendingError);
}

bool SSHSocketReadAhead::answerPoll(short events, int timeout, short &revents) const
{
    if (m_purpose == Purpose::write) {
        if (timeout != 0)
            return false;
        revents = 0;
        return true;
    }
    if (m_purpose == Purpose::flush)
        return false;
    if ((events & POLLIN) != 0 && buffered() > 0) {
        revents = POLLIN;
        return true;
    }
    return false;
}

// libssh's reads of a session's socket while its read-ahead is active on this thread; everything else passes.
extern "C" ssize_t recv(int descriptor, void *destination, size_t length, int flags)
{
    SSHSocketReadAhead *const readAhead = activeReadAhead;
    if (readAhead && descriptor >= 0 && readAhead->descriptor() == descriptor)
        return readAhead->receive(destination, length, flags);
    return callSystemRecv(descriptor, destination, length, flags);
}

// Bytes waiting in the read-ahead make its descriptor readable without asking the system. Only that is reported
// for it when reading, even when libssh also asks whether it may write (libssh 0.10 keeps asking that as long as a
// session streams): a poll may report fewer events than are ready, and libssh's output waits at most until the
// read-ahead is used up, when the system is asked again. When writing, nothing is ready for a poll() that does not
// wait (see the header). A poll() that also asks about other descriptors goes to the system, without waiting when
// bytes wait here.
extern "C" int poll(pollfd *descriptors, nfds_t count, int timeout)
{
    SSHSocketReadAhead *const readAhead = activeReadAhead;
    if (!readAhead || readAhead->descriptor() < 0)
        return callSystemPoll(descriptors, count, timeout);
    pollfd *own = nullptr;
    bool othersAsked = false;
    for (nfds_t index = 0; index < count; ++index) {
        pollfd &entry = descriptors[index];
        if (entry.fd == readAhead->descriptor() && !own)
            own = &entry;
        else if (entry.fd >= 0 && entry.events != 0)
            othersAsked = true;
    }
    if (!own)
        return callSystemPoll(descriptors, count, timeout);
    short answer = 0;
    if (!othersAsked && readAhead->answerPoll(own->events, timeout, answer)) {
        for (nfds_t index = 0; index < count; ++index)
            descriptors[index].revents = 0;
        own->revents = answer;
        return answer != 0 ? 1 : 0;
    }
    const bool waiting = (own->events & POLLIN) != 0 && readAhead->buffered() > 0;
    const int result = callSystemPoll(descriptors, count, waiting ? 0 : timeout);
    if (result < 0)
        return result;
    if (!waiting)
        return result;
    own->revents = short(own->revents | POLLIN);
    int ready = 0;
    for (nfds_t index = 0; index < count; ++index)
        ready += descriptors[index].revents != 0 ? 1 : 0;
    return ready;
}
