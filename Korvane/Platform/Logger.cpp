#include "Korvane/Platform/Logger.h"

#include "Korvane/Platform/AppPaths.h"

const QString &logSubsystem()
{
    static const QString subsystem = QString::fromLatin1(AppPaths::bundleIdentifier);
    return subsystem;
}

Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{}

Logger Logger::makeLogger(const QString &category)
{
    return Logger(logSubsystem(), category);
}

const Logger &Logger::profiles()
{
    static const Logger logger = makeLogger(QStringLiteral("Profiles"));
    return logger;
}

const Logger &Logger::ssh()
{
    static const Logger logger = makeLogger(QStringLiteral("SSH"));
    return logger;
}

const Logger &Logger::sftp()
{
    static const Logger logger = makeLogger(QStringLiteral("SFTP"));
    return logger;
}

const Logger &Logger::security()
{
    static const Logger logger = makeLogger(QStringLiteral("Security"));
    return logger;
}

void Logger::log(LogLevel level, const QString &message) const
{
    LogSink::write(LogRecord{level, m_subsystem, m_category, message});
}
