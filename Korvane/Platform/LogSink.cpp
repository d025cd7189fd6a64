/*
 * Sends each LogRecord to the handler installed with install(). When none is installed, it goes to
 * the systemd journal if its socket existed at first use, and to stderr otherwise. The handler
 * lives in a function-local static guarded by one mutex.
 */
#include "Korvane/Platform/LogSink.h"

#include <QFileInfo>
#include <cstdio>
#include <mutex>
#include <syslog.h>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace {

std::mutex &sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

LogSink::Handler &installedHandler()
{
    static LogSink::Handler handler;
    return handler;
}

int priority(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::fault:
        return LOG_CRIT;
    }
    // Reached only for a value outside the enum's cases.
    return LOG_INFO;
}

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "notice";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "info";
}

bool journalAvailable()
{
    // Checked once and cached, so a journal started after the first log line is not used.
    static const bool available = QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
    return available;
}

void writeDefault(const LogRecord &record)
{
    const QByteArray message = record.message.toUtf8();
    const QByteArray subsystem = record.subsystem.toUtf8();
    const QByteArray category = record.category.toUtf8();
    if (journalAvailable()) {
        sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i", priority(record.level),
                        "SYSLOG_IDENTIFIER=korvane", "KORVANE_SUBSYSTEM=%s", subsystem.constData(),
                        "KORVANE_CATEGORY=%s", category.constData(), nullptr);
        return;
    }
    // One line per record: "[subsystem:category] level: message".
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem.constData(), category.constData(), levelName(record.level),
                 message.constData());
}

} // namespace

void LogSink::write(const LogRecord &record)
{
    // The handler is copied under the lock and called outside it, so a handler that logs or calls
    // install() does not block on the same mutex.
    Handler handler;
    {
        std::lock_guard lock(sinkMutex());
        handler = installedHandler();
    }
    if (handler)
        handler(record);
    else
        writeDefault(record);
}

LogSink::Handler LogSink::install(Handler handler)
{
    std::lock_guard lock(sinkMutex());
    // The previous handler comes back, so a caller can restore it later.
    return std::exchange(installedHandler(), std::move(handler));
}
