#pragma once

#include "Korvane/Platform/SSH/SSHConnectionOptions.h"

#include <QString>
#include <atomic>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <memory>
#include <mutex>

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
    // after it broke. Throws SSHClientError.
    SFTPRequestChannel &requestChannel();

    ssh_session handle() const { return m_session; }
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
    ssh_key loadPrivateKey() const;
    int openSocket(std::chrono::steady_clock::time_point deadline);
    void configureSession(std::chrono::steady_clock::time_point deadline);
    void setTimeout(std::chrono::microseconds timeout);
    void verifyHostKey();
    void authenticate(ssh_key key);
    void releaseLibsshDescriptor();

    SSHConnectionOptions m_options;
    ssh_session m_session = nullptr;
    sftp_session m_sftp = nullptr;
    std::unique_ptr<SFTPRequestChannel> m_requestChannel;
    // The descriptor handed to libssh: a duplicate of m_socket that libssh may close on its own after errors.
    int m_libsshSocket = -1;

    mutable std::mutex m_socketMutex;
    int m_socket = -1;
    std::atomic<bool> m_interrupted{false};
};
