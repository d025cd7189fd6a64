#pragma once

#include "Korvane/Platform/SSH/SSHConnectionOptions.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"

#include <QFuture>
#include <QPromise>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// The thread of one connection: it owns the libssh session and runs the connection's jobs one after another.
// A watchdog beside it shuts the session's socket down when a job goes longer than its stall time-out without
// progress, because libssh's blocking SFTP calls wait for ever on a server that stopped answering.
//
// Workers are started through start() and live until their close has run; the process waits for the last ones
// at exit.
class SSHWorker {
public:
    // How long a close gives a running job that allowed a clean stop (see SSHJobContext) before the connection is
    // cut. Nobody waits for a close: the job gets the time a slow server may need.
    static constexpr std::chrono::milliseconds closeGrace{10000};
    // How long the exit waits for such jobs, all together, before it cuts every connection.
    static constexpr std::chrono::milliseconds exitGrace{1000};

    static std::shared_ptr<SSHWorker> start(SSHConnectionOptions options);
    ~SSHWorker();

    // From any thread. After close() the job fails at once with notConnected.
    void post(std::unique_ptr<SSHJob> job);
    // From any thread: fails the queued jobs, interrupts a running one (or asks it to stop, when it allowed a clean
    // stop, and interrupts it after closeGrace), then closes the SFTP session, the SSH session and the socket on the
    // worker thread. The future finishes when that is done.
    QFuture<void> close();
    // Whether the running job allowed a clean stop and has not ended yet.
    bool isStoppingCleanly() const;

    bool isConnected() const { return m_connected.load(); }
    bool isSftpOpen() const { return m_sftpOpen.load(); }
    const SSHConnectionOptions &options() const { return m_options; }
    QString endpoint() const;

private:
    friend class SSHJobContext;
    friend class SSHWorkerThreads;

    explicit SSHWorker(SSHConnectionOptions options);

    void threadMain();
    void watchdogMain();
    void runJob(SSHJob &job);
    void allowCleanStop();
    void arm(std::chrono::milliseconds stallTimeout);
    bool disarm();
    void progress();
    std::exception_ptr explainFailure(std::exception_ptr error, bool watchdogFired,
                                      std::chrono::milliseconds stallTimeout);

    // The options without secrets, for texts; the session keeps its own copy until the connect is over.
    const SSHConnectionOptions m_options;
    SSHSession m_session;
    // Of the job that runs; only the worker thread uses it.
    std::chrono::milliseconds m_jobStallTimeout{0};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_sftpOpen{false};

    mutable std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::unique_ptr<SSHJob>> m_queue;
    bool m_closing = false;
    bool m_running = false;
    bool m_interruptedByClose = false;
    // The running job allowed a clean stop.
    bool m_runningStopsCleanly = false;
    std::atomic<bool> m_stopRequested{false};
    QPromise<void> m_closed;

    std::mutex m_watchdogMutex;
    std::condition_variable m_watchdogChanged;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    // When a close cuts a job that is stopping cleanly and has not ended by then.
    std::optional<std::chrono::steady_clock::time_point> m_closeDeadline;
    std::chrono::milliseconds m_stallTimeout{0};
    bool m_watchdogFired = false;
    bool m_watchdogStopping = false;
};
