#pragma once

#include <QString>

// Keeps the computer from suspending by itself while the user is idle; a suspend the user asks for still happens.
// One lock at most: asking again while it is held, or while an answer is awaited, changes nothing. GUI thread only.
class IdleSleepInhibitor {
public:
    virtual ~IdleSleepInhibitor() = default;

    // Asks for the lock. The answer may come later; a refusal (no power manager, an error) leaves the lock
    // released and is not reported, so the next acquire() asks again.
    virtual void acquire(const QString &reason) = 0;
    // Gives the lock back, also one still being asked for (it is given back as soon as it arrives).
    virtual void release() = 0;
    // The lock is held, or asked for and not yet answered.
    virtual bool isActive() const = 0;
};
