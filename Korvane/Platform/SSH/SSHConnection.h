#pragma once

#include "Korvane/Platform/SSH/SSHConnectionOptions.h"
#include "Korvane/Platform/SSH/SSHJob.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

class SSHWorker;

// One connection of the in-process SSH client, used from the GUI thread. Its work runs as jobs on the
// connection's own worker thread, which owns the libssh session; each call returns at once with a QFuture that a
// coroutine awaits (co_await through QCoro), resuming on the thread that awaits it. Jobs run one at a time in the
// order posted. A job that gets no answer within its stall time-out fails as timed out and leaves the connection
// unusable, so no action waits for ever.
//
// Dropping the object closes the connection in the background.
class SSHConnection {
public:
    explicit SSHConnection(SSHConnectionOptions options);
    ~SSHConnection();

    SSHConnection(const SSHConnection &) = delete;
    SSHConnection &operator=(const SSHConnection &) = delete;

    // Connects, checks the host key and logs in, within the connect time-out. Fails with SSHClientError.
    QFuture<void> connect();
    // Starts SFTP on the connection. Fails with SSHClientError.
    QFuture<void> openSftp();

    // Runs `job(SSHJobContext &)` on the worker thread; the future carries its result or its exception. The job
    // fails as timed out when it goes `stallTimeout` (by default the options' operation time-out) without
    // calling progress(). With g++ 12 a lambda with captures written inside a co_await expression is destroyed
    // twice: name the job first and pass it moved.
    template<typename Job> auto run(Job job) -> QFuture<std::invoke_result_t<Job &, SSHJobContext &>>;
    template<typename Job>
    auto run(Job job, std::chrono::milliseconds stallTimeout) -> QFuture<std::invoke_result_t<Job &, SSHJobContext &>>;

    // As of the last job: whether the SSH session is up, and whether the SFTP channel is open too. A connection that
    // died since is noticed by the next job. Safe from any thread.
    bool isConnected() const;
    bool isSftpOpen() const;

    // Fails the jobs not yet started, interrupts a running one (one that allowed a clean stop is asked to stop and
    // cut after SSHWorker::closeGrace) and closes the SFTP session, then the SSH session. The future finishes when
    // that is done; nobody needs to wait for it.
    QFuture<void> close();

    // "host:port".
    QString endpoint() const;
    std::chrono::milliseconds operationTimeout() const;

private:
    void post(std::unique_ptr<SSHJob> job);

    std::shared_ptr<SSHWorker> m_worker;
};

namespace SSHConnectionDetail {

template<typename Result, typename Function> class FunctionJob final : public SSHJob {
public:
    FunctionJob(Function function, std::chrono::milliseconds stallTimeout)
        : SSHJob(stallTimeout)
        , m_function(std::move(function))
    {
        m_promise.start();
    }

    QFuture<Result> future() { return m_promise.future(); }

    void run(SSHJobContext &context) override
    {
        if constexpr (std::is_void_v<Result>)
            m_function(context);
        else
            m_result.emplace(m_function(context));
    }

    void finish() override
    {
        if constexpr (!std::is_void_v<Result>)
            m_promise.addResult(std::move(*m_result));
        m_promise.finish();
    }

    void fail(std::exception_ptr error) override
    {
        m_promise.setException(error);
        m_promise.finish();
    }

private:
    struct NoResult {};

    Function m_function;
    QPromise<Result> m_promise;
    std::optional<std::conditional_t<std::is_void_v<Result>, NoResult, Result>> m_result;
};

} // namespace SSHConnectionDetail

template<typename Job> auto SSHConnection::run(Job job) -> QFuture<std::invoke_result_t<Job &, SSHJobContext &>>
{
    return run(std::move(job), operationTimeout());
}

template<typename Job>
auto SSHConnection::run(Job job, std::chrono::milliseconds stallTimeout)
    -> QFuture<std::invoke_result_t<Job &, SSHJobContext &>>
{
    using Result = std::invoke_result_t<Job &, SSHJobContext &>;
    auto wrapped = std::make_unique<SSHConnectionDetail::FunctionJob<Result, Job>>(std::move(job), stallTimeout);
    QFuture<Result> future = wrapped->future();
    post(std::move(wrapped));
    return future;
}
