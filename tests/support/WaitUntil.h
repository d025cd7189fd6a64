#pragma once

// Spins the event loop until a condition holds or the time runs out; for work that finishes on another thread.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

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
