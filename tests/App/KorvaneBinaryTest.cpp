// The real program, started as a user would: it must empty the askpass folder at start, and quit in order on
// the termination signals instead of being killed by them.
#include "Korvane/Profiles/ProfileStore.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Fixture parameterised by a signal number. Each instance gets its own temporary home with data,
// cache and runtime folders, and hands the child an environment whose HOME and XDG variables point
// into that tree, so the program reads and writes only there.
class KorvaneBinary : public ::testing::TestWithParam<int> {
protected:
    KorvaneBinary()
    {
        // The XDG base directory rules require the runtime folder to be private to its owner, so
        // it is set to 0700 after mkpath instead of being left to the umask.
        for (const char *folder : {"data", "cache", "runtime"})
            QDir(m_home.path()).mkpath(QString::fromLatin1(folder));
        ::chmod(QFile::encodeName(m_home.filePath(QStringLiteral("runtime"))).constData(), 0700);
        // The child starts from the test's own environment, so PATH and library lookup still work,
        // and only these variables are overridden. The offscreen platform lets the GUI program run
        // without a display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        m_process.setProcessEnvironment(environment);
        // The child's stdout and stderr go straight to the test's output, so the program's own
        // messages appear next to a failing assertion.
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    }

    // Covers a test that stopped before its signal ended the process: the child is killed and
    // reaped here, before m_home is removed.
    ~KorvaneBinary() override
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The folder inside the private runtime folder where the program keeps its askpass files; both
    // planted files go here.
    QString askpassFolder() const { return m_home.filePath(QStringLiteral("runtime/Korvane/askpass")); }

    // Creates the askpass folder with the same 0700 mode as the runtime folder, writes a file with
    // fixed content and returns its full path. The QFile closes when it goes out of scope, before
    // the path is returned.
    QString plantAskpassFile(const QString &name) const
    {
        QDir().mkpath(askpassFolder());
        ::chmod(QFile::encodeName(askpassFolder()).constData(), 0700);
        const QString path = askpassFolder() + QLatin1Char('/') + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("secret");
        return path;
    }

    // Declared before m_process, so it is destroyed after it. The destructor above has therefore
    // ended the child before QTemporaryDir deletes the tree.
    QTemporaryDir m_home;
    QProcess m_process;
};

} // namespace

// Seeds a profile store and a stale askpass file, then starts the program. It waits for the stale
// file to vanish, plants a second file, sends the parameter signal, and checks three things: an
// exit with code 0, the second file gone, and the store unchanged byte for byte.
TEST_P(KorvaneBinary, StartsCleansUpAndQuitsInOrderOnTheSignal)
{
    const QString profilesPath = m_home.filePath(QStringLiteral("data/Korvane/profiles.json"));
    QDir().mkpath(QFileInfo(profilesPath).absolutePath());
    SSHProfile profile = SSHProfile::make(QStringLiteral("Web"), QDateTime::currentDateTimeUtc());
    QFile seeded(profilesPath);
    ASSERT_TRUE(seeded.open(QIODevice::WriteOnly));
    // The encoded bytes are kept so the last check can compare the file on disk against exactly
    // what was seeded.
    const QByteArray stored = ProfileStore::encode({profile});
    seeded.write(stored);
    seeded.close();
    const QString stale = plantAskpassFile(QStringLiteral("profile.A.password"));

    // KORVANE_BINARY is a string macro naming the program under test; it is started with no
    // arguments.
    m_process.start(QStringLiteral(KORVANE_BINARY), {});
    ASSERT_TRUE(m_process.waitForStarted());
    // The purge runs after the signal handlers are in place.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(stale); }, 60000));
    // This file is planted only after the startup purge, so only the shutdown path can remove it.
    // If it is still there at the end, the program died from the signal without cleaning up.
    const QString written = plantAskpassFile(QStringLiteral("profile.B.passphrase"));

    ::kill(pid_t(m_process.processId()), GetParam());
    // QProcess reports a process ended by an unhandled signal as CrashExit. NormalExit together
    // with code 0 therefore shows that the program caught the signal and returned on its own.
    ASSERT_TRUE(m_process.waitForFinished(60000));
    EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_process.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(written));
    QFile after(profilesPath);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), stored);
}

// Runs the test once for each of the three signals. The name generator turns the number into a
// readable suffix such as SIGHUP; the default branch can only be reached by SIGINT, because no
// other value is listed.
INSTANTIATE_TEST_SUITE_P(Signals, KorvaneBinary, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             switch (info.param) {
                             case SIGTERM:
                                 return std::string("SIGTERM");
                             case SIGHUP:
                                 return std::string("SIGHUP");
                             default:
                                 return std::string("SIGINT");
                             }
                         });
