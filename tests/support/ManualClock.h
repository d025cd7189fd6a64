#pragma once

// A steady clock that stands still until the test steps it, for code that takes its time from outside (a debounce,
// a timeout): the test decides what time it is instead of sleeping. Safe to read from any thread; it must outlive
// everything that reads it.
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <functional>

class ManualClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint now() const { return TimePoint(std::chrono::milliseconds(m_milliseconds.load())); }
    void advance(std::chrono::milliseconds step) { m_milliseconds += step.count(); }
    std::function<TimePoint()> source() const
    {
        return [this] { return now(); };
    }

private:
    std::atomic<qint64> m_milliseconds{1'000'000};
};
