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
// The program defines recv() and poll() itself for this (libssh calls them through the dynamic linker); a call
// outside a Scope costs one look at a thread-local pointer.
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

    class Scope {
    public:
        explicit Scope(SSHSocketReadAhead &readAhead);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        SSHSocketReadAhead *m_previous;
    };

    void attach(int descriptor) { m_descriptor = descriptor; }
    int descriptor() const { return m_descriptor; }
    // Bytes read from the socket that libssh has not taken yet.
    std::size_t buffered() const { return m_end - m_begin; }
    // How many times the socket itself was read.
    std::uint64_t socketReads() const { return m_socketReads; }

    // What the program's recv() and poll() call; public for them only.
    static SSHSocketReadAhead *active();
    long receive(void *destination, std::size_t length, int flags);

private:
    int m_descriptor;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint64_t m_socketReads = 0;
};
