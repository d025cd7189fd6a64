/*
 * Checks that loggers hand each message to one installed sink as a record with level, a common
 * subsystem, the logger's category and the message; that a shared logger is made once even when
 * first asked for from two threads; and that control and invisible characters in a message are
 * written as escapes, so text from a server cannot start a log line of its own. Installing an
 * empty handler ends a capture.
 */
#include "Korvane/Platform/Logger.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "support/LogCapture.h"

#include <QList>
#include <gtest/gtest.h>
#include <thread>

TEST(Logger, RecordsCarrySubsystemAndCategory)
{
    QList<LogRecord> records;
    // install replaces the handler for the whole process, so the test puts an empty one back
    // before checking.
    LogSink::install([&](const LogRecord &record) { records.append(record); });
    Logger::profiles().info(QStringLiteral("geladen"));
    Logger::security().error(QStringLiteral("kaputt"));
    Logger::makeLogger(QStringLiteral("Eigene")).debug(QStringLiteral("x"));
    LogSink::install({});

    ASSERT_EQ(records.size(), 3);
    for (const LogRecord &record : records)
        EXPECT_EQ(record.subsystem, QStringLiteral("org.vantrel.Korvane"));
    EXPECT_EQ(records[0].category, QStringLiteral("Profiles"));
    EXPECT_EQ(records[0].message, QStringLiteral("geladen"));
    EXPECT_EQ(records[1].category, QStringLiteral("Security"));
    EXPECT_EQ(records[1].level, LogLevel::error);
    EXPECT_EQ(records[2].category, QStringLiteral("Eigene"));
}

// A write copies the handler before it calls it: one on a thread that outlives a test's capture may still call the
// capture's handler after the capture ended.
TEST(Logger, ACapturesHandlerCalledAfterTheCaptureEndedIsHarmless)
{
    LogSink::Handler inFlight;
    {
        LogCapture capture;
        // install returns the handler it replaces; putting it straight back keeps the capture
        // working and leaves a copy here that outlives it.
        inFlight = LogSink::install({});
        LogSink::install(inFlight);
        Logger::ssh().info(QStringLiteral("gefangen"));
        EXPECT_EQ(capture.countStartingWith(QStringLiteral("gefangen")), 1);
    }
    // Calling the copy after the capture is gone must not crash.
    inFlight(LogRecord{LogLevel::debug, QStringLiteral("org.vantrel.Korvane"), QStringLiteral("SSH"),
                       QStringLiteral("zu spät")});
}

TEST(Logger, SharedLoggersAreCreatedOnceAcrossThreads)
{
    const Logger *fromThread = nullptr;
    // Either thread may reach sftp() first; one address for both proves a single instance.
    std::thread other([&] { fromThread = &Logger::sftp(); });
    const Logger *fromHere = &Logger::sftp();
    other.join();
    EXPECT_EQ(fromThread, fromHere);
    EXPECT_EQ(Logger::ssh().category(), QStringLiteral("SSH"));
}

TEST(Logger, ControlCharactersOfAMessageAreWrittenOut)
{
    QList<LogRecord> records;
    LogSink::install([&](const LogRecord &record) { records.append(record); });
    const QString fromServer = QStringLiteral("evil\nKORVANE_CATEGORY=Security\r\t\x1b[31m") + QChar(0x2028) +
                               QChar(0x85) + FileNameBytes::decode("caf\xE9");
    Logger::sftp().error(QStringLiteral("listing ") + fromServer);
    LogSink::install({});

    ASSERT_EQ(records.size(), 1);
    // The newline, carriage return, tab, escape, the line separator, U+0085 and the byte decode
    // kept from invalid UTF-8 all become backslash escapes, so the forged category stays inside
    // one message.
    EXPECT_EQ(records[0].message,
              QStringLiteral("listing evil\\nKORVANE_CATEGORY=Security\\r\\t\\x1b[31m\\u2028\\x85caf\\xe9"));
    const QString ordinary = QStringLiteral("Straße ü \\ 100 % [ok] ") + QString::fromUtf8("\xF0\x9F\x93\x81");
    // Printable non-ASCII, a backslash and a percent sign pass unchanged.
    EXPECT_EQ(escapedForLog(ordinary), ordinary);
}
