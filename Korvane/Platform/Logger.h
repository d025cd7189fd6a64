#pragma once

#include "Korvane/Platform/LogSink.h"

#include <QString>

// A log destination for one category under Korvane's log subsystem.
class Logger {
public:
    static Logger makeLogger(const QString &category);

    static const Logger &profiles();
    static const Logger &ssh();
    static const Logger &sftp();
    static const Logger &security();

    const QString &subsystem() const { return m_subsystem; }
    const QString &category() const { return m_category; }

    void debug(const QString &message) const { log(LogLevel::debug, message); }
    void info(const QString &message) const { log(LogLevel::info, message); }
    void notice(const QString &message) const { log(LogLevel::notice, message); }
    void error(const QString &message) const { log(LogLevel::error, message); }
    void fault(const QString &message) const { log(LogLevel::fault, message); }
    void log(LogLevel level, const QString &message) const;

private:
    Logger(QString subsystem, QString category);

    QString m_subsystem;
    QString m_category;
};

// The log subsystem of every Korvane record.
const QString &logSubsystem();
