#pragma once

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// The event loop of the tunnels: two threads, each running an Asio io_context of its own. Every tunnel listener,
// every accepted local connection and every tunnel's SSH session runs on it, each tunnel serialised on a strand of
// its own. A strand belongs to one thread's context (handed out in turns), so a tunnel's wake-ups never pass from
// one thread to the other: with one shared context every wake-up could, and those hand-offs took about a third of
// the CPU of a download. Tunnels still spread over both threads.
//
// Made on first use (thread-safe) and never replaced. shutdownGracefully() ends it: it tells every tunnel to close
// its session at once, lets the loop finish that work and joins both threads, all within shutdownLimit, and never
// throws. A process that never called it gets the same at exit, so no loop thread outlives the statics it uses.
class SharedEventLoopGroup {
public:
    static constexpr int threadCount = 2;
    static constexpr std::chrono::milliseconds shutdownLimit{2000};

    using Strand = asio::strand<asio::io_context::executor_type>;
    using ShutdownHook = std::function<void()>;

    static SharedEventLoopGroup &shared();
    static void shutdownGracefully() noexcept;

    // A strand on the next thread's context, in turns.
    Strand makeStrand();
    // True once shutdownGracefully() has ended the loop threads: work posted from then on never runs, so whoever
    // would post it does it on the spot instead.
    bool isShutDown() const;

    // A hook runs once, on the thread that shuts the group down, and must only post work to the loop. The handle
    // removes it again (its tunnel ended on its own).
    std::uint64_t addShutdownHook(ShutdownHook hook);
    void removeShutdownHook(std::uint64_t handle);

    SharedEventLoopGroup(const SharedEventLoopGroup &) = delete;
    SharedEventLoopGroup &operator=(const SharedEventLoopGroup &) = delete;

private:
    SharedEventLoopGroup();
    ~SharedEventLoopGroup() = delete;

    void startThreads();
    // Every loop thread begins here: the one place for set-up that each of them needs.
    void runThread(asio::io_context &context);
    void shutdown() noexcept;

    // One thread each, and each context is told that only one thread runs it.
    std::array<asio::io_context, threadCount> m_contexts{asio::io_context(1), asio::io_context(1)};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::atomic<unsigned> m_nextContext{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_threadEnded;
    std::vector<std::thread> m_threads;
    int m_runningThreads = 0;
    bool m_shuttingDown = false;
    bool m_shutDown = false;
    std::uint64_t m_nextHook = 1;
    std::map<std::uint64_t, ShutdownHook> m_hooks;
};
