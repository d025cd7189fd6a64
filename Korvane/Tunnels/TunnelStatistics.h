#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Counters of one running tunnel, written on its strand and readable from any thread.
struct TunnelStatistics {
    std::atomic<std::uint64_t> acceptedConnections{0};
    std::atomic<std::uint64_t> openConnections{0};
    // The most bytes from the server that one connection held at a time while its local reader was slower.
    std::atomic<std::size_t> peakConnectionBuffer{0};
    // The most bytes that the closed channels of one session held at a time until the server answered their closes.
    std::atomic<std::size_t> peakHeldAfterClose{0};

    void recordBuffer(std::size_t bytes) { raise(peakConnectionBuffer, bytes); }
    void recordHeldAfterClose(std::size_t bytes) { raise(peakHeldAfterClose, bytes); }

private:
    static void raise(std::atomic<std::size_t> &peak, std::size_t bytes)
    {
        std::size_t seen = peak.load(std::memory_order_relaxed);
        while (bytes > seen && !peak.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
        }
    }
};
