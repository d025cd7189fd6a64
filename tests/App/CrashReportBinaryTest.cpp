// The real program: a crash leaves a report, and the next start offers it once and deletes it.
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Each test gets its own home folder with data, cache and runtime folders, and an environment that
// points the program at them, so reports and askpass files stay inside the temporary folder.
class CrashReportBinary : public ::testing::Test {
protected:
    CrashReportBinary()
    {
        for (const char *folder : {"data", "cache", "runtime"})
            QDir(m_home.path()).mkpath(QString::fromLatin1(folder));
        ::chmod(QFile::encodeName(m_home.filePath(QStringLiteral("runtime"))).constData(), 0700);
        m_environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the main window show without a display.
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        // With KORVANE_DATA_DIR gone, the data folder follows XDG_DATA_HOME, which is where
        // reportPath looks.
        m_environment.remove(QStringLiteral("KORVANE_DATA_DIR"));
    }

    QString reportPath() const { return m_home.filePath(QStringLiteral("data/Korvane/crash_report.txt")); }

    // Starts Korvane and waits until its start-up ran past the crash handlers (they come before the askpass purge).
    void start(QProcess &process) const
    {
        // A stale password file is planted before every start, so the wait below has something to
        // watch vanish on both the crashing and the following run.
        const QString askpass = m_home.filePath(QStringLiteral("runtime/Korvane/askpass"));
        QDir().mkpath(askpass);
        ::chmod(QFile::encodeName(askpass).constData(), 0700);
        const QString stale = askpass + QStringLiteral("/profile.A.password");
        QFile file(stale);
        file.open(QIODevice::WriteOnly);
        file.close();

        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child before the program starts; a core limit of zero keeps the deliberate
        // SIGABRT from leaving a core file.
        process.setChildProcessModifier([] {
            const struct rlimit none {};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        process.start(QStringLiteral(KORVANE_BINARY), {});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return !QFile::exists(stale); }, 60000));
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
};

} // namespace

TEST_F(CrashReportBinary, ACrashLeavesAReportThatTheNextStartOffersOnce)
{
    QProcess crashing;
    start(crashing);
    ::kill(pid_t(crashing.processId()), SIGABRT);
    ASSERT_TRUE(crashing.waitForFinished(60000));
    EXPECT_EQ(crashing.exitStatus(), QProcess::CrashExit);
    QFile report(reportPath());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QByteArray written = report.readAll();
    report.close();
    // The underline is 26 "=" signs, one for each character of the title.
    EXPECT_TRUE(written.startsWith("Korvane Crash Report\n==========================\nDatum:       "));
    EXPECT_TRUE(written.contains("\nGrund: SIGABRT (Programmabbruch)\n\nStack Trace (raw):\n"));

    QProcess next;
    start(next);
    // Deleted as the window first shows, before the user decides.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(reportPath()); }, 60000));
    // Without a journal the log goes to standard error.
    if (!QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"))) {
        // Output is collected across polls because each readAll takes what it returns out of the
        // channel; merged channels put standard error into it.
        QByteArray output;
        EXPECT_TRUE(waitUntil(
            [&] {
                output += next.readAll();
                return output.contains("Offering the crash report of the previous run");
            },
            60000));
    }
    ::kill(pid_t(next.processId()), SIGTERM);
    // SIGTERM must end the program normally with code 0, even with the sheet still unanswered.
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(next.exitCode(), 0);
    // The report stays deleted although the user never chose to send or discard it.
    EXPECT_FALSE(QFile::exists(reportPath()));
}
