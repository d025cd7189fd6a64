#pragma once

#include "Korvane/Platform/SSH/SSHSession.h"

#include <mutex>

// A connect that runs on another thread and may be cut short: cancel() interrupts the session while it connects and
// stops a connect that has not begun.
struct PendingConnect {
    std::mutex mutex;
    SSHSession *session = nullptr;
    bool cancelled = false;

    // False when the connect was cancelled before it began.
    bool attach(SSHSession *connecting)
    {
        std::lock_guard lock(mutex);
        if (cancelled)
            return false;
        session = connecting;
        return true;
    }
    void detach()
    {
        std::lock_guard lock(mutex);
        session = nullptr;
    }
    void cancel()
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (session)
            session->interrupt();
    }
};
