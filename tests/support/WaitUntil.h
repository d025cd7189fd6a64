#pragma once

// The tests' one way to wait: spin the event loop until a condition holds or the time runs out, for work that
// finishes on another thread, in another process or in a later turn of the loop.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

template<typename Predicate> bool waitUntil(Predicate condition, int timeoutMs = 30000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, for effects that need some turns of it (deferred deletes, queued signals, a
// child's output on its way). Never a proof that something does not happen: for that, wait for what follows it.
inline void spin(int milliseconds = 20)
{
    QElapsedTimer elapsed;
    elapsed.start();
    waitUntil([&] { return elapsed.elapsed() >= milliseconds; }, milliseconds + 1000);
}

// Lets every timer that falls due within `milliseconds` from now fire first: waits for a timer of that interval,
// which Qt fires after all timers due before it, however late the loop gets to run. The way to check that something
// a timer would do does not happen; false when the loop did not get there in time.
inline bool waitPastTimers(int milliseconds)
{
    bool fired = false;
    QTimer after;
    after.setSingleShot(true);
    after.setTimerType(Qt::PreciseTimer);
    QObject::connect(&after, &QTimer::timeout, [&] { fired = true; });
    after.start(milliseconds);
    return waitUntil([&] { return fired; }, milliseconds + 30000);
}
