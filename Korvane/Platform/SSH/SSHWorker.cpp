#include "Korvane/Platform/SSH/SSHWorker.h"

#include "Korvane/Platform/AppError.h"
#include "Korvane/Platform/CrashSignals.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHClientError.h"

#include <algorithm>
#include <openssl/crypto.h>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono;

namespace {

SSHConnectionOptions withoutSecrets(SSHConnectionOptions options)
{
    options.authentication = options.authentication.withoutSecrets();
    return options;
}

} // namespace

// Every worker thread of the process. A thread ends by itself once its connection was closed; the threads are
// joined when the next one starts and, for the last ones, when the process exits, after asking them to close.
class SSHWorkerThreads {
public:
    static SSHWorkerThreads &instance()
    {
        static SSHWorkerThreads threads;
        return threads;
    }

    void launch(const std::shared_ptr<SSHWorker> &worker)
    {
        std::lock_guard lock(m_mutex);
        joinFinished();
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([this, owned = worker, finished]() mutable {
            CrashSignals::prepareThread();
            owned->threadMain();
            owned.reset();
            jobEnded();
            // Last: once this is set, launch() may join the thread while holding the mutex, so the thread must not
            // take it any more.
            finished->store(true);
        });
        m_entries.push_back(Entry{std::move(thread), worker, std::move(finished)});
    }

    // A job ended, or a worker: the exit may be waiting for it.
    void jobEnded()
    {
        std::lock_guard lock(m_mutex);
        m_jobEnded.notify_all();
    }

    ~SSHWorkerThreads()
    {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(m_mutex);
            entries.swap(m_entries);
        }
        for (Entry &entry : entries) {
            if (const std::shared_ptr<SSHWorker> worker = entry.worker.lock())
                worker->close();
        }
        // A job that cleans up on the server when asked to stop (an upload removing its temporary file) gets the
        // exit's grace for it. Nobody awaits the closes any more: after that the sockets are shut, so that no server
        // can hold up the exit.
        const auto stoppingCleanly = [&entries] {
            return std::any_of(entries.begin(), entries.end(), [](const Entry &entry) {
                const std::shared_ptr<SSHWorker> worker = entry.worker.lock();
                return worker && worker->isStoppingCleanly();
            });
        };
        {
            std::unique_lock lock(m_mutex);
            m_jobEnded.wait_for(lock, SSHWorker::exitGrace, [&] { return !stoppingCleanly(); });
        }
        for (Entry &entry : entries) {
            if (const std::shared_ptr<SSHWorker> worker = entry.worker.lock())
                worker->m_session.interrupt();
        }
        for (Entry &entry : entries)
            entry.thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::weak_ptr<SSHWorker> worker;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    SSHWorkerThreads()
    {
        // The threads use OpenSSL and log until they end, so both must outlive this registry. OpenSSL 3 sets itself
        // up, and registers its clean-up at exit, on first use, which would come later, from a worker thread; made
        // before this registry, it is torn down after it. (A call without options returns at once, doing nothing.)
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        Logger::ssh();
        Logger::sftp();
        Logger::security();
    }

    void joinFinished()
    {
        std::erase_if(m_entries, [](Entry &entry) {
            if (!entry.finished->load())
                return false;
            entry.thread.join();
            return true;
        });
    }

    std::mutex m_mutex;
    std::condition_variable m_jobEnded;
    std::vector<Entry> m_entries;
};

ssh_session SSHJobContext::ssh()
{
    SSHSession &session = m_worker.m_session;
    if (!session.isConnected())
        throw SSHClientError(SSHClientError::Case::notConnected, session.endpoint(),
                             QStringLiteral("the SSH session is not connected"));
    return session.handle();
}

sftp_session SSHJobContext::sftp()
{
    SSHSession &session = m_worker.m_session;
    if (!session.sftp())
        throw SSHClientError(SSHClientError::Case::notConnected, session.endpoint(),
                             QStringLiteral("no SFTP session is open"));
    return session.sftp();
}

SSHSession &SSHJobContext::session()
{
    return m_worker.m_session;
}

void SSHJobContext::progress()
{
    m_worker.progress();
}

milliseconds SSHJobContext::stallTimeout() const
{
    return m_worker.m_jobStallTimeout;
}

void SSHJobContext::allowCleanStop()
{
    m_worker.allowCleanStop();
}

bool SSHJobContext::stopRequested() const
{
    return m_worker.m_stopRequested.load();
}

std::shared_ptr<SSHWorker> SSHWorker::start(SSHConnectionOptions options)
{
    std::shared_ptr<SSHWorker> worker(new SSHWorker(std::move(options)));
    SSHWorkerThreads::instance().launch(worker);
    return worker;
}

SSHWorker::SSHWorker(SSHConnectionOptions options)
    : m_options(withoutSecrets(options))
    , m_session(std::move(options))
{
    m_closed.start();
}

SSHWorker::~SSHWorker() = default;

QString SSHWorker::endpoint() const
{
    return m_options.host + QLatin1Char(':') + QString::number(m_options.port);
}

void SSHWorker::post(std::unique_ptr<SSHJob> job)
{
    {
        std::lock_guard lock(m_queueMutex);
        if (!m_closing) {
            m_queue.push_back(std::move(job));
            m_queueChanged.notify_one();
            return;
        }
    }
    job->fail(std::make_exception_ptr(
        SSHClientError(SSHClientError::Case::notConnected, endpoint(), QStringLiteral("the connection is closed"))
            .beforeSending()));
}

QFuture<void> SSHWorker::close()
{
    std::deque<std::unique_ptr<SSHJob>> dropped;
    {
        std::lock_guard lock(m_queueMutex);
        if (!m_closing) {
            m_closing = true;
            dropped.swap(m_queue);
            if (m_running) {
                m_interruptedByClose = true;
                m_stopRequested = true;
                if (m_runningStopsCleanly) {
                    std::lock_guard watchdogLock(m_watchdogMutex);
                    m_closeDeadline = steady_clock::now() + closeGrace;
                    m_watchdogChanged.notify_one();
                } else {
                    m_session.interrupt();
                }
            }
            m_queueChanged.notify_one();
        }
    }
    for (const std::unique_ptr<SSHJob> &job : dropped)
        job->fail(std::make_exception_ptr(SSHClientError(SSHClientError::Case::notConnected, endpoint(),
                                                         QStringLiteral("the connection was closed first"))
                                              .beforeSending()));
    return m_closed.future();
}

bool SSHWorker::isStoppingCleanly() const
{
    std::lock_guard lock(m_queueMutex);
    return m_running && m_runningStopsCleanly;
}

void SSHWorker::allowCleanStop()
{
    std::lock_guard lock(m_queueMutex);
    m_runningStopsCleanly = true;
}

void SSHWorker::threadMain()
{
    std::thread watchdog([this] {
        CrashSignals::prepareThread();
        watchdogMain();
    });
    for (;;) {
        std::unique_ptr<SSHJob> job;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(lock, [this] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = true;
        }
        runJob(*job);
        job.reset();
        bool stoppedCleanly = false;
        {
            std::lock_guard lock(m_queueMutex);
            m_running = false;
            stoppedCleanly = std::exchange(m_runningStopsCleanly, false);
        }
        if (stoppedCleanly) {
            // The close that waited for the job has its own time limit from here on.
            {
                std::lock_guard lock(m_watchdogMutex);
                m_closeDeadline.reset();
            }
            SSHWorkerThreads::instance().jobEnded();
        }
    }

    // A close on a server that stopped answering must not hang either.
    arm(m_options.operationTimeout);
    m_session.close();
    disarm();
    m_connected = false;
    m_sftpOpen = false;
    {
        std::lock_guard lock(m_watchdogMutex);
        m_watchdogStopping = true;
        m_watchdogChanged.notify_one();
    }
    watchdog.join();
    Logger::ssh().debug(QStringLiteral("connection to %1 closed").arg(endpoint()));
    m_closed.finish();
}

void SSHWorker::runJob(SSHJob &job)
{
    m_jobStallTimeout = job.stallTimeout();
    arm(job.stallTimeout());
    std::exception_ptr error;
    try {
        SSHJobContext context(*this);
        job.run(context);
    } catch (...) {
        error = std::current_exception();
    }
    const bool watchdogFired = disarm();
    m_connected = m_session.isConnected();
    m_sftpOpen = m_session.isSftpOpen();
    if (error)
        job.fail(explainFailure(error, watchdogFired, job.stallTimeout()));
    else
        job.finish();
}

std::exception_ptr SSHWorker::explainFailure(std::exception_ptr error, bool watchdogFired, milliseconds stallTimeout)
{
    // The job's own account of the end (a replace naming where the old file may be) says more than ours would.
    const bool told = tellsOfTheConnectionsEnd(error);
    if (watchdogFired) {
        Logger::ssh().error(QStringLiteral("%1 did not answer for %2 ms; the connection was shut down")
                                .arg(endpoint(), QString::number(stallTimeout.count())));
        if (told)
            return error;
        return std::make_exception_ptr(SSHClientError(
            SSHClientError::Case::timedOut, endpoint(),
            QStringLiteral("%1 gave no answer for %2 ms (%3)")
                .arg(endpoint(), QString::number(stallTimeout.count()), ErrorDescription::of(error).generic)));
    }
    bool interruptedByClose = false;
    {
        std::lock_guard lock(m_queueMutex);
        interruptedByClose = m_interruptedByClose;
    }
    if (interruptedByClose && !told)
        return std::make_exception_ptr(
            SSHClientError(SSHClientError::Case::notConnected, endpoint(),
                           QStringLiteral("the connection was closed while a request ran (") +
                               ErrorDescription::of(error).generic + QLatin1Char(')')));
    return error;
}

void SSHWorker::arm(milliseconds stallTimeout)
{
    std::lock_guard lock(m_watchdogMutex);
    m_watchdogFired = false;
    m_stallTimeout = stallTimeout;
    m_deadline = steady_clock::now() + stallTimeout;
    m_watchdogChanged.notify_one();
}

bool SSHWorker::disarm()
{
    std::lock_guard lock(m_watchdogMutex);
    m_deadline.reset();
    return m_watchdogFired;
}

void SSHWorker::progress()
{
    std::lock_guard lock(m_watchdogMutex);
    if (m_deadline)
        m_deadline = steady_clock::now() + m_stallTimeout;
}

void SSHWorker::watchdogMain()
{
    std::unique_lock lock(m_watchdogMutex);
    while (!m_watchdogStopping) {
        if (!m_deadline && !m_closeDeadline) {
            m_watchdogChanged.wait(lock);
            continue;
        }
        const steady_clock::time_point deadline = m_deadline && m_closeDeadline
                                                      ? std::min(*m_deadline, *m_closeDeadline)
                                                  : m_deadline ? *m_deadline
                                                               : *m_closeDeadline;
        m_watchdogChanged.wait_until(lock, deadline);
        const steady_clock::time_point now = steady_clock::now();
        if (m_closeDeadline && now >= *m_closeDeadline) {
            // The close that asked the job to stop has waited long enough; the job fails as closed, not as stalled.
            m_closeDeadline.reset();
            m_session.interrupt();
        }
        if (m_deadline && now >= *m_deadline) {
            m_deadline.reset();
            m_watchdogFired = true;
            m_session.interrupt();
        }
    }
}
