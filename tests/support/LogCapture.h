#pragma once

// Collects the log records of a test, from whichever thread they come, for as long as it lives.
#include "Korvane/Platform/LogSink.h"

#include <QList>
#include <functional>
#include <mutex>

class LogCapture {
public:
    LogCapture()
    {
        LogSink::install([this](const LogRecord &record) {
            const std::lock_guard lock(m_mutex);
            m_records.append(record);
        });
    }
    ~LogCapture() { LogSink::install({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<LogRecord> records() const
    {
        const std::lock_guard lock(m_mutex);
        return m_records;
    }

    qsizetype count(const std::function<bool(const LogRecord &)> &matches) const
    {
        const std::lock_guard lock(m_mutex);
        return std::count_if(m_records.cbegin(), m_records.cend(), matches);
    }

    // Records whose message starts with `prefix`.
    qsizetype countStartingWith(const QString &prefix) const
    {
        return count([&](const LogRecord &record) { return record.message.startsWith(prefix); });
    }

private:
    mutable std::mutex m_mutex;
    QList<LogRecord> m_records;
};
