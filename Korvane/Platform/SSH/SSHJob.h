#pragma once

#include <chrono>
#include <exception>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

class SSHSession;
class SSHWorker;

// What a job sees while it runs on its connection's worker thread.
class SSHJobContext {
public:
    SSHSession &session();
    // The SSH session; throws SSHClientError (notConnected) when there is none.
    ssh_session ssh();
    // The SFTP session; throws SSHClientError (notConnected) when none is open.
    sftp_session sftp();
    // Tells the watchdog that the job advances: the time-out counts again from now. Long jobs (transfers, large
    // listings) call it after every answer, so only a stall fails them.
    void progress();
    // The stall time-out of the running job: a job that waits for a long time on purpose (a remote command) keeps
    // the connection alive well within it.
    std::chrono::milliseconds stallTimeout() const;
    // For a job that leaves something on the server until it ends (an upload's temporary file): from now until it
    // ends, a close of the connection asks the job to stop (stopRequested()) instead of cutting the connection at
    // once, and cuts it only after SSHWorker::closeGrace (the exit: SSHWorker::exitGrace). The job checks between
    // its requests and, once asked, cleans up and throws.
    void allowCleanStop();
    // Whether the connection is being closed while the job runs. Safe from any thread.
    bool stopRequested() const;

private:
    friend class SSHWorker;
    explicit SSHJobContext(SSHWorker &worker)
        : m_worker(worker)
    {}

    SSHWorker &m_worker;
};

// A unit of work for a connection's worker thread. run() does the work with blocking libssh calls and keeps its
// result; then the worker reports it with finish(), once the connection's state reflects what the job did. fail()
// reports an error instead (after run() threw, after the watchdog ended a stalled run, or when the connection closed
// before the job could start). Exactly one of finish() and fail() is called.
class SSHJob {
public:
    explicit SSHJob(std::chrono::milliseconds stallTimeout)
        : m_stallTimeout(stallTimeout)
    {}
    virtual ~SSHJob() = default;

    virtual void run(SSHJobContext &context) = 0;
    virtual void finish() = 0;
    virtual void fail(std::exception_ptr error) = 0;

    std::chrono::milliseconds stallTimeout() const { return m_stallTimeout; }

private:
    std::chrono::milliseconds m_stallTimeout;
};
