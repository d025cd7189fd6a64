// Quitting during a large upload leaves no temporary file on the server: the exit asks the upload to stop and gives
// it up to a second to remove what it wrote. A server that no longer answers holds up the exit no longer than that,
// and the file that stays is logged.
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace SshTestPeers;

namespace {

struct QuitRun {
    bool ended = false;
    int exitCode = -1;
    QByteArray errors;
    // From the quit to the end of the process.
    qint64 quitMilliseconds = 0;
};

struct UploadFolders {
    QTemporaryDir folder;
    QString local = folder.filePath(QStringLiteral("gross.bin"));
    QString remote = folder.filePath(QStringLiteral("remote"));

    UploadFolders()
    {
        QDir().mkpath(remote);
        // 500 MiB that take no room here: the blocks of a sparse file read as zeros.
        QFile file(local);
        file.open(QIODevice::WriteOnly);
        file.resize(500LL << 20);
    }
    QStringList remoteEntries() const
    {
        return QDir(remote).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

// Runs the helper's upload through `port`, and quits it once data went out, right after `beforeQuit`.
QuitRun quitDuringUpload(const SshdEnvironment &sshd, int port, const UploadFolders &folders,
                         const std::function<void()> &beforeQuit)
{
    const QString knownHosts = writeKnownHosts(sshd, folders.folder.filePath(QStringLiteral("known_hosts")), port);
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The helper leaves the service to the exit on purpose, as Korvane does.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(KORVANE_UPLOAD_QUIT_HELPER),
                 {sshd.host, QString::number(port), sshd.keyUser, sshd.clientKeyEd25519, knownHosts, folders.local,
                  folders.remote});
    QuitRun run;
    QByteArray output;
    const bool uploading = waitUntil(
        [&] {
            output += helper.readAllStandardOutput();
            return output.contains("uploading") || helper.state() == QProcess::NotRunning;
        },
        60000);
    EXPECT_TRUE(uploading && output.contains("uploading")) << helper.readAllStandardError().toStdString();
    beforeQuit();
    QElapsedTimer clock;
    clock.start();
    helper.write("quit\n");
    run.ended = helper.waitForFinished(30000);
    run.quitMilliseconds = clock.elapsed();
    run.exitCode = helper.exitCode();
    run.errors = helper.readAllStandardError();
    if (!run.ended)
        helper.kill();
    return run;
}

} // namespace

TEST(SFTPUploadQuit, QuittingDuringALargeUploadLeavesNoTemporaryFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const UploadFolders folders;
    const QuitRun run = quitDuringUpload(sshd, sshd.port, folders, [] {});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("removed the partial upload " + QFile::encodeName(folders.remote)))
        << run.errors.toStdString();
    EXPECT_EQ(folders.remoteEntries(), QStringList());
    // Bounded, with the sanitizers' own work at exit on a loaded machine.
    EXPECT_LT(run.quitMilliseconds, 10000);
}

TEST(SFTPUploadQuit, AServerThatStoppedAnsweringHoldsUpTheQuitOnlyBriefly)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const UploadFolders folders;
    FreezableRelay relay(sshd.port);
    const QuitRun run = quitDuringUpload(sshd, relay.port(), folders, [&relay] { relay.freeze(); });
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The upload could not clean up: the exit cut it after its grace, far within the 30 s stall time-out, and says
    // what stays.
    EXPECT_TRUE(run.errors.contains(" stays on the server")) << run.errors.toStdString();
    EXPECT_LT(run.quitMilliseconds, 10000);
}
