// Crashes for real: a helper program installs the crash reporter as Korvane does and then dies in one of the ways
// that must leave a report. The report is checked line by line against its layout.
#include "Korvane/App/BuildInfo.h"
#include "Korvane/Platform/CrashSignals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const QString secretArgument = QStringLiteral("argument-hunter2");
const QString secretEnvironment = QStringLiteral("environment-hunter2");

struct CrashCase {
    const char *mode;
    int signalNumber;
    const char *reason;
    // An exception report ("Stack Trace:") rather than one written by the signal handler ("Stack Trace (raw):").
    bool exceptionReport;
    // Overflowing stacks are deeper than the frames a report keeps.
    bool fullFrames = false;
};

// Names the case in test names and failures (the default prints the bytes).
void PrintTo(const CrashCase &crashCase, std::ostream *out)
{
    *out << crashCase.mode;
}

std::string caseName(const ::testing::TestParamInfo<CrashCase> &info)
{
    std::string name;
    for (const char *c = info.param.mode; *c; ++c) {
        if (*c != '-')
            name += *c;
    }
    return name;
}

int fileMode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

class CrashCapture : public ::testing::Test {
protected:
    QString dataFolder() const { return m_root.filePath(QStringLiteral("data/Korvane")); }
    QString reportPath() const { return dataFolder() + QStringLiteral("/crash_report.txt"); }

    // Runs the helper to its end; true when it died from `signalNumber`.
    ::testing::AssertionResult crash(const char *mode, int signalNumber)
    {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_DATA_DIR"), dataFolder());
        environment.insert(QStringLiteral("KORVANE_TEST_SECRET"), secretEnvironment);
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        // No core files from crashes made on purpose.
        helper.setChildProcessModifier([] {
            const struct rlimit none {};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        m_started = QDateTime::currentDateTimeUtc();
        helper.start(QStringLiteral(CRASH_HELPER), {QString::fromLatin1(mode), secretArgument});
        if (!helper.waitForFinished(60000))
            return ::testing::AssertionFailure() << "the helper did not end";
        m_ended = QDateTime::currentDateTimeUtc();
        if (helper.exitStatus() != QProcess::CrashExit)
            return ::testing::AssertionFailure() << "the helper exited with " << helper.exitCode();
        if (helper.exitCode() != signalNumber)
            return ::testing::AssertionFailure() << "the helper died from signal " << helper.exitCode();
        return ::testing::AssertionSuccess();
    }

    QByteArray report() const
    {
        QFile file(reportPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_root;
    QDateTime m_started;
    QDateTime m_ended;
};

class CrashReportLayout : public CrashCapture, public ::testing::WithParamInterface<CrashCase> {};

} // namespace

TEST_P(CrashReportLayout, LeavesAReportLineByLine)
{
    const CrashCase &crashCase = GetParam();
    ASSERT_TRUE(crash(crashCase.mode, crashCase.signalNumber));

    // The signal handler cannot create folders: install() made it, closed to others.
    EXPECT_EQ(fileMode(dataFolder()), 0700);
    ASSERT_TRUE(QFileInfo(reportPath()).isFile());
    EXPECT_EQ(fileMode(reportPath()), 0600);

    const QString text = QString::fromUtf8(report());
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 9) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Korvane Crash Report"));
    EXPECT_EQ(lines[1], QString(26, QLatin1Char('=')));
    const QRegularExpressionMatch date =
        QRegularExpression(QStringLiteral("^Datum:       (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)$"))
            .match(lines[2]);
    ASSERT_TRUE(date.hasMatch()) << lines[2].toStdString();
    const QDateTime installed = QDateTime::fromString(date.captured(1), Qt::ISODate);
    EXPECT_GE(installed, m_started.addSecs(-1));
    EXPECT_LE(installed, m_ended);
    EXPECT_EQ(lines[3], QStringLiteral("App-Version: ") + QString::fromUtf8(BuildInfo::version) +
                            QStringLiteral(" (Build ") + QString::fromUtf8(BuildInfo::buildNumber) + QLatin1Char(')'));
    EXPECT_EQ(lines[4], QStringLiteral("Linux:       ") + QSysInfo::prettyProductName());
    EXPECT_EQ(lines[5], QStringLiteral("Grund: ") + QString::fromUtf8(crashCase.reason));
    EXPECT_EQ(lines[6], QString());
    EXPECT_EQ(lines[7],
              crashCase.exceptionReport ? QStringLiteral("Stack Trace:") : QStringLiteral("Stack Trace (raw):"));

    // Frames as backtrace_symbols writes them: "program(function+0x1f) [0x5555…]".
    QStringList frames = lines.mid(8);
    if (crashCase.exceptionReport) {
        EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    } else {
        // Each frame line ends with a line feed.
        ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
        frames.removeLast();
        EXPECT_LE(frames.size(), CrashSignals::maximumFrames);
    }
    if (crashCase.fullFrames) {
        EXPECT_EQ(frames.size(), CrashSignals::maximumFrames);
    }
    ASSERT_FALSE(frames.isEmpty());
    const QRegularExpression frameLine(QStringLiteral("^\\S.*\\[0x[0-9a-f]+\\]$"));
    for (const QString &frame : frames) {
        EXPECT_TRUE(frameLine.match(frame).hasMatch()) << frame.toStdString();
    }

    // Header, reason and frames: nothing from the process's arguments or environment.
    EXPECT_FALSE(text.contains(secretArgument));
    EXPECT_FALSE(text.contains(secretEnvironment));
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashReportLayout,
    ::testing::Values(
        // The exception's report survives the abort() that follows it.
        CrashCase{"exception", SIGABRT, "std::runtime_error: Verbindung + Schlüssel & Wert = 42", true},
        CrashCase{"exception-without-text", SIGABRT, "int: Unbekannt", true},
        CrashCase{"exception-on-thread", SIGABRT, "std::length_error: zu lang", true},
        // Without an exception there is nothing but the abort to report.
        CrashCase{"terminate", SIGABRT, "SIGABRT (Programmabbruch)", false},
        CrashCase{"null", SIGSEGV, "SIGSEGV (Speicherzugriffsfehler)", false},
        CrashCase{"abort", SIGABRT, "SIGABRT (Programmabbruch)", false},
        CrashCase{"stack-overflow", SIGSEGV, "SIGSEGV (Speicherzugriffsfehler)", false, true},
        CrashCase{"stack-overflow-on-thread", SIGSEGV, "SIGSEGV (Speicherzugriffsfehler)", false, true},
        CrashCase{"divide-by-zero", SIGFPE, "SIGFPE (Gleitkommaausnahme)", false},
        CrashCase{"illegal-instruction", SIGILL, "SIGILL (Ungültige Anweisung)", false},
        CrashCase{"bus-error", SIGBUS, "SIGBUS (Bus-Fehler)", false}),
    caseName);

TEST_F(CrashCapture, APreambleLongerThanTheHeaderBufferIsCut)
{
    ASSERT_TRUE(crash("long-preamble", SIGABRT));
    const QByteArray written = report();
    const qsizetype kept = qsizetype(CrashSignals::headerCapacity) - 1;
    ASSERT_GT(written.size(), kept);
    EXPECT_EQ(written.left(kept), QByteArray(kept, 'x'));
    EXPECT_TRUE(written.mid(kept).startsWith("\nGrund: SIGABRT (Programmabbruch)\n\nStack Trace (raw):\n"));
}

TEST_F(CrashCapture, ALaterReportReplacesTheEarlierOne)
{
    ASSERT_TRUE(crash("exception", SIGABRT));
    ASSERT_TRUE(crash("null", SIGSEGV));
    const QByteArray written = report();
    EXPECT_EQ(written.count("Korvane Crash Report"), 1);
    EXPECT_TRUE(written.contains("\nGrund: SIGSEGV (Speicherzugriffsfehler)\n"));
    EXPECT_FALSE(written.contains("runtime_error"));
}

// A link planted at the report's place never leads a report elsewhere: the signal handler writes nothing, the
// exception report replaces the link.
TEST_F(CrashCapture, ALinkAtTheReportPathIsNotFollowed)
{
    for (const auto &[mode, signalNumber] : {std::pair{"null", SIGSEGV}, std::pair{"exception", SIGABRT}}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(QDir().mkpath(dataFolder()));
        const QString target = m_root.filePath(QStringLiteral("elsewhere.txt"));
        QFile elsewhere(target);
        ASSERT_TRUE(elsewhere.open(QIODevice::WriteOnly));
        elsewhere.write("untouched");
        elsewhere.close();
        QFile::remove(reportPath());
        ASSERT_TRUE(QFile::link(target, reportPath()));

        ASSERT_TRUE(crash(mode, signalNumber));
        ASSERT_TRUE(elsewhere.open(QIODevice::ReadOnly));
        EXPECT_EQ(elsewhere.readAll(), QByteArray("untouched"));
        elsewhere.close();
    }
    EXPECT_FALSE(QFileInfo(reportPath()).isSymLink());
    EXPECT_TRUE(report().contains("std::runtime_error"));
}
