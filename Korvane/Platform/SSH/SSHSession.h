#pragma once

#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/SSH/SSHConnectionOptions.h"

#include <QString>
#include <atomic>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <memory>
#include <mutex>
#include <vector>

// The name is libssh's: a connection of the in-process SSH client, not a terminal tab (that is TerminalSession).
// One libssh session with its optional SFTP session, driven by blocking calls. libssh allows one thread at a time
// per session, so every call except interrupt() comes from the thread that owns the object (a connection's
// worker thread, or a tunnel's strand).
//
// The TCP connection is made here rather than by libssh: that gives the connect its own deadline and exact error
// kinds, and keeps a descriptor of the socket that stays ours for the whole life of the object, so interrupt() can
// shut the socket down from any thread without ever touching a descriptor number that was closed and reused.
class SFTPRequestChannel;

class SSHSession {
public:
    explicit SSHSession(SSHConnectionOptions options);
    ~SSHSession();

    SSHSession(const SSHSession &) = delete;
    SSHSession &operator=(const SSHSession &) = delete;

    // Resolves the host, connects within the connect time-out, checks the server's host key against the known_hosts
    // file and logs in. Nothing secret is sent before the host key was found in that file. Throws SSHClientError.
    // The password and passphrase are forgotten afterwards, whatever the outcome.
    void connect();
    // Starts the "sftp" subsystem on a new channel. Throws SSHClientError.
    void openSftp();
    // Closes the SFTP session, then the SSH session, then the socket. Safe to call more than once.
    void close();

    // Our own SFTP channel beside libssh's (pipelined writes, plain renames), opened on first use and opened anew
    // after it broke. A server that allows no second channel gets the requests on libssh's SFTP channel instead
    // (logged once); when they break off there, the SFTP session is no longer open. Throws SSHClientError, also
    // (notConnected) once the session was interrupted.
    SFTPRequestChannel &requestChannel();
    // requestChannel() first, then up to `wanted` - 1 further channels of the same kind, opened on first use and
    // kept. A server that refuses one (OpenSSH's MaxSessions) gets no further tries on this session, and one whose
    // requests share libssh's channel gets none; the caller then works with the channels it got. Throws
    // SSHClientError when the session fails.
    std::vector<SFTPRequestChannel *> requestChannels(size_t wanted);
    // How many of those are open and usable now.
    size_t openRequestChannels() const;

    // The packets received on the session so far: every answer of the server counts.
    uint64_t receivedPackets() const;
    // Sends a keepalive request (OpenSSH's "keepalive@openssh.com"), which a live server answers; the answer is
    // read by the next call that waits on the session and shows in receivedPackets().
    void sendKeepalive();

    ssh_session handle() const { return m_session; }
    // The connected socket, ours until close(); -1 before connect() and after close(). For watching it only.
    int socketDescriptor() const { return m_socket.get(); }
    sftp_session sftp() const { return m_sftp; }
    bool isConnected() const;
    bool isSftpOpen() const;

    const SSHConnectionOptions &options() const { return m_options; }
    // "host:port", for texts and logs.
    QString endpoint() const;

    // From any thread: shuts the socket down, so that a blocking call that waits for a silent server returns with
    // an error now. The session is unusable afterwards.
    void interrupt();
    bool isInterrupted() const { return m_interrupted.load(); }

private:
    void checkEndpoint() const;
    // The key of a key login (null for a password login). Throws SSHClientError.
    SSHPrivateKey loadPrivateKey() const;
    std::vector<SocketAddress> resolve() const;
    FileDescriptor openSocket(std::chrono::steady_clock::time_point deadline);
    static FileDescriptor connectedSocket(FileDescriptor socket);
    void configureSession(std::chrono::steady_clock::time_point deadline);
    void setTimeout(std::chrono::microseconds timeout);
    void verifyHostKey();
    void authenticate(ssh_key key);
    void releaseLibsshDescriptor();

    SSHConnectionOptions m_options;
    ssh_session m_session = nullptr;
    sftp_session m_sftp = nullptr;
    std::unique_ptr<SFTPRequestChannel> m_requestChannel;
    bool m_sharesSftpChannel = false;
    ssh_counter_struct m_received{};
    std::vector<std::unique_ptr<SFTPRequestChannel>> m_extraChannels;
    bool m_extraChannelRefused = false;
    // The descriptor handed to libssh: a duplicate of m_socket that libssh may close on its own after errors.
    int m_libsshSocket = -1;

    mutable std::mutex m_socketMutex;
    FileDescriptor m_socket;
    std::atomic<bool> m_interrupted{false};
};
