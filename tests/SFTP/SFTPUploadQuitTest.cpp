// Quitting during a large upload leaves no temporary file on the server: the exit asks the upload to stop and gives
// it up to a second to remove what it wrote. A server that no longer answers holds up the exit no longer than that,
// and the file that stays is logged and noted, as is the temporary of a process that is killed; the next connection
// of the profile removes it.
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"
#include "support/FileLockHolder.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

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
    QString note = folder.filePath(QStringLiteral("data/upload-temporaries.json"));
    QUuid profileID = QUuid::createUuid();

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

enum class Ending { quit, kill };

// Runs the helper's upload through `port`, and quits it (or kills it) once data went out, right after `beforeQuit`.
// Temporaries of `notedBeforeFrom` bytes and more are noted before they are created; a change of the note waits at
// most `noteLockWait` for another process's lock.
QuitRun quitDuringUpload(const SshdEnvironment &sshd, int port, const UploadFolders &folders,
                         const std::function<void()> &beforeQuit, Ending ending = Ending::quit,
                         quint64 notedBeforeFrom = std::numeric_limits<quint64>::max(),
                         std::chrono::milliseconds noteLockWait = UploadTemporaryNote::defaultLockWait)
{
    const QString knownHosts = writeKnownHosts(sshd, folders.folder.filePath(QStringLiteral("known_hosts")), port);
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The helper leaves the service to the exit on purpose, as Korvane does.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    helper.setProcessEnvironment(environment);
    helper.start(QStringLiteral(KORVANE_UPLOAD_QUIT_HELPER),
                 {sshd.host, QString::number(port), sshd.keyUser, sshd.clientKeyEd25519, knownHosts, folders.local,
                  folders.remote, folders.note, folders.profileID.toString(), QString::number(notedBeforeFrom),
                  QString::number(noteLockWait.count())});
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
    if (ending == Ending::kill)
        helper.kill();
    else
        helper.write("quit\n");
    run.ended = helper.waitForFinished(30000);
    run.quitMilliseconds = clock.elapsed();
    run.exitCode = helper.exitCode();
    run.errors = helper.readAllStandardError();
    if (!run.ended)
        helper.kill();
    return run;
}

UploadTemporaryNote::Server serverOf(const SshdEnvironment &sshd, int port, const UploadFolders &folders)
{
    return {folders.profileID, sshd.host, port, sshd.keyUser};
}

// What the note holds for the helper's profile and server.
QStringList notedPaths(const SshdEnvironment &sshd, int port, const UploadFolders &folders)
{
    QStringList paths;
    const std::optional<QList<UploadTemporaryNote::Entry>> entries =
        UploadTemporaryNote(folders.note).entriesOf(serverOf(sshd, port, folders));
    for (const UploadTemporaryNote::Entry &entry : entries.value())
        paths.append(entry.path);
    return paths;
}

// Connects the helper's profile from this process, as the next start of Korvane would.
std::unique_ptr<SFTPService> connectAgain(const SshdEnvironment &sshd, const UploadFolders &folders)
{
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = writeKnownHosts(sshd, folders.folder.filePath(QStringLiteral("known_hosts_again")));
    dependencies.uploadTemporaryNote = folders.note;
    dependencies.makeAuthentication = [&sshd](const SSHProfile &profile) {
        return SSHClientAuthMethod::privateKey(profile.username, sshd.clientKeyEd25519);
    };
    auto service = std::make_unique<SFTPService>(dependencies);
    SSHProfile profile = SSHProfile::make(QStringLiteral("Quit"), QDateTime::currentDateTime());
    profile.id = folders.profileID;
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;
    runTask(service->connect(profile));
    return service;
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
    EXPECT_FALSE(QFile::exists(folders.note));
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
    // Noted on the way out, for the next connection, though it was not noted when it was made.
    const QStringList left = folders.remoteEntries();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(notedPaths(sshd, relay.port(), folders), QStringList{folders.remote + QLatin1Char('/') + left.first()});
}

// Another Korvane that was stopped while it held the note's lock does not hold up the quit, however long a change of
// the note may wait otherwise: what stays on the server is logged as not noted.
TEST(SFTPUploadQuit, ALockHeldByAnotherProcessDoesNotHoldUpTheQuit)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const UploadFolders folders;
    FreezableRelay relay(sshd.port);
    const QString noteFolder = QFileInfo(folders.note).path();
    QDir().mkpath(noteFolder);
    FileLockHolder holder(noteFolder + QStringLiteral("/upload-temporaries.lock"));
    ASSERT_TRUE(holder.holds());
    const QuitRun run = quitDuringUpload(
        sshd, relay.port(), folders, [&relay] { relay.freeze(); }, Ending::quit, std::numeric_limits<quint64>::max(),
        std::chrono::milliseconds(60000));
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("held by another process while this one quits")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(" could not be noted: remove it by hand")) << run.errors.toStdString();
    EXPECT_LT(run.quitMilliseconds, 10000);
    holder.release();
    EXPECT_EQ(notedPaths(sshd, relay.port(), folders), QStringList());
    EXPECT_EQ(folders.remoteEntries().size(), 1);
}

TEST(SFTPUploadQuit, TheTemporaryOfAKilledLargeUploadIsRemovedAtTheNextConnection)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const UploadFolders folders;
    const QuitRun run = quitDuringUpload(
        sshd, sshd.port, folders, [] {}, Ending::kill, 64 << 20);
    ASSERT_TRUE(run.ended);
    const QStringList left = folders.remoteEntries();
    ASSERT_EQ(left.size(), 1);
    const QString temporary = folders.remote + QLatin1Char('/') + left.first();
    ASSERT_EQ(notedPaths(sshd, sshd.port, folders), QStringList{temporary});

    const std::unique_ptr<SFTPService> service = connectAgain(sshd, folders);
    EXPECT_TRUE(waitUntil([&] { return folders.remoteEntries().isEmpty(); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return notedPaths(sshd, sshd.port, folders).isEmpty(); }, 20000));
}
