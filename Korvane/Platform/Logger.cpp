/*
 * Gives each log category a Logger bound to the application's subsystem. Every message passes
 * through escapedForLog before LogSink::write. The named loggers are function-local statics, built
 * once on first use and shared by reference for the life of the process.
 */
#include "Korvane/Platform/Logger.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/FileNameBytes.h"

const QString &logSubsystem()
{
    // Built on the first call only; C++ runs this initialisation once even when threads race to
    // it.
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
    LogSink::write(LogRecord{level, m_subsystem, m_category, escapedForLog(message)});
}

QString escapedForLog(const QString &message)
{
    // Line breaks, the other C0 and C1 controls, DEL, the Unicode line and paragraph separators
    // and any kept byte all need escaping.
    const auto needsEscape = [&message](qsizetype at) {
        const char16_t unit = message.at(at).unicode();
        return unit < 0x20 || (unit >= 0x7F && unit < 0xA0) || unit == 0x2028 || unit == 0x2029 ||
               FileNameBytes::isKeptByte(message, at);
    };
    // Scans for the first unit that needs escaping; a message with none is returned as it came,
    // and no new string is built.
    qsizetype first = 0;
    while (first < message.size() && !needsEscape(first))
        ++first;
    if (first == message.size())
        return message;
    QString escaped = message.left(first);
    escaped.reserve(message.size() + 16);
    for (qsizetype at = first; at < message.size(); ++at) {
        const char16_t unit = message.at(at).unicode();
        if (!needsEscape(at)) {
            escaped.append(message.at(at));
        } else if (unit == u'\n') {
            escaped.append(QLatin1String("\\n"));
        } else if (unit == u'\r') {
            escaped.append(QLatin1String("\\r"));
        } else if (unit == u'\t') {
            escaped.append(QLatin1String("\\t"));
        } else if (FileNameBytes::isKeptByte(message, at)) {
            escaped.append(QLatin1String("\\x") + QString::number(unit - 0xDC00, 16));
        } else if (unit < 0x100) {
            // Other single-byte units get two zero-padded hex digits: ESC (0x1B) becomes \x1b and
            // 0x85 becomes \x85.
            escaped.append(QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0')));
        } else {
            escaped.append(QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0')));
        }
    }
    return escaped;
}
