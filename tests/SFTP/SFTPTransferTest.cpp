/*
 * Checks SFTPService transfers and remote and local file operations against the fixture sshd and
 * variants of it: relays that freeze, servers with other MaxSessions, and scripted SFTP
 * subsystems. Connected logs in by key as the user who owns the test's temporary folders, so the
 * "local" and "remote" folders are both on this machine and the tests read the remote side
 * directly. Recorded collects progress values under a mutex, and chunkProgress gives the values
 * one lane reports. Long uploads and walks run as RunningTask beside the test and store their
 * failure through catching or uploadCatching, so the test can disconnect or kill the server
 * midway.
 */
#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHConnection.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/CopyName.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "support/FileItemAt.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/RunningTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/SshdSessions.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace SshTestPeers;
using namespace std::chrono_literals;

namespace {

// Always seeded with 42, so a call of the same size gives the same bytes again. Whole 4-byte words
// come from the generator, and the last size % 4 bytes hold the low byte of their index: size 10
// fills bytes 0 to 7 from two words and sets bytes 8 and 9 to 8 and 9.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qsizetype i = 0; i + 4 <= size; i += 4) {
        const quint32 value = generator.generate();
        memcpy(bytes.data() + i, &value, 4);
    }
    for (qsizetype i = size - size % 4; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

// Throws instead of returning empty, so a missing file cannot pass for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Includes hidden and system entries, so a leftover dot-named temporary shows up; sorted by name
// so the result can be compared with a fixed list.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Progress values as the loops report them, from the worker thread.
struct Recorded {
    std::mutex mutex;
    std::vector<double> values;
    // The callback captures this, so the Recorded must outlive the transfer that calls it.
    TransferProgress callback()
    {
        return [this](double value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
        };
    }
};

// The service logged in by key as the fixture's key user, who owns the test's temporary folders: the remote paths
// of these tests are folders of this machine, so the test looks at the "remote" side directly.
struct Connected {
    // Declared first because the initialisers below write known_hosts into it and build the local
    // and remote paths from it.
    QTemporaryDir folder;
    QString knownHosts;
    SFTPService service;
    QString local;
    QString remote;

    // A port of 0 makes the profile use the fixture's own port and is handed to writeKnownHosts as
    // given. operationTimeout and limits go into the service's dependencies.
    Connected(const SshdEnvironment &sshd, int port = 0, std::chrono::milliseconds operationTimeout = 30s,
              const RemoteTreeLimits &limits = {})
        : knownHosts(writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), port))
        , service(dependencies(sshd, knownHosts, operationTimeout, limits))
        , local(folder.filePath(QStringLiteral("local")))
        , remote(folder.filePath(QStringLiteral("remote")))
    {
        // Both folders exist before the first transfer, which writes into them.
        QDir().mkpath(local);
        QDir().mkpath(remote);
        SSHProfile profile = SSHProfile::make(QStringLiteral("Fixture"), QDateTime::currentDateTime());
        profile.host = sshd.host;
        profile.port = port ? port : sshd.port;
        profile.username = sshd.keyUser;
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = sshd.clientKeyEd25519;
        // A failed connect leaves the constructor with its exception, failing the test at once.
        runTask(service.connect(profile));
    }

    // Static so another test can build a service for another user. The provider captures sshd by
    // reference, so the environment must outlive the service, and every login uses the fixture's
    // Ed25519 key whatever the profile's key path says.
    static SFTPService::Dependencies dependencies(const SshdEnvironment &sshd, const QString &knownHosts,
                                                  std::chrono::milliseconds operationTimeout,
                                                  const RemoteTreeLimits &limits = {})
    {
        SFTPService::Dependencies made;
        made.knownHostsPath = knownHosts;
        made.operationTimeout = operationTimeout;
        made.remoteTreeLimits = limits;
        made.makeAuthentication = [&sshd](const SSHProfile &profile) {
            return SSHClientAuthMethod::privateKey(profile.username, sshd.clientKeyEd25519);
        };
        return made;
    }

    QString localPath(const QString &name) const { return local + QLatin1Char('/') + name; }
    QString remotePath(const QString &name) const { return remote + QLatin1Char('/') + name; }
};

// The request channels the connection's session has open now.
size_t openRequestChannels(SFTPService &service)
{
    // Reads the count inside a job the connection runs, the same way the service's own requests
    // reach the session.
    auto count = [](std::shared_ptr<SSHConnection> connection) -> QCoro::Task<size_t> {
        auto job = [](SSHJobContext &context) { return context.session().openRequestChannels(); };
        co_return co_await connection->run(std::move(job));
    };
    return runTask(count(service.sftpClient()));
}

// What one lane reports: 0.0 first, the end of every chunk of `size`, and 1.0 once more at the end.
std::vector<double> chunkProgress(qint64 size)
{
    // Example with a size of 2.5 chunks: the ends 1, 2 and 2.5 chunks give 0.4, 0.8 and 1.0; the
    // loop stops once end equals size, and the closing 1.0 follows. A size of 0 makes the first
    // end 0, so only 0.0 and 1.0 remain.
    std::vector<double> values{0.0};
    for (qint64 end = std::min<qint64>(transferChunkSize, size); end > 0;
         end = end == size ? 0 : std::min<qint64>(end + transferChunkSize, size))
        values.push_back(double(end) / double(size));
    values.push_back(1.0);
    return values;
}

// Like the other test file's failureOf, with a time limit handed to runTask; 60 s unless the test
// gives another.
template<typename Error, typename Result> Error failureOf(QCoro::Task<Result> task, int timeoutMs = 60000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("the task did not fail as expected");
}

// Wraps a job's output future in a task that returns the bytes.
QCoro::Task<QByteArray> awaitOutput(QFuture<QByteArray> future)
{
    co_return co_await future;
}

// Waits for a job's future and drops its output, for jobs whose failure is what the test checks.
QCoro::Task<void> awaitDone(QFuture<QByteArray> future)
{
    co_await future;
}

// A file whose name is given as bytes, beside the ones Qt can name.
void writeRaw(const QByteArray &path, const QByteArray &content)
{
    // open(2) takes the name as raw bytes, so names Qt cannot decode can be created. O_TRUNC
    // replaces old content, and a failure to open, write or close throws.
    FileDescriptor descriptor(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!descriptor.isOpen() ||
        !DescriptorIO::writeFull(descriptor.get(), content.constData(), size_t(content.size())) ||
        descriptor.close() != 0)
        throw std::runtime_error("cannot write " + path.toStdString());
}

// nullopt when the file cannot be opened, which the tests read as "not there". The content is read
// in 4 KiB pieces until readSome returns 0 or less.
std::optional<QByteArray> readRaw(const QByteArray &path)
{
    const FileDescriptor descriptor(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.isOpen())
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    for (ssize_t count; (count = DescriptorIO::readSome(descriptor.get(), buffer, sizeof(buffer))) > 0;)
        content.append(buffer, count);
    return content;
}

} // namespace

// Upload and download return the exact bytes for an empty file, a file of two and a half chunks
// and a large odd size, and report progress at every chunk end.
TEST(SFTPTransfer, UploadsAndDownloadsByteExactWithTheProgressOfEachChunk)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);

    struct Case {
        QString name;
        qsizetype size;
        std::vector<double> progress;
    };
    // The empty file reports only its two ends, and the 2.5-chunk file each chunk end plus the
    // closing 1.0. The large case has no expected list, so only the download's first and last
    // values are checked.
    const QList<Case> cases = {
        {QStringLiteral("empty"), 0, {0.0, 1.0}},
        {QStringLiteral("two and a half chunks"), 2621440, {0.0, 0.4, 0.8, 1.0, 1.0}},
        {QStringLiteral("odd size"), 24 * 1048576 + 12345, {}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name.toStdString());
        const QByteArray content = randomBytes(row.size);
        writeFile(connected.localPath(row.name), content);
        Recorded up;
        runTask(connected.service.upload(fileItemAt(connected.localPath(row.name)), connected.remote, up.callback()));
        EXPECT_EQ(readAll(connected.remotePath(row.name)), content);
        if (!row.progress.empty())
            EXPECT_EQ(up.values, row.progress);

        const QString destination = connected.localPath(row.name + QStringLiteral(".back"));
        Recorded down;
        // The item is listed with its real size, which lets the download report progress per
        // chunk.
        runTask(connected.service.download(fileItemAt(connected.remotePath(row.name), FileItemKind::file, row.size),
                                           destination, down.callback()));
        EXPECT_EQ(readAll(destination), content);
        // No temporary file stays.
        EXPECT_TRUE(entriesOf(connected.local).filter(QRegularExpression(QStringLiteral("^\\."))).isEmpty());
        if (!row.progress.empty())
            EXPECT_EQ(down.values, row.progress);
        EXPECT_EQ(down.values.front(), 0.0);
        EXPECT_EQ(down.values.back(), 1.0);
    }

    // Over a longer remote file the upload leaves exactly the local length.
    writeFile(connected.remotePath(QStringLiteral("short")), QByteArray(5000, 'x'));
    writeFile(connected.localPath(QStringLiteral("short")), "kurz");
    runTask(connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("short"))), connected.remote, {}));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("short"))), QByteArray("kurz"));

    // A file listed with size 0 that holds data comes whole, with only the ends reported; it replaces the old file.
    Recorded unknownSize;
    writeFile(connected.localPath(QStringLiteral("old")), "alt");
    // fileItemAt without a size lists the file as size 0; the download still brings all 2,621,440
    // bytes and replaces the three bytes of old.
    runTask(connected.service.download(fileItemAt(connected.remotePath(QStringLiteral("two and a half chunks"))),
                                       connected.localPath(QStringLiteral("old")), unknownSize.callback()));
    EXPECT_EQ(readAll(connected.localPath(QStringLiteral("old"))).size(), 2621440);
    EXPECT_EQ(unknownSize.values, (std::vector<double>{0.0, 1.0}));

    // A directory item is refused before the session is even looked at.
    connected.service.disconnect();
    EXPECT_EQ(failureOf<SFTPServiceError>(
                  connected.service.upload(fileItemAt(connected.local, FileItemKind::directory), connected.remote, {}))
                  .debugDescription(),
              QStringLiteral("localItemIsDirectory(\"%1\")").arg(connected.local));
    // A regular file on the disconnected service fails with notConnected instead.
    EXPECT_EQ(
        failureOf<SFTPServiceError>(
            connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("short"))), connected.remote, {}))
            .errorCase(),
        SFTPServiceError::Case::notConnected);
}

TEST(SFTPTransfer, ALargeFileGoesOverSeveralChannelsByteExactWithTheProgressOfEachChunk)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    // Twelve chunks and 12345 bytes, enough for several lanes and not a whole number of chunks.
    const qint64 size = 12 * transferChunkSize + 12345;
    const QByteArray content = randomBytes(size);
    writeFile(connected.localPath(QStringLiteral("gross")), content);
    // An older, longer file at the target ends at the new length.
    writeFile(connected.remotePath(QStringLiteral("gross")), randomBytes(20 * transferChunkSize).append('x'));

    Recorded up;
    runTask(connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("gross"))), connected.remote,
                                     up.callback()));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("gross"))), content);
    // The upload reports every chunk end in order, as one lane would.
    EXPECT_EQ(up.values, chunkProgress(size));
    // After the transfer the session holds parallelTransferChannels request channels.
    EXPECT_EQ(openRequestChannels(connected.service), parallelTransferChannels);

    const QString back = connected.localPath(QStringLiteral("zurück"));
    Recorded down;
    runTask(connected.service.download(
        fileItemAt(connected.remotePath(QStringLiteral("gross")), FileItemKind::file, size), back, down.callback()));
    EXPECT_EQ(readAll(back), content);
    // The lanes' answers come in any order, so a value may fall anywhere in its chunk; there is one per chunk.
    ASSERT_EQ(down.values.size(), chunkProgress(size).size());
    EXPECT_EQ(down.values.front(), 0.0);
    EXPECT_EQ(down.values.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(down.values.begin(), down.values.end()));

    // The channels stay in step for the next transfers, small ones too.
    writeFile(connected.localPath(QStringLiteral("klein")), "klein");
    runTask(connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("klein"))), connected.remote, {}));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("klein"))), QByteArray("klein"));
    runTask(connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("gross"))), connected.remote, {}));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("gross"))), content);
    EXPECT_EQ(openRequestChannels(connected.service), parallelTransferChannels);
}

// A download is given a size that no longer matches the file: shrunk into the second lane, shrunk
// to exactly a lane's start, or grown. Each time the local copy must match the actual file.
TEST(SFTPTransfer, ALaneDownloadFindsTheEndOfAFileThatChangedSinceItWasListed)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    struct Case {
        QString name;
        qint64 listed;
        qint64 actual;
    };
    const QList<Case> cases = {
        {QStringLiteral("shrank into the second lane"), 20 * transferChunkSize, 7 * transferChunkSize + 5},
        {QStringLiteral("shrank to a lane's start"), 20 * transferChunkSize, 10 * transferChunkSize},
        {QStringLiteral("grew"), 9 * transferChunkSize, 13 * transferChunkSize + 777},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name.toStdString());
        const QByteArray content = randomBytes(row.actual);
        writeFile(connected.remotePath(row.name), content);
        const QString destination = connected.localPath(row.name);
        // row.listed, not the real size, is what the download plans its lanes from.
        runTask(connected.service.download(fileItemAt(connected.remotePath(row.name), FileItemKind::file, row.listed),
                                           destination, {}));
        EXPECT_EQ(readAll(destination), content);
    }
    // Every case left the channels in place.
    EXPECT_EQ(openRequestChannels(connected.service), parallelTransferChannels);
}

// A download writes only its own temporary file and the destination: a .part file of the user's
// stays, a link under such a name stays a link with its target untouched, and a folder at the
// destination is not replaced.
TEST(SFTPTransfer, TheUsersFilesBesideTheDestinationAndLinksAmongThemAreNeverTouched)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    writeFile(connected.remotePath(QStringLiteral("data")), "neu");
    const FileItem remote = fileItemAt(connected.remotePath(QStringLiteral("data")), FileItemKind::file, 3);

    // The user's own unfinished download under the name the destination has with ".part".
    const QString destination = connected.localPath(QStringLiteral("data"));
    // A file named like an unfinished download, which the download must neither use nor remove.
    writeFile(destination + QStringLiteral(".part"), "halb geladen");
    runTask(connected.service.download(remote, destination, {}));
    EXPECT_EQ(readAll(destination), QByteArray("neu"));
    EXPECT_EQ(readAll(destination + QStringLiteral(".part")), QByteArray("halb geladen"));

    // A link under such a name stays a link, and its target stays untouched.
    const QString victim = connected.localPath(QStringLiteral("victim"));
    writeFile(victim, "unberührt");
    const QString linked = connected.localPath(QStringLiteral("linked"));
    // linked.part is a link to victim, so writing through that name would change victim.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(linked + ".part").constData()), 0);
    runTask(connected.service.download(remote, linked, {}));
    EXPECT_EQ(readAll(victim), QByteArray("unberührt"));
    EXPECT_EQ(readAll(linked), QByteArray("neu"));
    EXPECT_TRUE(QFileInfo(linked + QStringLiteral(".part")).isSymLink());

    // A directory at the destination is kept; the download fails and leaves no temporary file.
    QDir().mkpath(connected.localPath(QStringLiteral("folder")));
    // The download into a path that is a folder fails with SystemError and leaves the folder as it
    // was.
    failureOf<SystemError>(connected.service.download(remote, connected.localPath(QStringLiteral("folder")), {}));
    EXPECT_TRUE(QFileInfo(connected.localPath(QStringLiteral("folder"))).isDir());
    // Exactly these entries: nothing was added, and no temporary file remains.
    EXPECT_EQ(entriesOf(connected.local),
              (QStringList{QStringLiteral("data"), QStringLiteral("data.part"), QStringLiteral("folder"),
                           QStringLiteral("linked"), QStringLiteral("linked.part"), QStringLiteral("victim")}));
}

// The temporary name of a download is hidden and none of the names the download gives its files: a reserved name
// drawn is drawn again, and no entry that was there is touched.
TEST(SFTPTransfer, ADownloadsTemporaryFileTakesNoReservedName)
{
    // No server needed: createDownloadTemporary works on a local folder descriptor.
    QTemporaryDir folder;
    writeFile(folder.filePath(QStringLiteral("data.part")), "eigen");
    const FileDescriptor directory(
        ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.isOpen());
    QStringList refused;
    // Reports the first three names it is asked about as reserved and records them; every name
    // after that is free.
    const ReservedNames firstThree = [&refused](const QString &name) {
        if (refused.size() == 3)
            return false;
        refused << name;
        return true;
    };
    QByteArray made;
    // made receives the chosen temporary name as bytes.
    const FileDescriptor file = createDownloadTemporary(directory.get(), QStringLiteral("data"), firstThree,
                                                        folder.filePath(QStringLiteral("data")), made);
    ASSERT_TRUE(file.isOpen());
    const QString name = FileNameBytes::decode(made);
    // Three drawn names were refused, so the fourth was taken.
    EXPECT_EQ(refused.size(), 3);
    EXPECT_FALSE(refused.contains(name));
    // The name starts with a dot, so the temporary file is hidden.
    EXPECT_TRUE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    EXPECT_EQ(QFileInfo(folder.filePath(name)).size(), 0);
    EXPECT_EQ(readAll(folder.filePath(QStringLiteral("data.part"))), QByteArray("eigen"));

    // When every name drawn is reserved, nothing is made.
    EXPECT_THROW(createDownloadTemporary(
                     directory.get(), QStringLiteral("data"), [](const QString &) { return true; },
                     folder.filePath(QStringLiteral("data")), made),
                 SystemError);
    // Only the first temporary file and the user's data.part are there, so the failing call made
    // nothing.
    EXPECT_EQ(entriesOf(folder.path()), (QStringList{name, QStringLiteral("data.part")}));
}

// A download that stalls midway ends with timedOut and leaves the old local file and no temporary
// file.
TEST(SFTPTransfer, ADownloadCutOffMidwayLeavesTheOldFileAndNoPartFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    FreezableRelay relay(sshd.port);
    // Short enough to wait for, long enough that a busy machine does not run into it before the freeze.
    Connected connected(sshd, relay.port(), 2000ms);
    // 32 MiB, many chunks, so the freeze comes long before the end.
    const QByteArray content = randomBytes(32 * 1048576);
    writeFile(connected.remotePath(QStringLiteral("big")), content);
    const QString destination = connected.localPath(QStringLiteral("big"));
    writeFile(destination, "der alte Stand");

    // The first report above 0 freezes the relay, so later requests get no answer and the 2 s
    // operation time-out ends the download.
    const TransferProgress freezeAfterFirstChunk = [&relay](double fraction) {
        if (fraction > 0)
            relay.freeze();
    };
    const SSHClientError error = failureOf<SSHClientError>(connected.service.download(
        fileItemAt(connected.remotePath(QStringLiteral("big")), FileItemKind::file, content.size()), destination,
        freezeAfterFirstChunk));
    EXPECT_EQ(error.errorCase(), SSHClientError::Case::timedOut) << error.debugDescription().toStdString();
    // The old local content is still there, and no other entry was left in the local folder.
    EXPECT_EQ(readAll(destination), QByteArray("der alte Stand"));
    EXPECT_EQ(entriesOf(connected.local), QStringList{QStringLiteral("big")});
}

TEST(SFTPTransfer, AFailedUploadRemovesOnlyARemoteFileItCreated)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    // A regular file of this very process that fails on the first read (address 0 is never mapped), after the
    // remote file was opened.
    const QString unreadable = QStringLiteral("/proc/self/mem");
    const SystemError error =
        failureOf<SystemError>(connected.service.upload(fileItemAt(unreadable), connected.remote, {}));
    // The failed read surfaces as SystemError with EIO.
    EXPECT_EQ(error.code(), EIO);
    // The remote file the upload created was removed again.
    EXPECT_FALSE(QFileInfo::exists(connected.remotePath(QStringLiteral("mem"))));

    // A remote file that was there before the failed upload must stay.
    writeFile(connected.remotePath(QStringLiteral("mem")), "vorher");
    failureOf<SystemError>(connected.service.upload(fileItemAt(unreadable), connected.remote, {}));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("mem"))).isFile());
    // The local read failure did not close the session.
    EXPECT_TRUE(connected.service.sftpClient()->isSftpOpen());
}

// An upload, run alongside the test: its failure lands in `failure`.
QCoro::Task<> uploadCatching(SFTPService &service, FileItem item, QString remoteDirectory, TransferProgress progress,
                             std::shared_ptr<std::exception_ptr> failure)
{
    // item, remoteDirectory and progress are value parameters, so the coroutine frame keeps its
    // own copies while it runs; service is a reference and must outlive the upload.
    try {
        co_await service.upload(item, remoteDirectory, progress);
    } catch (...) {
        *failure = std::current_exception();
    }
}

// A local file of 500 MiB that takes no room: the blocks of a sparse file read as zeros.
FileItem sparseFile(const QString &path)
{
    // file.size() after the resize gives the item its size of 500 MiB.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(500LL << 20);
    return fileItemAt(path, FileItemKind::file, file.size());
}

// What an upload writes into before it takes the target's place.
QStringList temporaryUploads(const QString &remote)
{
    // Matches the upload's temporary names: a dot, the korvane-upload- prefix, lowercase hex
    // digits and .part.
    return entriesOf(remote).filter(QRegularExpression(QStringLiteral("^\\.korvane-upload-[0-9a-f]+\\.part$")));
}

// A 500 MiB upload into the remote folder, started and under way (or already over) when made.
struct LargeUpload {
    // underway and failure are declared before upload, so both exist before the upload's
    // initialiser starts it; the progress lambda captures this and sets underway from the first
    // fraction above 0. The RunningTask gets a 60 s limit.
    explicit LargeUpload(Connected &connected)
        : upload(uploadCatching(
                     connected.service, sparseFile(connected.localPath(QStringLiteral("gross.bin"))), connected.remote,
                     [this](double fraction) { underway = underway || fraction > 0; }, failure),
                 60000)
    {
        // started is true once the upload has moved past 0 or has already ended, within 60 s.
        started = waitUntil([&] { return underway.load() || upload.isDone(); }, 60000);
    }

    std::atomic<bool> underway{false};
    std::shared_ptr<std::exception_ptr> failure = std::make_shared<std::exception_ptr>();
    RunningTask upload;
    bool started = false;
};

// A disconnect during a large upload ends it with notConnected, removes its temporary file on the
// server and logs the removal once.
TEST(SFTPTransfer, AnUploadCutShortByADisconnectRemovesItsTemporaryFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    LogCapture log;
    LargeUpload large(connected);
    ASSERT_TRUE(large.started);
    RunningTask &upload = large.upload;
    const std::shared_ptr<std::exception_ptr> &failure = large.failure;
    // The upload is under way with exactly one temporary file on the remote side.
    ASSERT_EQ(temporaryUploads(connected.remote).size(), 1);

    connected.service.disconnect();
    ASSERT_TRUE(upload.waitForEnd());
    ASSERT_TRUE(*failure);
    try {
        std::rethrow_exception(*failure);
    } catch (const SSHClientError &error) {
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::notConnected) << error.debugDescription().toStdString();
    }
    // Nothing is left in the remote folder: no temporary file and no target.
    EXPECT_EQ(entriesOf(connected.remote), QStringList());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("removed the partial upload ") + connected.remote), 1);
}

// When the server dies during an upload, the temporary file cannot be removed; it stays on the
// remote side and one log line names it.
TEST(SFTPTransfer, AnUploadWhoseServerDiedLogsTheTemporaryFileThatStays)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    LogCapture log;
    LargeUpload large(connected);
    ASSERT_TRUE(large.started);
    RunningTask &upload = large.upload;
    const std::shared_ptr<std::exception_ptr> &failure = large.failure;

    ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);
    ASSERT_TRUE(upload.waitForEnd());
    ASSERT_TRUE(*failure);
    const QStringList left = temporaryUploads(connected.remote);
    ASSERT_EQ(left.size(), 1);
    // The log line holds the temporary file's full remote path and the words that it stays on the
    // server.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("the partial upload ") + connected.remotePath(left.first()) +
                                    QStringLiteral(" stays on the server")),
              1);
}

// Uploads refuse a pipe, a folder and a link to a device with localItemNotRegularFile, without
// waiting in an open; a directory upload passes over such entries, counts them and carries on.
TEST(SFTPTransfer, OnlyRegularFilesAreUploadedAndNoLocalOpenWaits)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    const QString tree = connected.localPath(QStringLiteral("mixed"));
    QDir().mkpath(tree);
    writeFile(tree + QStringLiteral("/plain"), "plain");
    const QString pipe = tree + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString zero = tree + QStringLiteral("/zero");
    // A link to /dev/zero, which followed would be a character device with no end.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString folder = connected.localPath(QStringLiteral("ordner"));
    QDir().mkpath(folder);

    // Should an open of the pipe wait for a writer, this one ends the wait, so the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        // Waits up to 5 s, then opens the pipe for writing; a reader blocked in open is released
        // by that, and with no reader the non-blocking open simply fails.
        for (int waited = 0; !done && waited < 5000; waited += 10)
            ::usleep(10000);
        if (!done) {
            FileDescriptor(::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)).close();
        }
    });
    // Each item fails with the same case and the German text naming its path, and nothing of its
    // name appears on the remote side.
    for (const QString &path : {pipe, folder, zero}) {
        const SFTPServiceError error =
            failureOf<SFTPServiceError>(connected.service.upload(fileItemAt(path), connected.remote, {}), 8000);
        EXPECT_EQ(error.errorCase(), SFTPServiceError::Case::localItemNotRegularFile) << path.toStdString();
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("Nur normale Dateien können hochgeladen werden, keine Pipes oder Geräte: ") + path);
        EXPECT_FALSE(QFileInfo::exists(connected.remotePath(QFileInfo(path).fileName()))) << path.toStdString();
    }
    done = true;
    writer.join();

    // In a tree they are passed over and counted.
    EXPECT_EQ(runTask(connected.service.uploadDirectory(tree, connected.remote, {}), 8000),
              (DirectoryTransferResult{1, 1, 2}));
    EXPECT_EQ(entriesOf(connected.remotePath(QStringLiteral("mixed"))), QStringList{QStringLiteral("plain")});
    EXPECT_TRUE(connected.service.sftpClient()->isSftpOpen());
}

// A file listed as a regular file and swapped for a link before the upload opens it is refused; a
// link the user chose as a link is followed.
TEST(SFTPTransfer, AFileSwappedForALinkAfterItWasListedIsNotUploaded)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    const QString secret = connected.localPath(QStringLiteral("id_ed25519"));
    writeFile(secret, "der private Schlüssel");
    const QString note = connected.localPath(QStringLiteral("notiz.txt"));
    writeFile(note, "Notiz");
    // The item keeps the kind file it had when it was listed.
    const FileItem listed = fileItemAt(note, FileItemKind::file);

    // Another user who may write into the folder swaps the listed file for a link before the upload opens it.
    ASSERT_EQ(
        ::rename(QFile::encodeName(note).constData(), QFile::encodeName(note + QStringLiteral(".alt")).constData()), 0);
    // notiz.txt is now a link to the key file, which the upload must not send.
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(note).constData()), 0);
    const SFTPServiceError error =
        failureOf<SFTPServiceError>(connected.service.upload(listed, connected.remote, {}), 8000);
    // The swap is refused as not a regular file, and nothing reaches the remote folder.
    EXPECT_EQ(error.errorCase(), SFTPServiceError::Case::localItemNotRegularFile);
    EXPECT_FALSE(QFileInfo::exists(connected.remotePath(QStringLiteral("notiz.txt"))));
    EXPECT_EQ(entriesOf(connected.remote), QStringList());

    // A link the user chose as such is followed to its file.
    runTask(connected.service.upload(fileItemAt(note, FileItemKind::symbolicLink), connected.remote, {}));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("notiz.txt"))), QByteArray("der private Schlüssel"));
}

TEST(SFTPTransfer, ACloseRefusedAfterTheLastWriteFailsTheUpload)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // The server takes every write, then reports the failure at the close, as a full disk or quota may.
    const DerivedSshd lateFailure(sshd,
                                  {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + closeFailingSftpServer(sshd)});
    // Connected to the derived server, whose SFTP subsystem is the close-failing script.
    Connected connected(sshd, lateFailure.port());
    // One chunk and five bytes, so the upload writes more than once before the close.
    writeFile(connected.localPath(QStringLiteral("voll")), randomBytes(1048576 + 5));

    const SSHClientError error = failureOf<SSHClientError>(
        connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("voll"))), connected.remote, {}));
    EXPECT_EQ(error.errorCase(), SSHClientError::Case::sftpStatus) << error.debugDescription().toStdString();
    // The close's status is passed on as SSH_FX_FAILURE.
    EXPECT_EQ(error.sftpStatusCode(), SSH_FX_FAILURE);
    // The new remote file is removed after the failed close.
    EXPECT_FALSE(QFileInfo::exists(connected.remotePath(QStringLiteral("voll"))));

    // A file that was there before stays, as after any failed upload.
    writeFile(connected.remotePath(QStringLiteral("voll")), "vorher");
    failureOf<SSHClientError>(
        connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("voll"))), connected.remote, {}));
    // An existing remote file is kept when the upload fails.
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("voll"))).isFile());
    EXPECT_TRUE(connected.service.sftpClient()->isSftpOpen());
}

TEST(SFTPTransfer, ALargeFileGoesOverTheChannelsAServerAllows)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // libssh's own SFTP channel takes one session of each server.
    struct Case {
        int maxSessions;
        size_t channels;
        QString notice;
    };
    // MaxSessions 1 and 2 both leave one SFTP channel, and 3 leaves two; each notice names the
    // bound the service ran into.
    const QList<Case> cases = {
        {1, 1, QStringLiteral(" opens no second SFTP channel")},
        {2, 1, QStringLiteral(" opens no SFTP channel beyond 1 ")},
        {3, 2, QStringLiteral(" opens no SFTP channel beyond 2 ")},
    };
    // Nine chunks and seven bytes, enough to want more channels than any of these servers allow.
    const qint64 size = 9 * transferChunkSize + 7;
    const QByteArray content = randomBytes(size);
    for (const Case &row : cases) {
        SCOPED_TRACE(row.maxSessions);
        const DerivedSshd derived(sshd, {QStringLiteral("MaxSessions %1").arg(row.maxSessions)});
        LogCapture log;
        Connected connected(sshd, derived.port());
        writeFile(connected.localPath(QStringLiteral("gross")), content);
        // Two rounds, so a second transfer on the reduced channels is checked too.
        for (int round = 0; round < 2; ++round) {
            Recorded up;
            runTask(connected.service.upload(fileItemAt(connected.localPath(QStringLiteral("gross"))), connected.remote,
                                             up.callback()));
            EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("gross"))), content);
            EXPECT_EQ(up.values, chunkProgress(size));
            const QString back = connected.localPath(QStringLiteral("zurück"));
            runTask(connected.service.download(
                fileItemAt(connected.remotePath(QStringLiteral("gross")), FileItemKind::file, size), back, {}));
            EXPECT_EQ(readAll(back), content);
        }
        EXPECT_EQ(runTask(connected.service.listRemote(connected.remote)).size(), 1);
        // The count of request channels matches what the server allowed.
        EXPECT_EQ(openRequestChannels(connected.service), row.channels);
        // The notice appears once per server, though two rounds of transfers ran.
        EXPECT_EQ(log.countStartingWith(QStringLiteral("127.0.0.1:") + QString::number(derived.port()) + row.notice),
                  1);
    }
}

// On a server that allows one session, transfers, listings, renames and removals all share that
// one channel and stay in step, refused requests included.
TEST(SFTPTransfer, AServerThatAllowsOneChannelStillTransfers)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const DerivedSshd single(sshd, {QStringLiteral("MaxSessions 1")});
    LogCapture log;
    Connected connected(sshd, single.port());
    SFTPService &service = connected.service;
    const QByteArray content = randomBytes(5 * 1048576 + 3);
    writeFile(connected.localPath(QStringLiteral("hin")), content);

    for (int round = 0; round < 2; ++round) {
        runTask(service.upload(fileItemAt(connected.localPath(QStringLiteral("hin"))), connected.remote, {}));
        EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("hin"))), content);
        const QString back = connected.localPath(QStringLiteral("zurück"));
        runTask(service.download(
            fileItemAt(connected.remotePath(QStringLiteral("hin")), FileItemKind::file, content.size()), back, {}));
        EXPECT_EQ(readAll(back), content);
        // libssh's own requests on the same channel stay in step.
        EXPECT_EQ(runTask(service.listRemote(connected.remote)).size(), 1);
        runTask(service.renameRemote(fileItemAt(connected.remotePath(QStringLiteral("hin"))), QStringLiteral("weg")));
        // The renamed file is removed, so the next round starts from an empty remote folder.
        runTask(service.removeRemote(connected.remotePath(QStringLiteral("weg")), FileItemKind::file));
    }
    // Refused requests leave the shared channel in step too.
    failureOf<SSHClientError>(service.download(fileItemAt(connected.remotePath(QStringLiteral("fehlt"))),
                                               connected.localPath(QStringLiteral("fehlt")), {}));
    // The listing after that failure finds the folder empty.
    EXPECT_TRUE(runTask(service.listRemote(connected.remote)).isEmpty());
    // The notice about the single channel was logged once for the whole test.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("127.0.0.1:") + QString::number(single.port()) +
                                    QStringLiteral(" opens no second SFTP channel")),
              1);
}

// Remote folder creation, renaming without replacing, free copy names, copying through a quoted
// command and removing a tree without following links.
TEST(SFTPFileOperations, RemoteOperations)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    SFTPService &service = connected.service;

    runTask(service.createRemoteDirectory(QStringLiteral("neu"), connected.remote));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("neu"))).isDir());
    // Ensuring a folder that exists is no error.
    runTask(service.ensureRemoteDirectory(connected.remotePath(QStringLiteral("neu"))));
    writeFile(connected.remotePath(QStringLiteral("datei")), "x");
    // Ensuring a path that is a file neither fails nor turns the file into a folder.
    runTask(service.ensureRemoteDirectory(connected.remotePath(QStringLiteral("datei"))));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("datei"))).isFile());
    // A missing folder is created under an existing one.
    runTask(service.ensureRemoteDirectory(connected.remotePath(QStringLiteral("neu/unter"))));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("neu/unter"))).isDir());

    // Rename within the directory; an existing target is never replaced.
    runTask(service.renameRemote(fileItemAt(connected.remotePath(QStringLiteral("datei"))), QStringLiteral("b.txt")));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("b.txt"))), QByteArray("x"));
    writeFile(connected.remotePath(QStringLiteral("c.txt")), "bleibt");
    // Renaming onto an existing name fails, and c.txt keeps its content.
    failureOf<SSHClientError>(
        service.renameRemote(fileItemAt(connected.remotePath(QStringLiteral("b.txt"))), QStringLiteral("c.txt")));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("c.txt"))), QByteArray("bleibt"));

    // Free names from one listing.
    writeFile(connected.remotePath(QStringLiteral("notes.txt")), "");
    writeFile(connected.remotePath(QStringLiteral("notes (Kopie).txt")), "");
    // "notes (Kopie).txt" is taken, so the next free name is "notes (Kopie 2).txt"; a name nobody
    // uses comes back as it is.
    EXPECT_EQ(runTask(service.uniqueRemoteName(QStringLiteral("notes.txt"), connected.remote)),
              QStringLiteral("notes (Kopie 2).txt"));
    EXPECT_EQ(runTask(service.uniqueRemoteName(QStringLiteral("frei"), connected.remote)), QStringLiteral("frei"));

    // The copy command quotes every path; a name with a quote and blanks survives it, and a missing source fails.
    const QString odd = QStringLiteral("it's a -n file");
    writeFile(connected.remotePath(odd), "quoted");
    runTask(service.copyRemote(connected.remotePath(odd), connected.remotePath(QStringLiteral("copy of it's"))));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("copy of it's"))), QByteArray("quoted"));
    const SSHClientError copyFailure = failureOf<SSHClientError>(
        service.copyRemote(connected.remotePath(QStringLiteral("fehlt")), connected.remotePath(QStringLiteral("z"))));
    // A missing source fails as commandFailed; the command's exit status 1 is given through
    // sftpStatusCode.
    EXPECT_EQ(copyFailure.errorCase(), SSHClientError::Case::commandFailed);
    EXPECT_EQ(copyFailure.sftpStatusCode(), 1);

    // Remove a tree depth-first; a link to a folder outside goes, its target stays.
    const QString tree = connected.remotePath(QStringLiteral("baum"));
    QDir().mkpath(tree + QStringLiteral("/s"));
    writeFile(tree + QStringLiteral("/s/f"), "f");
    writeFile(tree + QStringLiteral("/g"), "g");
    const QString outside = connected.folder.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    writeFile(outside + QStringLiteral("/keep"), "keep");
    // A link inside the tree to a folder outside it.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + "/link").constData()), 0);
    // The removal deletes the link itself, not the folder it points to, whose keep file is read
    // back below.
    runTask(service.removeRemote(tree, FileItemKind::directory));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readAll(outside + QStringLiteral("/keep")), QByteArray("keep"));

    service.disconnect();
    // After disconnect a removal fails with notConnected.
    EXPECT_EQ(failureOf<SFTPServiceError>(service.removeRemote(connected.remote, FileItemKind::directory)).errorCase(),
              SFTPServiceError::Case::notConnected);
}

TEST(SFTPFileOperations, CopyNamesAndTheCopyCommand)
{
    struct Row {
        QString name;
        QString first;
        QString second;
    };
    // The copy mark goes before the last extension only, so archive.tar.gz becomes "archive.tar
    // (Kopie).gz". A name with no dot after its first character, such as .bashrc, gets the mark at
    // the end.
    const QList<Row> rows = {
        {QStringLiteral("report.pdf"), QStringLiteral("report (Kopie).pdf"), QStringLiteral("report (Kopie 2).pdf")},
        {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar (Kopie).gz"),
         QStringLiteral("archive.tar (Kopie 2).gz")},
        {QStringLiteral("Makefile"), QStringLiteral("Makefile (Kopie)"), QStringLiteral("Makefile (Kopie 2)")},
        {QStringLiteral(".bashrc"), QStringLiteral(".bashrc (Kopie)"), QStringLiteral(".bashrc (Kopie 2)")},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(copyName(row.name, 1), row.first);
        EXPECT_EQ(copyName(row.name, 2), row.second);
    }
    // Each single quote becomes '\'' inside single quotes, "--" ends cp's options, and 2>&1 sends
    // error output along with the standard output.
    EXPECT_EQ(remoteCopyScript(QStringLiteral("it's.txt"), QStringLiteral("/d/x y")),
              QStringLiteral("cp -R -- 'it'\\''s.txt' '/d/x y' 2>&1\n"));
    // The command line holds no name at all; the script with the quoted paths is read by sh from
    // its standard input.
    EXPECT_EQ(remoteScriptCommand(), QStringLiteral("sh -s"));
}

// The user's login shell reads the command the server is given. Under fish, "\'" inside single quotes is an
// escape, so a name quoted for a POSIX shell could end its quotes early and run what follows; the copy reaches the
// login shell without any name.
TEST(SFTPFileOperations, ACopyRunsNoPartOfANameUnderALoginShellThatIsNotPOSIX)
{
    KORVANE_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/bin/fish")).isExecutable()) << "fish is in the test packages";
    ASSERT_FALSE(sshd.fishUser.isEmpty());
    QTemporaryDir folder;
    const QString knownHosts = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    // Connected::dependencies gives the fish user's login the fixture's key as well.
    SFTPService service(Connected::dependencies(sshd, knownHosts, 30s));
    SSHProfile profile = SSHProfile::make(QStringLiteral("Fisch"), QDateTime::currentDateTime());
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.fishUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;
    runTask(service.connect(profile));

    // A folder of the fish user's in its home, where a command that broke out would leave its mark.
    QTemporaryDir shared(sshd.fishUserHome + QStringLiteral("/geteilt-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    // The owner of the home folder, given to the shared folder and to each source file.
    struct stat home {};
    ASSERT_EQ(::stat(QFile::encodeName(sshd.fishUserHome).constData(), &home), 0);
    ASSERT_EQ(::chown(QFile::encodeName(shared.path()).constData(), home.st_uid, home.st_gid), 0);
    const QString mark = sshd.fishUserHome + QStringLiteral("/eingebrochen");
    // Any mark from an earlier run is removed first.
    QFile::remove(mark);

    // Names that try to end the quotes early under fish's escapes, a command substitution, and a
    // newline that would start a second line of script.
    const QStringList names = {
        QStringLiteral("it's"),
        QStringLiteral("a\\'; touch eingebrochen; #"),
        QStringLiteral("b\\'\\'; touch eingebrochen; echo '"),
        QStringLiteral("$(touch eingebrochen)"),
        QStringLiteral("zwei\nZeilen'; touch eingebrochen\n#"),
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString source = shared.filePath(name);
        writeFile(source, name.toUtf8());
        ASSERT_EQ(::chown(QFile::encodeName(source).constData(), home.st_uid, home.st_gid), 0);
        const QString copy = shared.filePath(name + QStringLiteral(" (Kopie)"));
        // Each name must be copied as a name, with its content intact.
        runTask(service.copyRemote(source, copy));
        EXPECT_EQ(readAll(copy), name.toUtf8());
    }
    // No name ran touch in the fish user's home.
    EXPECT_FALSE(QFileInfo::exists(mark));
    // Exactly one source and one copy per name, so no stray files were made either.
    EXPECT_EQ(entriesOf(shared.path()).size(), 2 * names.size());
}

// A remote command that stays silent longer than the stall time-out must keep running, while a
// server that stops answering during a command must still be found out.
TEST(SFTPFileOperations, ASilentRemoteCommandOutlastsTheStallTimeOut)
{
    KORVANE_REQUIRE_SSHD(sshd);
    FreezableRelay relay(sshd.port);
    // The relay lets the test freeze the server side; the stall time-out is 2 s.
    Connected connected(sshd, relay.port(), 2000ms);
    const std::shared_ptr<SSHConnection> client = connected.service.sftpClient();

    // Three stall time-outs of silence, as a large "cp -R" keeps.
    auto silent = [](SSHJobContext &context) { return runRemoteCommand(context, QStringLiteral("sleep 6")); };
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(awaitOutput(client->run(std::move(silent)))), QByteArray());
    // The command ran its full 6 s, minus a margin for the clock.
    EXPECT_GE(clock.elapsed(), 5900);
    writeFile(connected.remotePath(QStringLiteral("quelle")), "q");
    // A copy over the same connection works after the silent command.
    runTask(connected.service.copyRemote(connected.remotePath(QStringLiteral("quelle")),
                                         connected.remotePath(QStringLiteral("kopie"))));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("kopie"))), QByteArray("q"));

    // A server that stops answering during a command is still found out within the time-out.
    auto endless = [](SSHJobContext &context) { return runRemoteCommand(context, QStringLiteral("sleep 60")); };
    const QFuture<QByteArray> running = client->run(std::move(endless));
    // After 500 ms the relay freezes, so the sleep 60 command never answers.
    QTimer::singleShot(500, [&relay] { relay.freeze(); });
    clock.restart();
    const SSHClientError error = failureOf<SSHClientError>(awaitDone(running));
    EXPECT_EQ(error.errorCase(), SSHClientError::Case::timedOut) << error.debugDescription().toStdString();
    // The failure is a time-out, found within 8 s, long before the 60 s of sleep.
    EXPECT_LT(clock.elapsed(), 8000);
}

// The failure of a task run alongside the test lands in `failure`.
template<typename Result> QCoro::Task<> catching(QCoro::Task<Result> task, std::shared_ptr<std::exception_ptr> failure)
{
    // task is a value parameter, so the coroutine owns it; the stored failure is what the test
    // inspects once the RunningTask has ended.
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
}

// Gives the case of an SFTPServiceError. A null pointer or any other exception ends in a
// runtime_error, which fails the test.
SFTPServiceError::Case serviceErrorCase(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const SFTPServiceError &error) {
        return error.errorCase();
    } catch (...) {
    }
    throw std::runtime_error("no SFTPServiceError");
}

// A server decides how deep a tree is and how much a listing holds. One that makes up more than any file system
// holds meets the engine's bounds: a German error that names the bound, the session still usable, no stack or memory
// spent on it. The bounds are small here and the server's shapes match them: a tree 25 times deeper than a walk goes
// (the real ones: 100,000 levels against 4,096), a folder with one entry more than a listing takes.
TEST(SFTPFileOperations, TreesAndListingsAServerMakesUpStayWithinTheirBounds)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // The real bounds the German texts at the end name.
    static_assert(RemoteTreeLimits{}.depth == 4096 && RemoteTreeLimits{}.listingEntries == 2'000'000);
    RemoteTreeLimits limits;
    limits.depth = 100;
    limits.listingEntries = 2000;
    // Shape arguments for the script: a depth of 2500, 25 times limits.depth, and 2001 entries,
    // one more than limits.listingEntries.
    const QString shapes = QLatin1Char(' ') + QString::number(25 * limits.depth) + QLatin1Char(' ') +
                           QString::number(limits.listingEntries + 1);
    const DerivedSshd madeUp(
        sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + madeUpTreesSftpServer(sshd) + shapes});
    // The walks run side by side, each on a connection of its own.
    Connected removing(sshd, madeUp.port(), 30s, limits);
    Connected collecting(sshd, madeUp.port(), 30s, limits);
    Connected listing(sshd, madeUp.port(), 30s, limits);
    const QString deepRoot = QStringLiteral("/tief");
    const auto removeFailure = std::make_shared<std::exception_ptr>();
    const auto collectFailure = std::make_shared<std::exception_ptr>();
    const auto manyFailure = std::make_shared<std::exception_ptr>();
    const RunningTask remove(catching(removing.service.removeRemote(deepRoot, FileItemKind::directory), removeFailure));
    const RunningTask collect(catching(collecting.service.collectRemoteTree(deepRoot), collectFailure));
    const RunningTask many(catching(listing.service.listRemote(QStringLiteral("/viele")), manyFailure));

    // 2,500 levels of folders, removed and walked.
    ASSERT_TRUE(remove.waitForEnd(30000));
    // The removal stops at the depth bound with remoteTreeTooDeep.
    EXPECT_EQ(serviceErrorCase(*removeFailure), SFTPServiceError::Case::remoteTreeTooDeep);
    try {
        std::rethrow_exception(*removeFailure);
    } catch (const SFTPServiceError &error) {
        // The German text names the bound of 100 levels and the root.
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Der Remote-Ordner ist tiefer als 100 Ebenen "
                                                           "verschachtelt und wird nicht bearbeitet: /tief"));
    }
    ASSERT_TRUE(collect.waitForEnd(30000));
    EXPECT_EQ(serviceErrorCase(*collectFailure), SFTPServiceError::Case::remoteTreeTooDeep);
    try {
        std::rethrow_exception(*collectFailure);
    } catch (const SFTPServiceError &error) {
        // The error carries the bound it hit.
        EXPECT_EQ(error.limit(), limits.depth);
    }

    // More entries in one folder than a listing takes.
    ASSERT_TRUE(many.waitForEnd(30000));
    // The listing of /viele stops at 2001 entries, one past the bound.
    EXPECT_EQ(serviceErrorCase(*manyFailure), SFTPServiceError::Case::remoteListingTooLarge);
    try {
        std::rethrow_exception(*manyFailure);
    } catch (const SFTPServiceError &error) {
        // The German text writes the bound with a dot as thousands separator.
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("Der Remote-Ordner hat mehr als 2.000 Einträge und wird nicht gelesen: /viele"));
    }
    // A name longer than any file system's.
    const SFTPServiceError longName = failureOf<SFTPServiceError>(listing.service.listRemote(QStringLiteral("/lang")));
    // A name longer than 4,096 bytes stops the listing of /lang.
    EXPECT_EQ(longName.errorCase(), SFTPServiceError::Case::remoteNameTooLong);
    EXPECT_EQ(longName.errorDescription(),
              QStringLiteral("Der Server nennt im Remote-Ordner einen Namen mit mehr als 4.096 Bytes; der Ordner wird "
                             "nicht gelesen: /lang"));
    // Every connection is still open after its walk failed.
    for (const Connected *connected : {&removing, &collecting, &listing})
        EXPECT_TRUE(connected->service.sftpClient()->isSftpOpen());

    // The texts with the real bounds.
    const struct {
        SFTPServiceError::Case errorCase;
        qsizetype limit;
        QString text;
    } texts[] = {
        {SFTPServiceError::Case::remoteTreeTooDeep, RemoteTreeLimits{}.depth,
         QStringLiteral(
             "Der Remote-Ordner ist tiefer als 4.096 Ebenen verschachtelt und wird nicht bearbeitet: /tief")},
        {SFTPServiceError::Case::remoteListingTooLarge, RemoteTreeLimits{}.listingEntries,
         QStringLiteral("Der Remote-Ordner hat mehr als 2.000.000 Einträge und wird nicht gelesen: /tief")},
    };
    // An error built with the real limit and one built without any limit give the same text, so a
    // missing limit stands for the real bound.
    for (const auto &text : texts) {
        EXPECT_EQ(SFTPServiceError(text.errorCase, QStringLiteral("/tief"), text.limit).errorDescription(), text.text);
        EXPECT_EQ(SFTPServiceError(text.errorCase, QStringLiteral("/tief")).errorDescription(), text.text);
    }
}

// Trees without end, as a server makes them up whose folders list themselves: every walk (a download's, a
// removal's) ends with a German error once it has taken in as much as a walk may, in entries, in bytes of names or
// in the length of a path, and the connection stays usable. The limits are small here, so that the walks reach them
// soon; the shapes and the walks are the same with the real ones.
TEST(SFTPFileOperations, RemoteWalksOfTreesWithoutEndStopAtTheirBounds)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // The real bounds the German texts at the end name.
    static_assert(RemoteTreeLimits{}.entries >= 4'000'000 && RemoteTreeLimits{}.nameBytes >= 128 * 1024 * 1024);
    const DerivedSshd madeUp(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + madeUpTreesSftpServer(sshd)});
    RemoteTreeLimits limits;
    // A thousand listings of /schleife.
    limits.entries = 2000;
    // About 260 names of 4,000 bytes, the folders of /weit down to its eighth level.
    limits.nameBytes = 1024 * 1024;
    // The walks use the small limits; the server is the made-up trees script without shape
    // arguments.
    Connected connected(sshd, madeUp.port(), 30s, limits);
    enum class Walk { download, remove };
    const struct {
        QString root;
        Walk walk;
        SFTPServiceError::Case expected;
    } rows[] = {
        // Two folders in each: the tree doubles with every level and never ends.
        {QStringLiteral("/schleife"), Walk::download, SFTPServiceError::Case::remoteTreeTooLarge},
        {QStringLiteral("/schleife"), Walk::remove, SFTPServiceError::Case::remoteTreeTooLarge},
        // One folder in each, every level's path 4,001 characters longer.
        {QStringLiteral("/selbst"), Walk::download, SFTPServiceError::Case::remotePathTooLong},
        {QStringLiteral("/selbst"), Walk::remove, SFTPServiceError::Case::remotePathTooLong},
        // Two folders of 4,000 bytes in each: the names fill the walk before its paths grow too long; a removal
        // holds only the levels it is in.
        {QStringLiteral("/weit"), Walk::download, SFTPServiceError::Case::remoteTreeNamesTooLarge},
        {QStringLiteral("/weit"), Walk::remove, SFTPServiceError::Case::remotePathTooLong},
    };
    const QString target = connected.localPath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    for (const auto &row : rows) {
        // Names the walk in failure messages, such as "/weit remove".
        const std::string name = row.root.toStdString() + (row.walk == Walk::download ? " download" : " remove");
        const auto failure = std::make_shared<std::exception_ptr>();
        FileItem item;
        // The item's name is the root without its leading slash.
        item.name = row.root.mid(1);
        item.path = row.root;
        item.kind = FileItemKind::directory;
        // A download or a removal of the same root, run beside the test with its failure stored.
        const RunningTask walk(
            row.walk == Walk::download
                ? catching(connected.service.downloadDirectory(item, target, {}), failure)
                : catching(connected.service.removeRemote(row.root, FileItemKind::directory), failure));
        ASSERT_TRUE(walk.waitForEnd(30000)) << name;
        // The walk ends with the bound this shape reaches first.
        EXPECT_EQ(serviceErrorCase(*failure), row.expected) << name;
        EXPECT_TRUE(connected.service.sftpClient()->isSftpOpen()) << name;
    }
    // The walks left /schleife itself listable: two folders.
    EXPECT_EQ(runTask(connected.service.listRemote(QStringLiteral("/schleife"))).size(), 2);

    const struct {
        SFTPServiceError::Case errorCase;
        QString text;
    } texts[] = {
        {SFTPServiceError::Case::remoteTreeTooLarge,
         QStringLiteral("Der Remote-Ordner hat mit allen Unterordnern mehr als 4.000.000 Einträge und wird nicht "
                        "bearbeitet: /schleife")},
        {SFTPServiceError::Case::remoteTreeNamesTooLarge,
         QStringLiteral("Die Namen im Remote-Ordner und allen Unterordnern umfassen mehr als 128 MiB; der Ordner wird "
                        "nicht bearbeitet: /schleife")},
        {SFTPServiceError::Case::remotePathTooLong,
         QStringLiteral("Im Remote-Ordner liegt ein Pfad mit mehr als 32.768 Zeichen; der Ordner wird nicht "
                        "bearbeitet: /schleife")},
    };
    // Errors built without a limit name the real bounds.
    for (const auto &text : texts)
        EXPECT_EQ(SFTPServiceError(text.errorCase, QStringLiteral("/schleife")).errorDescription(), text.text);
}

TEST(SFTPFileOperations, ARemoteCommandThatWritesToStandardErrorStillEnds)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    // More than a read takes at once, so some of it waits unread when the command has ended.
    auto noisy = [](SSHJobContext &context) {
        return runRemoteCommand(context, remoteScriptCommand(),
                                QByteArrayLiteral("head -c 100000 /dev/zero | tr '\\0' x >&2; exit 3\n"));
    };
    const SSHClientError error =
        failureOf<SSHClientError>(awaitDone(connected.service.sftpClient()->run(std::move(noisy))), 20000);
    EXPECT_EQ(error.errorCase(), SSHClientError::Case::commandFailed) << error.debugDescription().toStdString();
    // The exit status comes through as 3.
    EXPECT_EQ(error.sftpStatusCode(), 3);
}

TEST(SFTPFileOperations, NamesThatAreNotUTF8KeepTheirBytes)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    SFTPService &service = connected.service;
    // Latin-1 "café.txt" and a name that really holds U+FFFD: both read "caf\uFFFD.txt" when decoded carelessly.
    const QList<QByteArray> names = {QByteArray("caf\xE9.txt"), QByteArray("caf\xEF\xBF\xBD.txt")};
    // Paths as raw bytes, to build names Qt cannot hold as text.
    const QByteArray remote = QFile::encodeName(connected.remote);
    const QByteArray local = QFile::encodeName(connected.local);
    for (const QByteArray &name : names)
        writeRaw(remote + '/' + name, "Inhalt von " + name);

    const QList<FileItem> listing = runTask(service.listRemote(connected.remote));
    ASSERT_EQ(listing.size(), 2);
    // Two different paths, though the names look the same when decoded carelessly.
    EXPECT_NE(listing[0].path, listing[1].path);
    for (const FileItem &item : listing) {
        // Both names are shown alike, yet encode gives each its own bytes back.
        EXPECT_EQ(FileNameBytes::displayed(item.name), QStringLiteral("caf\uFFFD.txt"));
        const QByteArray name = FileNameBytes::encode(item.name);
        ASSERT_TRUE(names.contains(name)) << name.toHex().toStdString();

        // The local name built from item.name must write the same bytes the remote file has.
        runTask(service.download(item, connected.local + QLatin1Char('/') + item.name, {}));
        EXPECT_EQ(readRaw(local + '/' + name), "Inhalt von " + name);

        // The rename keeps the original bytes and only adds .alt.
        runTask(service.renameRemote(item, item.name + QStringLiteral(".alt")));
        EXPECT_EQ(readRaw(remote + '/' + name + ".alt"), "Inhalt von " + name);
        EXPECT_FALSE(readRaw(remote + '/' + name));
        FileItem renamed = item;
        renamed.path = item.path + QStringLiteral(".alt");
        // Removal by the renamed path finds the file under its bytes.
        runTask(service.removeRemote(renamed.path, FileItemKind::file));
        EXPECT_FALSE(readRaw(remote + '/' + name + ".alt"));
    }

    // A tree that holds both goes up and comes down whole.
    const QByteArray tree = local + "/baum";
    ASSERT_EQ(::mkdir(tree.constData(), 0755), 0);
    for (const QByteArray &name : names)
        writeRaw(tree + '/' + name, name);
    // Two files and one folder go up, and nothing is passed over.
    EXPECT_EQ(runTask(service.uploadDirectory(FileNameBytes::decode(tree), connected.remote, {})),
              (DirectoryTransferResult{2, 1, 0}));
    FileItem folder = fileItemAt(connected.remotePath(QStringLiteral("baum")), FileItemKind::directory);
    const QString target = connected.localPath(QStringLiteral("zurück"));
    QDir().mkpath(target);
    // The folder comes back with both files under their original bytes.
    EXPECT_EQ(runTask(service.downloadDirectory(folder, target, {})), (DirectoryTransferResult{2, 1, 0}));
    for (const QByteArray &name : names) {
        EXPECT_EQ(readRaw(remote + "/baum/" + name), name);
        EXPECT_EQ(readRaw(QFile::encodeName(target) + "/baum/" + name), name);
    }
}

// Local renaming, folder creation, copying and removing on a service with empty dependencies, so
// no server is involved.
TEST(SFTPFileOperations, LocalOperationsNeverReplaceAndNeverFollowLinks)
{
    QTemporaryDir folder;
    SFTPService service(SFTPService::Dependencies{});
    const QString root = folder.path();
    writeFile(root + QStringLiteral("/a.txt"), "a");
    writeFile(root + QStringLiteral("/b.txt"), "b");

    // Renaming onto an existing name throws SystemError with EEXIST, and b.txt keeps its content.
    const SystemError exists = [&] {
        try {
            service.renameLocal(root + QStringLiteral("/a.txt"), QStringLiteral("b.txt"));
        } catch (const SystemError &error) {
            return error;
        }
        throw std::runtime_error("rename replaced the destination");
    }();
    EXPECT_EQ(exists.code(), EEXIST);
    EXPECT_EQ(readAll(root + QStringLiteral("/b.txt")), QByteArray("b"));
    // The rename returns the new full path.
    EXPECT_EQ(service.renameLocal(root + QStringLiteral("/a.txt"), QStringLiteral("c.txt")),
              root + QStringLiteral("/c.txt"));

    // Creating a folder inside a missing one fails instead of making the parents.
    EXPECT_THROW(service.createLocalDirectory(QStringLiteral("x"), root + QStringLiteral("/missing")), SystemError);
    const QString made = service.createLocalDirectory(QStringLiteral("dir"), root);
    writeFile(made + QStringLiteral("/inner"), "i");
    ASSERT_EQ(::symlink("../c.txt", QFile::encodeName(made + QStringLiteral("/link")).constData()), 0);

    // "dir" is taken, so the first copy name is "dir (Kopie)".
    EXPECT_EQ(service.uniqueLocalName(QStringLiteral("dir"), root), QStringLiteral("dir (Kopie)"));
    service.copyLocal(made, root + QStringLiteral("/dir (Kopie)"));
    EXPECT_EQ(readAll(root + QStringLiteral("/dir (Kopie)/inner")), QByteArray("i"));
    // The copy keeps the link as a link instead of copying its target.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/dir (Kopie)/link")).isSymLink());
    // Copying onto a name that now exists throws.
    EXPECT_THROW(service.copyLocal(made, root + QStringLiteral("/dir (Kopie)")), SystemError);

    // A dangling link holds its name.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(root + QStringLiteral("/dir (Kopie 2)")).constData()), 0);
    // The dangling link takes "dir (Kopie 2)", so the next free name is "dir (Kopie 3)".
    EXPECT_EQ(service.uniqueLocalName(QStringLiteral("dir"), root), QStringLiteral("dir (Kopie 3)"));

    service.removeLocal(made);
    EXPECT_FALSE(QFileInfo::exists(made));
    // Removing the folder took its link but not the file the link points to.
    EXPECT_EQ(readAll(root + QStringLiteral("/c.txt")), QByteArray("a"));
}
