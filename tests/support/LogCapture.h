#pragma once

// Collects the log records of a test, from whichever thread they come, for as long as it lives.
#include "Korvane/Platform/LogSink.h"

#include <QList>
#include <functional>
#include <memory>
#include <mutex>

class LogCapture {
public:
    LogCapture()
    {
        // A write copies the handler and calls it outside the sink's lock: a thread that outlives the test (a worker
        // that logs its end) may still call it once the capture is gone, so the records live as long as the handler.
        LogSink::install([records = m_records](const LogRecord &record) {
            const std::lock_guard lock(records->mutex);
            records->list.append(record);
        });
    }
    ~LogCapture() { LogSink::install({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<LogRecord> records() const
    {
        const std::lock_guard lock(m_records->mutex);
        return m_records->list;
    }

    qsizetype count(const std::function<bool(const LogRecord &)> &matches) const
    {
        const std::lock_guard lock(m_records->mutex);
        return std::count_if(m_records->list.cbegin(), m_records->list.cend(), matches);
    }

    // Records whose message starts with `prefix`.
    qsizetype countStartingWith(const QString &prefix) const
    {
        return count([&](const LogRecord &record) { return record.message.startsWith(prefix); });
    }

private:
    struct Records {
        std::mutex mutex;
        QList<LogRecord> list;
    };
    std::shared_ptr<Records> m_records = std::make_shared<Records>();
};
