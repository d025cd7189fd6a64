#pragma once

#include <QString>
#include <functional>

enum class LogLevel { debug, info, notice, error, fault };

struct LogRecord {
    LogLevel level;
    QString subsystem;
    QString category;
    QString message;
};

// Where log records go: the systemd journal when its socket exists, else standard error. Tests replace the
// destination to read what was logged.
class LogSink {
public:
    using Handler = std::function<void(const LogRecord &)>;

    static void write(const LogRecord &record);
    // Replaces the destination for the whole process; an empty handler restores the default. Returns the
    // previous handler.
    static Handler install(Handler handler);
};
