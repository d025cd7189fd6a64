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

// `message` with its control characters written out ("\n", "\t", "\x1b", "\u2028"), so that a name or text
// chosen by a server cannot break a record into lines or pass for another record; a byte kept from a name that is
// not valid UTF-8 (see FileNameBytes) shows as "\xe9". Every record's message goes through it.
QString escapedForLog(const QString &message);
