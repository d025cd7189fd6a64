#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Reads a session's socket ahead of libssh in large pieces. libssh 0.10 reads its socket at most 4 KiB per recv()
// and polls it before every read (a size compiled into the library), so a bulk transfer costs two system calls per
// 4 KiB. While a Scope of the read-ahead is active on a thread, the recv() and poll() that libssh makes there for
// the session's descriptor are answered here instead: one recv() of up to `capacity` bytes from the socket, then
// libssh's 4 KiB reads from memory, and a poll() that reports the descriptor readable while bytes wait here. Every
// other descriptor, thread and caller reaches the system's functions unchanged.
//
// libssh also flushes its output after every channel write, polling the socket for it, so each ssh_channel_write()
// cost a poll() and usually a send() of one small packet. Inside a Scope for writing, a poll() that must not wait
// is answered that nothing is ready, without asking the system: libssh keeps the packet queued, and the driver's
// next turn, which asks the system, sends everything queued by then at once. A poll() that would wait goes to the
// system: answering it at once would turn a wait into a spin.
//
// The program defines recv() and poll() itself for this (libssh calls them through the dynamic linker); a call
// outside a Scope costs one look at a thread-local pointer. Only what libssh 0.10 asks is answered from memory: a
// recv() without flags, and a poll() of the descriptor alone. A recv() with MSG_PEEK, MSG_WAITALL or MSG_DONTWAIT
// gets the bytes waiting here first, as the socket would: a read that waits for all asks the system for the rest,
// a peek takes nothing and adds what the socket's own peek gives for the rest (waiting for it only where TCP's peek
// would wait for all). An error that the system gives for that rest (a reset) waits here for the read that finds
// nothing before it, as TCP keeps it for that read; the socket stays readable meanwhile, since TCP has such an error
// only with the connection's end. A recv() with any other flag goes to the system as it is and leaves the bytes
// waiting here.
//
// Whoever drives the session makes every libssh call for it inside a Scope once anything was read ahead: a call
// outside one would read the socket behind the bytes waiting here. Bytes that wait here count as readable input, so
// the driver runs libssh again instead of waiting for the socket (see buffered()). Not thread-safe: one thread of
// control at a time, as for the session itself.
class SSHSocketReadAhead {
public:
    // One read of the socket: about 64 of libssh's reads, and as much as a fast server sends between two turns.
    static constexpr std::size_t capacity = 256 * 1024;

    // Reads ahead on `descriptor` (the one libssh reads, ssh_get_fd()); none yet while it is -1.
    explicit SSHSocketReadAhead(int descriptor = -1);
    ~SSHSocketReadAhead();
    SSHSocketReadAhead(const SSHSocketReadAhead &) = delete;
    SSHSocketReadAhead &operator=(const SSHSocketReadAhead &) = delete;

    // What libssh is called for: to read and process input; to queue output for the next turn; or to send output
    // now, where every poll() asks the system (libssh 0.10 closes a channel only when the end of data it sends first
    // leaves at once, and a poll answered from the read-ahead never reports room).
    enum class Purpose { read, write, flush };

    class Scope {
    public:
        explicit Scope(SSHSocketReadAhead &readAhead, Purpose purpose = Purpose::read);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SSHSocketReadAhead *m_previous;
        SSHSocketReadAhead &m_readAhead;
        Purpose m_previousPurpose;
    };

    // Leaves every Scope active on this thread until it ends: what runs inside reaches the system's functions.
    class Outside {
    public:
        Outside();
        ~Outside();
        Outside(const Outside &) = delete;
        Outside &operator=(const Outside &) = delete;

    private:
        SSHSocketReadAhead *m_previous;
    };

    void attach(int descriptor) { m_descriptor = descriptor; }
    // Drops what waits here and stops answering for the descriptor: called before the socket is closed, so that a
    // socket that gets the same number later is the system's.
    void detach();
    int descriptor() const { return m_descriptor; }
    // Bytes read from the socket that libssh has not taken yet.
    std::size_t buffered() const { return m_end - m_begin; }
    // How many times the socket itself was read.
    std::uint64_t socketReads() const { return m_socketReads; }
    // How many recv() calls of this process any read-ahead answered: stays 0 when libssh's reads do not come here.
    static std::uint64_t answeredReceives();

    // What the program's recv() and poll() call; public for them only.
    static SSHSocketReadAhead *active();
    long receive(void *destination, std::size_t length, int flags);
    // Answers a poll() of this descriptor alone without the system, or returns false.
    bool answerPoll(short events, int timeout, short &revents) const;

private:
    long receiveWithFlags(void *destination, std::size_t length, int flags);
    // Hands the kept error of the socket to a read that finds nothing waiting here (in errno), or returns false.
    bool takePendingError();

    int m_descriptor;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint64_t m_socketReads = 0;
    Purpose m_purpose = Purpose::read;
    // An error of the socket (a reset) that the system gave a call for the bytes behind those waiting here.
    int m_pendingError = 0;
};
