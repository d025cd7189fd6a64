#pragma once

// The heap a test's code takes above what the program held when it began, sampled from any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_TEST_HEAP_OF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_TEST_HEAP_OF_ASAN 1
#endif
#endif
#ifdef KORVANE_TEST_HEAP_OF_ASAN
// From the sanitizer's allocator interface, whose header GCC does not install.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

// The bytes the program's allocations hold now: AddressSanitizer's count where it replaces malloc (what it frees
// counts as freed at once, although it keeps the memory aside for a while), glibc's otherwise.
inline size_t heapInUse()
{
#ifdef KORVANE_TEST_HEAP_OF_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The highest heap use that sample() saw above the use at its start, from any thread.
class HeapPeak {
public:
    HeapPeak()
        : m_start(heapInUse())
    {}
    void sample()
    {
        const size_t now = heapInUse();
        size_t peak = m_peak.load();
        while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
        }
    }
    size_t aboveStart() const { return m_peak.load() > m_start ? m_peak.load() - m_start : 0; }

private:
    size_t m_start;
    std::atomic<size_t> m_peak{0};
};

// Samples `peak` every millisecond on a thread of its own for as long as it lives, for work that reports no
// progress to sample at.
class HeapSampler {
public:
    explicit HeapSampler(HeapPeak &peak)
        : m_thread([this, &peak] {
            while (!m_stopping) {
                peak.sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {}
    ~HeapSampler()
    {
        m_stopping = true;
        m_thread.join();
    }
    HeapSampler(const HeapSampler &) = delete;
    HeapSampler &operator=(const HeapSampler &) = delete;

private:
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
