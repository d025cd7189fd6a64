#include "Korvane/Platform/SSH/SSHSocketReadAhead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local SSHSocketReadAhead *activeReadAhead = nullptr;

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

SSHSocketReadAhead *SSHSocketReadAhead::active()
{
    return activeReadAhead;
}

long SSHSocketReadAhead::receive(void *destination, std::size_t length, int flags)
{
    if (length == 0)
        return 0;
    if (buffered() == 0) {
        if (!m_buffer)
            m_buffer = std::make_unique<char[]>(capacity);
        m_begin = 0;
        m_end = 0;
        const ssize_t count = callSystemRecv(m_descriptor, m_buffer.get(), capacity, flags);
        ++m_socketReads;
        if (count <= 0)
            return count;
        m_end = std::size_t(count);
    }
    const std::size_t taken = std::min(length, buffered());
    std::memcpy(destination, m_buffer.get() + m_begin, taken);
    if ((flags & MSG_PEEK) == 0)
        m_begin += taken;
    return long(taken);
}

bool SSHSocketReadAhead::answerPoll(short events, short &revents) const
{
    if (m_purpose == Purpose::write) {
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
    if (readAhead && readAhead->descriptor() == descriptor)
        return readAhead->receive(destination, length, flags);
    return callSystemRecv(descriptor, destination, length, flags);
}

// Bytes waiting in the read-ahead make its descriptor readable without asking the system. Only that is reported
// for it when reading, even when libssh also asks whether it may write (libssh 0.10 keeps asking that as long as a
// session streams): a poll may report fewer events than are ready, and libssh's output waits at most until the
// read-ahead is used up, when the system is asked again. When writing, nothing is ready (see the header). A poll()
// that also asks about other descriptors goes to the system, without waiting when bytes wait here.
extern "C" int poll(pollfd *descriptors, nfds_t count, int timeout)
{
    SSHSocketReadAhead *const readAhead = activeReadAhead;
    if (!readAhead)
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
    if (!othersAsked && readAhead->answerPoll(own->events, answer)) {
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
