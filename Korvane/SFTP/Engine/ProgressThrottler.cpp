#include "Korvane/SFTP/Engine/ProgressThrottler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <cmath>

ProgressThrottler::ProgressThrottler(std::chrono::milliseconds minimumInterval, double minimumDelta, QObject *receiver,
                                     Sink sink, Clock clock)
    : m_minimumInterval(std::max(minimumInterval, std::chrono::milliseconds::zero()))
    , m_minimumDelta(minimumDelta)
    , m_receiver(receiver)
    , m_sink(std::move(sink))
    , m_clock(std::move(clock))
{}

std::chrono::nanoseconds ProgressThrottler::steadyClock()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

void ProgressThrottler::report(double value)
{
    // NaN counts as 0: it must not slip past every comparison below.
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    {
        std::lock_guard lock(m_mutex);
        const std::chrono::nanoseconds now = m_clock();
        const bool holdBack = clamped < 1 && clamped != 0 && std::abs(clamped - m_lastValue) < m_minimumDelta &&
                              now - m_lastReport < m_minimumInterval;
        if (holdBack) {
            m_scheduledValue = clamped;
            return;
        }
        m_lastValue = clamped;
        m_lastReport = now;
        m_scheduledValue.reset();
        // Posting under the lock keeps the deliveries in the order they were decided.
        deliver(clamped);
    }
}

void ProgressThrottler::flush()
{
    std::lock_guard lock(m_mutex);
    if (!m_scheduledValue)
        return;
    const double value = *std::exchange(m_scheduledValue, std::nullopt);
    m_lastValue = value;
    m_lastReport = m_clock();
    deliver(value);
}

void ProgressThrottler::deliver(double value)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // Calls queued on the application object run on the GUI thread in the order posted. The receiver is looked at
    // only there, where it is destroyed, so a sink never runs for a receiver that is gone.
    QMetaObject::invokeMethod(
        application,
        [receiver = m_receiver, sink = m_sink, value] {
            if (receiver)
                sink(value);
        },
        Qt::QueuedConnection);
}
