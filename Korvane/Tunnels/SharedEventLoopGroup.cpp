#include "Korvane/Tunnels/SharedEventLoopGroup.h"

#include "Korvane/Platform/CrashSignals.h"
#include "Korvane/Platform/DescriptorLimit.h"
#include "Korvane/Platform/Logger.h"

#include <openssl/crypto.h>

using namespace std::chrono;

namespace {

// A desktop session starts programs with a soft limit of 1,024 descriptors, and every forwarded connection takes
// one. The hard limit is what the administrator allows; nothing here needs select(), which breaks above 1,024. The
// programs Korvane starts get the limit of before.
void raiseDescriptorLimit()
{
    if (const std::optional<DescriptorLimit::Raised> raised = DescriptorLimit::raiseToHardLimit())
        Logger::ssh().info(QStringLiteral("descriptor limit raised from %1 to %2")
                               .arg(qulonglong(raised->before))
                               .arg(qulonglong(raised->after)));
}

// Shuts the group down when the statics are torn down, for a process that never did it itself. Made right after
// the group, and after OpenSSL and the loggers that the loop threads use, so it runs before their clean-up.
struct ShutdownAtExit {
    ~ShutdownAtExit() { SharedEventLoopGroup::shutdownGracefully(); }
};

} // namespace

SharedEventLoopGroup &SharedEventLoopGroup::shared()
{
    static SharedEventLoopGroup *const group = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        Logger::ssh();
        Logger::security();
        raiseDescriptorLimit();
        // Never deleted: handlers that the loop did not run any more may still hold strands of it at exit.
        return new SharedEventLoopGroup();
    }();
    static ShutdownAtExit shutdownAtExit;
    return *group;
}

SharedEventLoopGroup::SharedEventLoopGroup()
{
    static_assert(threadCount == 2, "m_contexts has one initialiser per thread");
    for (asio::io_context &context : m_contexts)
        m_work.push_back(asio::make_work_guard(context));
    startThreads();
}

void SharedEventLoopGroup::startThreads()
{
    std::lock_guard lock(m_mutex);
    for (asio::io_context &context : m_contexts) {
        ++m_runningThreads;
        m_threads.emplace_back([this, &context] { runThread(context); });
    }
}

SharedEventLoopGroup::Strand SharedEventLoopGroup::makeStrand()
{
    const unsigned index = m_nextContext.fetch_add(1, std::memory_order_relaxed) % threadCount;
    return asio::make_strand(m_contexts[index]);
}

void SharedEventLoopGroup::runThread(asio::io_context &context)
{
    CrashSignals::prepareThread();
    for (;;) {
        try {
            context.run();
            break;
        } catch (const std::exception &error) {
            // A handler must not end the loop of every tunnel; the one that threw has done its harm already.
            Logger::ssh().fault(QStringLiteral("tunnel event loop handler threw: ") + QString::fromUtf8(error.what()));
        }
    }
    std::lock_guard lock(m_mutex);
    --m_runningThreads;
    m_threadEnded.notify_all();
}

bool SharedEventLoopGroup::isShutDown() const
{
    std::lock_guard lock(m_mutex);
    return m_shutDown;
}

std::uint64_t SharedEventLoopGroup::addShutdownHook(ShutdownHook hook)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t handle = m_nextHook++;
    m_hooks.emplace(handle, std::move(hook));
    return handle;
}

void SharedEventLoopGroup::removeShutdownHook(std::uint64_t handle)
{
    std::lock_guard lock(m_mutex);
    m_hooks.erase(handle);
}

void SharedEventLoopGroup::shutdownGracefully() noexcept
{
    shared().shutdown();
}

void SharedEventLoopGroup::shutdown() noexcept
{
    std::map<std::uint64_t, ShutdownHook> hooks;
    {
        std::lock_guard lock(m_mutex);
        if (m_shuttingDown)
            return;
        m_shuttingDown = true;
        hooks.swap(m_hooks);
    }
    const steady_clock::time_point deadline = steady_clock::now() + shutdownLimit;
    try {
        for (auto &[handle, hook] : hooks)
            hook();
    } catch (...) {
        Logger::ssh().error(QStringLiteral("a tunnel could not be told to close at shutdown"));
    }
    for (auto &work : m_work)
        work.reset();

    std::unique_lock lock(m_mutex);
    // The closes need a moment of the loop; whatever is still busy after most of the time is stopped outright.
    const steady_clock::time_point graceful = deadline - shutdownLimit / 4;
    if (!m_threadEnded.wait_until(lock, graceful, [this] { return m_runningThreads == 0; })) {
        Logger::ssh().notice(QStringLiteral("tunnel event loop still busy at shutdown; stopping it"));
        for (asio::io_context &context : m_contexts)
            context.stop();
        m_threadEnded.wait_until(lock, deadline, [this] { return m_runningThreads == 0; });
    }
    const bool allEnded = m_runningThreads == 0;
    // Only with every thread gone may the closes that come later run on the spot; a stuck thread keeps it so.
    m_shutDown = allEnded;
    std::vector<std::thread> threads;
    threads.swap(m_threads);
    lock.unlock();
    for (std::thread &thread : threads) {
        // A thread that did not end in time is stuck in a handler; waiting longer would hang the quit.
        if (allEnded)
            thread.join();
        else
            thread.detach();
    }
    if (!allEnded)
        Logger::ssh().error(QStringLiteral("tunnel event loop did not end within %1 ms").arg(shutdownLimit.count()));
}
