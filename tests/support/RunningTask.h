#pragma once

#include "support/WaitUntil.h"

#include <QCoroTask>
#include <memory>

// Runs a task alongside the test, for tests that act while it is under way; it ends on its own while the event
// loop runs. `timeoutMs` is how long waitForEnd() waits by default.
class RunningTask {
public:
    explicit RunningTask(QCoro::Task<> task, int timeoutMs = 30000)
        : m_timeoutMs(timeoutMs)
        , m_task(run(std::move(task), m_done))
    {}
    bool isDone() const { return *m_done; }
    bool waitForEnd() const { return waitForEnd(m_timeoutMs); }
    bool waitForEnd(int timeoutMs) const
    {
        return waitUntil([this] { return isDone(); }, timeoutMs);
    }

private:
    static QCoro::Task<> run(QCoro::Task<> task, std::shared_ptr<bool> done)
    {
        co_await std::move(task);
        *done = true;
    }
    int m_timeoutMs;
    std::shared_ptr<bool> m_done = std::make_shared<bool>(false);
    QCoro::Task<> m_task;
};
