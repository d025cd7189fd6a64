#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/CopyName.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace SshTestPeers;
using namespace std::chrono_literals;

namespace {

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

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

FileItem fileItem(const QString &path, FileItemKind kind = FileItemKind::file, qint64 size = 0)
{
    FileItem item;
    item.path = path;
    item.name = QFileInfo(path).fileName();
    item.kind = kind;
    item.size = size;
    return item;
}

// Progress values as the loops report them, from the worker thread.
struct Recorded {
    std::mutex mutex;
    std::vector<double> values;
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
    QTemporaryDir folder;
    QString knownHosts;
    SFTPService service;
    QString local;
    QString remote;

    Connected(const SshdEnvironment &sshd, int port = 0, std::chrono::milliseconds operationTimeout = 30s)
        : knownHosts(writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), port))
        , service(dependencies(sshd, knownHosts, operationTimeout))
        , local(folder.filePath(QStringLiteral("local")))
        , remote(folder.filePath(QStringLiteral("remote")))
    {
        QDir().mkpath(local);
        QDir().mkpath(remote);
        SSHProfile profile = SSHProfile::make(QStringLiteral("Fixture"), QDateTime::currentDateTime());
        profile.host = sshd.host;
        profile.port = port ? port : sshd.port;
        profile.username = sshd.keyUser;
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = sshd.clientKeyEd25519;
        runTask(service.connect(profile));
    }

    static SFTPService::Dependencies dependencies(const SshdEnvironment &sshd, const QString &knownHosts,
                                                  std::chrono::milliseconds operationTimeout)
    {
        SFTPService::Dependencies made;
        made.knownHostsPath = knownHosts;
        made.operationTimeout = operationTimeout;
        made.makeAuthentication = [&sshd](const SSHProfile &profile) {
            return SSHClientAuthMethod::privateKey(profile.username, sshd.clientKeyEd25519);
        };
        return made;
    }

    QString localPath(const QString &name) const { return local + QLatin1Char('/') + name; }
    QString remotePath(const QString &name) const { return remote + QLatin1Char('/') + name; }
};

template<typename Error> Error failureOf(QCoro::Task<void> task)
{
    try {
        runTask(std::move(task));
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("the task did not fail as expected");
}

} // namespace

TEST(SFTPTransfer, UploadsAndDownloadsByteExactWithTheProgressOfEachChunk)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);

    struct Case {
        QString name;
        qsizetype size;
        std::vector<double> progress;
    };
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
        runTask(connected.service.upload(fileItem(connected.localPath(row.name)), connected.remote, up.callback()));
        EXPECT_EQ(readAll(connected.remotePath(row.name)), content);
        if (!row.progress.empty())
            EXPECT_EQ(up.values, row.progress);

        const QString destination = connected.localPath(row.name + QStringLiteral(".back"));
        Recorded down;
        runTask(connected.service.download(fileItem(connected.remotePath(row.name), FileItemKind::file, row.size),
                                           destination, down.callback()));
        EXPECT_EQ(readAll(destination), content);
        EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".part")));
        if (!row.progress.empty())
            EXPECT_EQ(down.values, row.progress);
        EXPECT_EQ(down.values.front(), 0.0);
        EXPECT_EQ(down.values.back(), 1.0);
    }

    // Over a longer remote file the upload leaves exactly the local length.
    writeFile(connected.remotePath(QStringLiteral("short")), QByteArray(5000, 'x'));
    writeFile(connected.localPath(QStringLiteral("short")), "kurz");
    runTask(connected.service.upload(fileItem(connected.localPath(QStringLiteral("short"))), connected.remote, {}));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("short"))), QByteArray("kurz"));

    // A file listed with size 0 that holds data comes whole, with only the ends reported; it replaces the old file.
    Recorded unknownSize;
    writeFile(connected.localPath(QStringLiteral("old")), "alt");
    runTask(connected.service.download(fileItem(connected.remotePath(QStringLiteral("two and a half chunks"))),
                                       connected.localPath(QStringLiteral("old")), unknownSize.callback()));
    EXPECT_EQ(readAll(connected.localPath(QStringLiteral("old"))).size(), 2621440);
    EXPECT_EQ(unknownSize.values, (std::vector<double>{0.0, 1.0}));

    // A directory item is refused before the session is even looked at.
    connected.service.disconnect();
    EXPECT_EQ(failureOf<SFTPServiceError>(
                  connected.service.upload(fileItem(connected.local, FileItemKind::directory), connected.remote, {}))
                  .debugDescription(),
              QStringLiteral("localItemIsDirectory(\"%1\")").arg(connected.local));
    EXPECT_EQ(
        failureOf<SFTPServiceError>(
            connected.service.upload(fileItem(connected.localPath(QStringLiteral("short"))), connected.remote, {}))
            .errorCase(),
        SFTPServiceError::Case::notConnected);
}

TEST(SFTPTransfer, StalePartFilesAndPlantedLinksAreNeverWrittenThrough)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    writeFile(connected.remotePath(QStringLiteral("data")), "neu");
    const FileItem remote = fileItem(connected.remotePath(QStringLiteral("data")), FileItemKind::file, 3);

    const QString destination = connected.localPath(QStringLiteral("data"));
    writeFile(destination + QStringLiteral(".part"), "stale content that is longer");
    runTask(connected.service.download(remote, destination, {}));
    EXPECT_EQ(readAll(destination), QByteArray("neu"));
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral(".part")));

    // A link planted at the temporary name is replaced, its target stays untouched.
    const QString victim = connected.localPath(QStringLiteral("victim"));
    writeFile(victim, "unberührt");
    const QString linked = connected.localPath(QStringLiteral("linked"));
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(linked + ".part").constData()), 0);
    runTask(connected.service.download(remote, linked, {}));
    EXPECT_EQ(readAll(victim), QByteArray("unberührt"));
    EXPECT_EQ(readAll(linked), QByteArray("neu"));

    // A directory at the destination is kept; the download fails and leaves no temporary file.
    QDir().mkpath(connected.localPath(QStringLiteral("folder")));
    failureOf<SystemError>(connected.service.download(remote, connected.localPath(QStringLiteral("folder")), {}));
    EXPECT_TRUE(QFileInfo(connected.localPath(QStringLiteral("folder"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(connected.localPath(QStringLiteral("folder.part"))));
}

TEST(SFTPTransfer, ADownloadCutOffMidwayLeavesTheOldFileAndNoPartFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    FreezableRelay relay(sshd.port);
    Connected connected(sshd, relay.port(), 500ms);
    const QByteArray content = randomBytes(32 * 1048576);
    writeFile(connected.remotePath(QStringLiteral("big")), content);
    const QString destination = connected.localPath(QStringLiteral("big"));
    writeFile(destination, "der alte Stand");

    const TransferProgress freezeAfterFirstChunk = [&relay](double fraction) {
        if (fraction > 0)
            relay.freeze();
    };
    const SSHClientError error = failureOf<SSHClientError>(connected.service.download(
        fileItem(connected.remotePath(QStringLiteral("big")), FileItemKind::file, content.size()), destination,
        freezeAfterFirstChunk));
    EXPECT_EQ(error.errorCase(), SSHClientError::Case::timedOut) << error.debugDescription().toStdString();
    EXPECT_EQ(readAll(destination), QByteArray("der alte Stand"));
    EXPECT_EQ(entriesOf(connected.local), QStringList{QStringLiteral("big")});
}

TEST(SFTPTransfer, AFailedUploadRemovesOnlyARemoteFileItCreated)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    // A folder opens like a file and fails on the first read, after the remote file was opened.
    const QString unreadable = connected.localPath(QStringLiteral("unlesbar"));
    QDir().mkpath(unreadable);
    const SystemError error =
        failureOf<SystemError>(connected.service.upload(fileItem(unreadable), connected.remote, {}));
    EXPECT_EQ(error.code(), EISDIR);
    EXPECT_FALSE(QFileInfo::exists(connected.remotePath(QStringLiteral("unlesbar"))));

    writeFile(connected.remotePath(QStringLiteral("unlesbar")), "vorher");
    failureOf<SystemError>(connected.service.upload(fileItem(unreadable), connected.remote, {}));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("unlesbar"))).isFile());
    EXPECT_TRUE(connected.service.sftpClient()->isSftpOpen());
}

TEST(SFTPFileOperations, RemoteOperations)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Connected connected(sshd);
    SFTPService &service = connected.service;

    runTask(service.createRemoteDirectory(QStringLiteral("neu"), connected.remote));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("neu"))).isDir());
    runTask(service.ensureRemoteDirectory(connected.remotePath(QStringLiteral("neu"))));
    writeFile(connected.remotePath(QStringLiteral("datei")), "x");
    runTask(service.ensureRemoteDirectory(connected.remotePath(QStringLiteral("datei"))));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("datei"))).isFile());
    runTask(service.ensureRemoteDirectory(connected.remotePath(QStringLiteral("neu/unter"))));
    EXPECT_TRUE(QFileInfo(connected.remotePath(QStringLiteral("neu/unter"))).isDir());

    // Rename within the directory; an existing target is never replaced.
    runTask(service.renameRemote(fileItem(connected.remotePath(QStringLiteral("datei"))), QStringLiteral("b.txt")));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("b.txt"))), QByteArray("x"));
    writeFile(connected.remotePath(QStringLiteral("c.txt")), "bleibt");
    failureOf<SSHClientError>(
        service.renameRemote(fileItem(connected.remotePath(QStringLiteral("b.txt"))), QStringLiteral("c.txt")));
    EXPECT_EQ(readAll(connected.remotePath(QStringLiteral("c.txt"))), QByteArray("bleibt"));

    // Free names from one listing.
    writeFile(connected.remotePath(QStringLiteral("notes.txt")), "");
    writeFile(connected.remotePath(QStringLiteral("notes (Kopie).txt")), "");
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
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + "/link").constData()), 0);
    runTask(service.removeRemote(tree, FileItemKind::directory));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readAll(outside + QStringLiteral("/keep")), QByteArray("keep"));

    service.disconnect();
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
    EXPECT_EQ(remoteCopyCommand(QStringLiteral("it's.txt"), QStringLiteral("/d/x y")),
              QStringLiteral("cp -R -- 'it'\\''s.txt' '/d/x y' 2>&1"));
}

TEST(SFTPFileOperations, LocalOperationsNeverReplaceAndNeverFollowLinks)
{
    QTemporaryDir folder;
    SFTPService service(SFTPService::Dependencies{});
    const QString root = folder.path();
    writeFile(root + QStringLiteral("/a.txt"), "a");
    writeFile(root + QStringLiteral("/b.txt"), "b");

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
    EXPECT_EQ(service.renameLocal(root + QStringLiteral("/a.txt"), QStringLiteral("c.txt")),
              root + QStringLiteral("/c.txt"));

    EXPECT_THROW(service.createLocalDirectory(QStringLiteral("x"), root + QStringLiteral("/missing")), SystemError);
    const QString made = service.createLocalDirectory(QStringLiteral("dir"), root);
    writeFile(made + QStringLiteral("/inner"), "i");
    ASSERT_EQ(::symlink("../c.txt", QFile::encodeName(made + QStringLiteral("/link")).constData()), 0);

    EXPECT_EQ(service.uniqueLocalName(QStringLiteral("dir"), root), QStringLiteral("dir (Kopie)"));
    service.copyLocal(made, root + QStringLiteral("/dir (Kopie)"));
    EXPECT_EQ(readAll(root + QStringLiteral("/dir (Kopie)/inner")), QByteArray("i"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/dir (Kopie)/link")).isSymLink());
    EXPECT_THROW(service.copyLocal(made, root + QStringLiteral("/dir (Kopie)")), SystemError);

    // A dangling link holds its name.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(root + QStringLiteral("/dir (Kopie 2)")).constData()), 0);
    EXPECT_EQ(service.uniqueLocalName(QStringLiteral("dir"), root), QStringLiteral("dir (Kopie 3)"));

    service.removeLocal(made);
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(readAll(root + QStringLiteral("/c.txt")), QByteArray("a"));
}
