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

    void recordBuffer(std::size_t bytes)
    {
        std::size_t peak = peakConnectionBuffer.load(std::memory_order_relaxed);
        while (bytes > peak && !peakConnectionBuffer.compare_exchange_weak(peak, bytes, std::memory_order_relaxed)) {
        }
    }
};
