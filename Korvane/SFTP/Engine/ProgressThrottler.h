#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// Rate-limits transfer progress on its way from a worker thread to the GUI thread: a value passes when it is 0 or
// 1, when it moved by at least the minimum change since the last delivery, or when the minimum interval has passed
// since then; others are held back for flush(). report() and flush() may be called from any thread and never wait
// for the sink. The sink runs on the GUI thread, in the order the deliveries were decided, and never after
// the receiver is gone.
class ProgressThrottler {
public:
    using Sink = std::function<void(double)>;
    // `receiver` lives on the GUI thread; once it is destroyed, deliveries still queued are dropped.
    // Monotonic time since an arbitrary origin; injected by tests.
    using Clock = std::function<std::chrono::nanoseconds()>;

    static constexpr std::chrono::milliseconds defaultInterval{33};
    static constexpr double defaultMinimumDelta = 0.005;

    ProgressThrottler(std::chrono::milliseconds minimumInterval, double minimumDelta, QObject *receiver, Sink sink,
                      Clock clock = steadyClock);

    void report(double value);
    void flush();

    static std::chrono::nanoseconds steadyClock();

private:
    void deliver(double value);

    const std::chrono::nanoseconds m_minimumInterval;
    const double m_minimumDelta;
    const QPointer<QObject> m_receiver;
    const Sink m_sink;
    const Clock m_clock;

    std::mutex m_mutex;
    double m_lastValue = -1;
    std::chrono::nanoseconds m_lastReport{0};
    std::optional<double> m_scheduledValue;
};
