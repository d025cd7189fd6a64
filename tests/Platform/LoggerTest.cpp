#include "Korvane/Platform/Logger.h"

#include <QList>
#include <gtest/gtest.h>
#include <thread>

TEST(Logger, RecordsCarrySubsystemAndCategory)
{
    QList<LogRecord> records;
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

TEST(Logger, SharedLoggersAreCreatedOnceAcrossThreads)
{
    const Logger *fromThread = nullptr;
    std::thread other([&] { fromThread = &Logger::sftp(); });
    const Logger *fromHere = &Logger::sftp();
    other.join();
    EXPECT_EQ(fromThread, fromHere);
    EXPECT_EQ(Logger::ssh().category(), QStringLiteral("SSH"));
}
