#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/RemoteListingBuilder.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "support/LocalTree.h"
#include "support/RunTask.h"
#include "support/RunningTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace SshTestPeers;

namespace {

void makeTree(const QString &root, const QString &outside)
{
    QDir().mkpath(root + QStringLiteral("/a/b/c"));
    QDir().mkpath(root + QStringLiteral("/.hidden"));
    writeFile(root + QStringLiteral("/top.txt"), "top");
    writeFile(root + QStringLiteral("/.dotfile"), "dot");
    writeFile(root + QStringLiteral("/a/b/c/deep.bin"), QByteArray(3 * 1048576 + 7, 'd'));
    writeFile(root + QStringLiteral("/.hidden/inner"), "inner");
    writeFile(root + QStringLiteral("/a/empty"), "");
    QDir().mkpath(outside);
    writeFile(outside + QStringLiteral("/secret"), "outside");
    ::symlink(QFile::encodeName(outside).constData(),
              QFile::encodeName(root + QStringLiteral("/a/dirlink")).constData());
    ::symlink("top.txt", QFile::encodeName(root + QStringLiteral("/filelink")).constData());
    ::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600);
}

// "relative/path size" for every entry below `root`, links as "-> link".
QStringList treeOf(const QString &root)
{
    return localTreeOf(root, [](const QFileInfo &info) {
        if (info.isSymLink())
            return QStringLiteral(" -> link");
        return QLatin1Char(' ') + QString::number(info.size());
    });
}

const QStringList copiedTree = {
    QStringLiteral(".dotfile 3"),
    QStringLiteral(".hidden/"),
    QStringLiteral(".hidden/inner 5"),
    QStringLiteral("a/"),
    QStringLiteral("a/b/"),
    QStringLiteral("a/b/c/"),
    QStringLiteral("a/b/c/deep.bin 3145735"),
    QStringLiteral("a/empty 0"),
    QStringLiteral("top.txt 3"),
};

SFTPService::Dependencies dependenciesFor(const SshdEnvironment &sshd, const QTemporaryDir &folder)
{
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    dependencies.makeAuthentication = [&sshd](const SSHProfile &profile) {
        return SSHClientAuthMethod::privateKey(profile.username, sshd.clientKeyEd25519);
    };
    return dependencies;
}

SSHProfile keyProfileFor(const SshdEnvironment &sshd)
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Baum"), QDateTime::currentDateTime());
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;
    return profile;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

template<typename Error, typename Result> Error failureOf(QCoro::Task<Result> task)
{
    try {
        runTask(std::move(task));
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("the task did not fail as expected");
}

struct ProgressLog {
    std::mutex mutex;
    QList<DirectoryTransferProgress> values;
    DirectoryProgress callback()
    {
        return [this](const DirectoryTransferProgress &value) {
            std::lock_guard lock(mutex);
            values.append(value);
        };
    }
};

} // namespace

TEST(SFTPTreeTransfer, UploadAndDownloadSkipLinksAndSpecialFilesAndKeepHiddenEntries)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    dependencies.makeAuthentication = [&sshd](const SSHProfile &profile) {
        return SSHClientAuthMethod::privateKey(profile.username, sshd.clientKeyEd25519);
    };
    SFTPService service(dependencies);
    SSHProfile profile = SSHProfile::make(QStringLiteral("Baum"), QDateTime::currentDateTime());
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;
    runTask(service.connect(profile));

    const QString source = folder.filePath(QStringLiteral("local/tree"));
    makeTree(source, folder.filePath(QStringLiteral("outside")));
    const QString remote = folder.filePath(QStringLiteral("remote"));
    QDir().mkpath(remote);

    ProgressLog up;
    const DirectoryTransferResult uploaded = runTask(service.uploadDirectory(source, remote, up.callback()));
    EXPECT_EQ(uploaded, (DirectoryTransferResult{5, 5, 3}));
    EXPECT_EQ(treeOf(remote + QStringLiteral("/tree")), copiedTree);
    QList<int> firstIndexes;
    for (const DirectoryTransferProgress &value : up.values) {
        EXPECT_EQ(value.count, 5);
        if (value.fraction == 0.0 && (firstIndexes.isEmpty() || firstIndexes.last() != value.index))
            firstIndexes << value.index;
    }
    EXPECT_EQ(firstIndexes, (QList<int>{1, 2, 3, 4, 5}));

    // The remote tree gets the links and the pipe back, then comes down into an existing folder and merges.
    makeTree(remote + QStringLiteral("/tree"), folder.filePath(QStringLiteral("outside2")));
    const QString target = folder.filePath(QStringLiteral("download"));
    QDir().mkpath(target + QStringLiteral("/tree"));
    writeFile(target + QStringLiteral("/tree/top.txt"), "old and longer");
    writeFile(target + QStringLiteral("/tree/own"), "mine");

    FileItem item;
    item.name = QStringLiteral("tree");
    item.path = remote + QStringLiteral("/tree");
    item.kind = FileItemKind::directory;
    ProgressLog down;
    const DirectoryTransferResult downloaded = runTask(service.downloadDirectory(item, target, down.callback()));
    EXPECT_EQ(downloaded, (DirectoryTransferResult{5, 5, 3}));
    QStringList expected = copiedTree;
    expected.insert(expected.indexOf(QStringLiteral("top.txt 3")), QStringLiteral("own 4"));
    EXPECT_EQ(treeOf(target + QStringLiteral("/tree")), expected);
    EXPECT_EQ(down.values.first().index, 1);
    EXPECT_EQ(down.values.first().fraction, 0.0);
    EXPECT_EQ(down.values.last(), (DirectoryTransferProgress{down.values.last().relativePath, 5, 5, 1.0}));

    // Level by level: the walk lists the root, then its subfolders in listing order.
    const RemoteTreeWalk walk = runTask(service.collectRemoteTree(remote + QStringLiteral("/tree")));
    EXPECT_EQ(walk.directories(), (QStringList{QStringLiteral(".hidden"), QStringLiteral("a"), QStringLiteral("a/b"),
                                               QStringLiteral("a/b/c")}));
    EXPECT_EQ(walk.skipped, 3);

    // An empty folder is one directory and nothing else.
    QDir().mkpath(folder.filePath(QStringLiteral("local/leer")));
    EXPECT_EQ(runTask(service.uploadDirectory(folder.filePath(QStringLiteral("local/leer")), remote, {})),
              (DirectoryTransferResult{0, 1, 0}));
    EXPECT_TRUE(QFileInfo(remote + QStringLiteral("/leer")).isDir());
}

TEST(SFTPTreeTransfer, ADownloadNeverWritesThroughALinkInTheTarget)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    runTask(service.connect(keyProfileFor(sshd)));

    // The server's tree holds a/authorized_keys; the local target already has a → ~/.ssh.
    const QString remote = folder.filePath(QStringLiteral("remote/tree"));
    QDir().mkpath(remote + QStringLiteral("/a/sub"));
    writeFile(remote + QStringLiteral("/a/authorized_keys"), "ssh-ed25519 AAAA attacker");
    writeFile(remote + QStringLiteral("/a/sub/deeper"), "x");
    writeFile(remote + QStringLiteral("/ok.txt"), "ok");
    const QString ssh = QDir::homePath() + QStringLiteral("/.ssh");
    QDir().mkpath(ssh);
    writeFile(ssh + QStringLiteral("/authorized_keys"), "ssh-ed25519 AAAA mine");
    const QString target = folder.filePath(QStringLiteral("download"));
    QDir().mkpath(target + QStringLiteral("/tree"));
    ASSERT_EQ(::symlink(QFile::encodeName(ssh).constData(),
                        QFile::encodeName(target + QStringLiteral("/tree/a")).constData()),
              0);

    FileItem item;
    item.name = QStringLiteral("tree");
    item.path = remote;
    item.kind = FileItemKind::directory;
    // Skipped: the folders a and a/sub, the files a/authorized_keys and a/sub/deeper.
    EXPECT_EQ(runTask(service.downloadDirectory(item, target, {})), (DirectoryTransferResult{1, 3, 4}));
    EXPECT_EQ(treeOf(ssh), QStringList{QStringLiteral("authorized_keys 21")});
    EXPECT_EQ(readAll(ssh + QStringLiteral("/authorized_keys")), QByteArray("ssh-ed25519 AAAA mine"));
    EXPECT_EQ(treeOf(target + QStringLiteral("/tree")),
              (QStringList{QStringLiteral("a -> link"), QStringLiteral("ok.txt 2")}));

    // A link in place of the tree's own folder ends the download before anything is written.
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    const QString linkedTarget = folder.filePath(QStringLiteral("linked"));
    QDir().mkpath(linkedTarget);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(linkedTarget + QStringLiteral("/tree")).constData()),
              0);
    const SystemError refused = failureOf<SystemError>(service.downloadDirectory(item, linkedTarget, {}));
    EXPECT_EQ(refused.code(), ELOOP);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST(SFTPTreeTransfer, FolderErrorsCarryTheSystemsOwnReason)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    runTask(service.connect(keyProfileFor(sshd)));
    const QString remote = folder.filePath(QStringLiteral("remote/tree"));
    QDir().mkpath(remote + QStringLiteral("/a"));
    writeFile(remote + QStringLiteral("/a/f"), "f");
    FileItem item;
    item.name = QStringLiteral("tree");
    item.path = remote;
    item.kind = FileItemKind::directory;

    // A file where the target folder should be: not a permission problem.
    const QString notAFolder = folder.filePath(QStringLiteral("datei"));
    writeFile(notAFolder, "");
    const SystemError intoFile = failureOf<SystemError>(service.downloadDirectory(item, notAFolder, {}));
    EXPECT_EQ(intoFile.code(), ENOTDIR) << intoFile.debugDescription().toStdString();
    EXPECT_EQ(userFacingMessage(intoFile), QStringLiteral("Ein Teil des Pfads ist kein Ordner."));

    // A file where one of the tree's folders goes.
    const QString target = folder.filePath(QStringLiteral("download"));
    QDir().mkpath(target + QStringLiteral("/tree"));
    writeFile(target + QStringLiteral("/tree/a"), "im Weg");
    const SystemError blocked = failureOf<SystemError>(service.downloadDirectory(item, target, {}));
    EXPECT_EQ(blocked.code(), ENOTDIR) << blocked.debugDescription().toStdString();
    EXPECT_EQ(readAll(target + QStringLiteral("/tree/a")), QByteArray("im Weg"));
}

TEST(SFTPTreeTransfer, ServerNamesNeverLeaveTheDownloadFolder)
{
    auto entry = [](const QString &name, FileItemKind kind) {
        FileItem item;
        item.name = name;
        item.path = QStringLiteral("/srv/") + name;
        item.kind = kind;
        return item;
    };
    RemoteTreeWalk walk;
    addRemoteListing(walk, -1, {entry(QStringLiteral("sub"), FileItemKind::directory)});
    addRemoteListing(
        walk, 0,
        {entry(QStringLiteral(".."), FileItemKind::directory), entry(QStringLiteral("."), FileItemKind::directory),
         entry(QString(), FileItemKind::file), entry(QStringLiteral("../../etc/passwd"), FileItemKind::file),
         entry(QStringLiteral("a/b"), FileItemKind::directory),
         entry(QStringLiteral("nul") + QChar(0), FileItemKind::file), entry(QStringLiteral("..."), FileItemKind::file),
         entry(QStringLiteral("ok"), FileItemKind::directory)});
    EXPECT_EQ(walk.skipped, 6);
    EXPECT_EQ(walk.files, (QList<RemoteTreeFile>{{0, QStringLiteral("..."), 0}}));
    EXPECT_EQ(walk.relativePath(walk.files.first()), QStringLiteral("sub/..."));
    EXPECT_EQ(walk.directories(), (QStringList{QStringLiteral("sub"), QStringLiteral("sub/ok")}));

    const QString root = QStringLiteral("/home/u/Downloads/tree");
    EXPECT_EQ(localPathUnder(root, QStringLiteral("a/b.txt")), root + QStringLiteral("/a/b.txt"));
    EXPECT_EQ(localPathUnder(root + QLatin1Char('/'), QStringLiteral(".x")), root + QStringLiteral("/.x"));
    for (const QString &hostile :
         {QStringLiteral(".."), QStringLiteral("a/../../x"), QStringLiteral("/etc/passwd"), QStringLiteral("a//b"),
          QStringLiteral("."), QString(), QStringLiteral("a/./b"), QStringLiteral("a/b/")})
        EXPECT_EQ(localPathUnder(root, hostile), std::nullopt) << hostile.toStdString();
}

// A walk holds each entry's name and nothing more: not the path, which grows with the depth (a folder that lists
// itself under a long name would make the walk hold the square of its depth), and not the listing's storage, which
// a name of a listing shares with the paths of its neighbours.
TEST(SFTPTreeTransfer, AWalkHoldsOnlyTheNamesOfItsEntries)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto listing = [&now](const QString &directory, const QString &prefix, quint32 type, int count) {
        RemoteListingBuilder builder(directory, now);
        for (int index = 0; index < count; ++index) {
            RemoteEntryAttributes attributes;
            attributes.size = 4096;
            attributes.permissions = type | 0644;
            attributes.modifiedAt = 1700000000;
            builder.add((prefix + QString::number(index)).toUtf8(), "-rw-r--r-- 1 u g 4096 Jan 1 2024 x", attributes);
        }
        return builder.finish();
    };
    RemoteTreeWalk walk;
    addRemoteListing(walk, -1, listing(QStringLiteral("/srv/baum"), QStringLiteral("ordner-"), S_IFDIR, 300));
    ASSERT_EQ(walk.folders.size(), 300);
    // A folder's name at the end of its listing's block of storage.
    addRemoteListing(walk, 255,
                     listing(QStringLiteral("/srv/baum/ordner-255"), QStringLiteral("datei-"), S_IFREG, 300));
    ASSERT_EQ(walk.files.size(), 300);
    EXPECT_EQ(walk.relativePath(walk.files.last()), QStringLiteral("ordner-255/datei-299"));
    // A chain of folders with long names, each listed in the one before.
    const QString longName(4000, QLatin1Char('s'));
    QString directory = QStringLiteral("/srv/baum/ordner-0");
    qsizetype parent = 0;
    for (int depth = 0; depth < 100; ++depth) {
        addRemoteListing(walk, parent, listing(directory, longName, S_IFDIR, 1));
        parent = walk.folders.size() - 1;
        directory = walk.folders.last().name;
    }
    EXPECT_EQ(walk.folders.last().depth, 101);
    EXPECT_EQ(walk.relativePath(parent).size(), 100 * 4002 + 8);
    for (const RemoteTreeFile &file : walk.files)
        ASSERT_LT(file.name.capacity(), file.name.size() + 32) << file.name.toStdString();
    for (const RemoteTreeFolder &folder : walk.folders)
        ASSERT_LT(folder.name.capacity(), folder.name.size() + 32) << folder.name.size();
}

// Into a folder that is there already, an upload replaces each existing file whole and keeps its permission bits;
// what it creates itself it writes directly. No temporary file stays behind.
TEST(SFTPTreeTransfer, AnUploadIntoAnExistingFolderReplacesItsFilesWhole)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("quelle/baum"));
    QDir().mkpath(local + QStringLiteral("/neu"));
    writeFile(local + QStringLiteral("/alt.txt"), "neuer Inhalt");
    writeFile(local + QStringLiteral("/neu/datei.txt"), "frisch");
    const QString remote = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(remote + QStringLiteral("/baum"));
    const QString existing = remote + QStringLiteral("/baum/alt.txt");
    writeFile(existing, "alter, längerer Inhalt der Datei");
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0640), 0);

    SFTPService service(dependenciesFor(sshd, folder));
    runTask(service.connect(keyProfileFor(sshd)));
    const DirectoryTransferResult result = runTask(service.uploadDirectory(local, remote, {}));
    EXPECT_EQ(result, (DirectoryTransferResult{2, 2, 0}));
    EXPECT_EQ(treeOf(remote + QStringLiteral("/baum")),
              (QStringList{QStringLiteral("alt.txt 12"), QStringLiteral("neu/"), QStringLiteral("neu/datei.txt 6")}));
    EXPECT_EQ(readAll(existing), QByteArray("neuer Inhalt"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(existing).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

namespace {

QByteArray randomContent(QRandomGenerator &random, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// `small` files of up to 20 KiB named f000, f001, … in a few folders (every seventh one nested deeper), two of
// 3 MiB that go with the small ones and report per chunk, and one of 9 MiB that goes alone over several channels.
void makeManyFiles(const QString &root, int small)
{
    QRandomGenerator random(38);
    for (int index = 0; index < small; ++index) {
        const QString folder = root + (index % 7 == 6 ? QStringLiteral("/d%1/tief").arg(index % 3)
                                                      : QStringLiteral("/d%1").arg(index % 3));
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/f%1").arg(index, 3, 10, QLatin1Char('0')),
                  randomContent(random, qsizetype(random.bounded(20 * 1024))));
    }
    writeFile(root + QStringLiteral("/d0/gross-a"), randomContent(random, 3 * 1048576 + 5));
    writeFile(root + QStringLiteral("/d1/tief/gross-b"), randomContent(random, 3 * 1048576));
    writeFile(root + QStringLiteral("/d2/riesig"), randomContent(random, 9 * 1048576 + 1));
}

// Every file's relative path with a digest of its bytes; folders end with "/".
QMap<QString, QByteArray> contentsOf(const QString &root)
{
    QMap<QString, QByteArray> contents;
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (entries.fileInfo().isDir()) {
            contents.insert(relative + QLatin1Char('/'), {});
            continue;
        }
        contents.insert(relative, QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex());
    }
    return contents;
}

QMap<QString, QByteArray> filesOnly(QMap<QString, QByteArray> contents)
{
    contents.removeIf([](const auto &entry) { return entry.key().endsWith(QLatin1Char('/')); });
    return contents;
}

// The files' values one file after another and none going back: indexes from 1 up by one, each file from 0.0 on,
// rising. With `complete`, every file reaches 1.0 and the last index is `count`.
void expectProgressInOrder(const QList<DirectoryTransferProgress> &values, int count, bool complete)
{
    int index = 0;
    double last = 0;
    QString path;
    for (const DirectoryTransferProgress &value : values) {
        ASSERT_EQ(value.count, count);
        if (value.index != index) {
            ASSERT_EQ(value.index, index + 1) << "after file " << index;
            if (complete && index > 0) {
                ASSERT_EQ(last, 1.0) << "file " << index;
            }
            ASSERT_EQ(value.fraction, 0.0) << "file " << value.index;
            index = value.index;
            path = value.relativePath;
        } else {
            ASSERT_GE(value.fraction, last) << "file " << index;
            ASSERT_EQ(value.relativePath, path);
        }
        last = value.fraction;
    }
    if (complete) {
        EXPECT_EQ(index, count);
        EXPECT_EQ(last, 1.0);
    }
}

FileItem remoteFolder(const QString &path)
{
    FileItem item;
    item.name = QFileInfo(path).fileName();
    item.path = path;
    item.kind = FileItemKind::directory;
    return item;
}

struct RaceHookGuard {
    ~RaceHookGuard() { LocalRaceHook::install({}); }
};

} // namespace

// Many small files go up and come down byte for byte, with the large ones among them, on a server with channels to
// spare and on one that allows a single channel; each file's progress comes whole and in the order of the files.
TEST(SFTPTreeTransfer, ManySmallAndAFewLargeFilesGoBothWaysByteExactWithTheirProgressInOrder)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const std::unique_ptr<DerivedSshd> single =
        std::make_unique<DerivedSshd>(sshd, QStringList{QStringLiteral("MaxSessions 1")});
    for (const int port : {sshd.port, single->port()}) {
        SCOPED_TRACE(port == sshd.port ? "several channels" : "MaxSessions 1");
        QTemporaryDir folder;
        SFTPService service(dependenciesFor(sshd, folder));
        SSHProfile profile = keyProfileFor(sshd);
        profile.port = port;
        if (port != sshd.port)
            writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), port);
        runTask(service.connect(profile));

        const QString source = folder.filePath(QStringLiteral("quelle/baum"));
        makeManyFiles(source, 400);
        const QString remote = folder.filePath(QStringLiteral("server"));
        QDir().mkpath(remote);
        ProgressLog up;
        const DirectoryTransferResult uploaded = runTask(service.uploadDirectory(source, remote, up.callback()));
        EXPECT_EQ(uploaded, (DirectoryTransferResult{403, 7, 0}));
        EXPECT_EQ(contentsOf(remote + QStringLiteral("/baum")), contentsOf(source));
        expectProgressInOrder(up.values, 403, true);

        const QString target = folder.filePath(QStringLiteral("ziel"));
        QDir().mkpath(target);
        ProgressLog down;
        const DirectoryTransferResult downloaded =
            runTask(service.downloadDirectory(remoteFolder(remote + QStringLiteral("/baum")), target, down.callback()));
        EXPECT_EQ(downloaded, (DirectoryTransferResult{403, 7, 0}));
        EXPECT_EQ(contentsOf(target + QStringLiteral("/baum")), contentsOf(source));
        expectProgressInOrder(down.values, 403, true);
        // The large files report every chunk.
        EXPECT_GE(std::count_if(down.values.begin(), down.values.end(),
                                [](const DirectoryTransferProgress &value) {
                                    return value.relativePath.endsWith(QStringLiteral("gross-a"));
                                }),
                  6);
        EXPECT_TRUE(service.sftpClient()->isSftpOpen());
    }
}

// A server that answers the listing requests still out in another order than they were sent: every batch counts, so
// the listing and the download are whole. OpenSSH's server sends at most 100 entries a batch; 250 files make three
// batches and the end, and the end comes before the last batch.
TEST(SFTPTreeTransfer, ListingsAndDownloadsAreWholeWhenTheServerAnswersInAnotherOrder)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const DerivedSshd swapping(
        sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + listingAnswersSwappingSftpServer(sshd)});
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    SSHProfile profile = keyProfileFor(sshd);
    profile.port = swapping.port();
    writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), swapping.port());
    runTask(service.connect(profile));

    const QString remote = folder.filePath(QStringLiteral("server/baum"));
    for (const auto &[subfolder, count] : {std::pair{QString(), 250}, std::pair{QStringLiteral("/unter"), 130}}) {
        QDir().mkpath(remote + subfolder);
        for (int index = 0; index < count; ++index)
            writeFile(remote + subfolder + QStringLiteral("/f%1").arg(index, 3, 10, QLatin1Char('0')),
                      QByteArray::number(index));
    }
    EXPECT_EQ(runTask(service.listRemote(remote)).size(), 251);

    const QString target = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    EXPECT_EQ(runTask(service.downloadDirectory(remoteFolder(remote), target, {})),
              (DirectoryTransferResult{380, 2, 0}));
    EXPECT_EQ(contentsOf(target + QStringLiteral("/baum")), contentsOf(remote));
}

// A file that fails in the middle ends the tree there with its own error: the files before it are complete, no file
// after it was begun, and no temporary file stays on either side.
TEST(SFTPTreeTransfer, AFileThatFailsInTheMiddleEndsTheTreeAndKeepsTheFilesBefore)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    runTask(service.connect(keyProfileFor(sshd)));
    const QString remote = folder.filePath(QStringLiteral("server/baum"));
    QDir().mkpath(remote);
    QRandomGenerator random(7);
    QMap<QString, QByteArray> before;
    for (int index = 0; index < 200; ++index) {
        const QString name = QStringLiteral("f%1").arg(index, 3, 10, QLatin1Char('0'));
        writeFile(remote + QLatin1Char('/') + name, randomContent(random, 100 + index * 37));
        if (index < 100)
            before.insert(
                name, QCryptographicHash::hash(readAll(remote + QLatin1Char('/') + name), QCryptographicHash::Sha256)
                          .toHex());
    }

    // The server's file f100 goes away after the walk, before anything was opened.
    const QString target = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    ProgressLog down;
    const DirectoryProgress removeOnStart = [&](const DirectoryTransferProgress &value) {
        if (value.index == 1 && value.fraction == 0.0)
            QFile::remove(remote + QStringLiteral("/f100"));
        down.callback()(value);
    };
    const SSHClientError missing =
        failureOf<SSHClientError>(service.downloadDirectory(remoteFolder(remote), target, removeOnStart));
    EXPECT_EQ(missing.errorCase(), SSHClientError::Case::sftpStatus) << missing.debugDescription().toStdString();
    EXPECT_TRUE(missing.debugDescription().contains(QStringLiteral("f100")));
    EXPECT_EQ(contentsOf(target + QStringLiteral("/baum")), before);
    expectProgressInOrder(down.values, 200, false);
    EXPECT_EQ(down.values.last(), (DirectoryTransferProgress{QStringLiteral("f100"), 101, 200, 0.0}));

    // The local file f100 cannot be opened when its turn comes.
    writeFile(remote + QStringLiteral("/f100"), "wieder da");
    const QString uploaded = folder.filePath(QStringLiteral("hoch"));
    QDir().mkpath(uploaded);
    RaceHookGuard guard;
    LocalRaceHook::install([](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::walkedFileOpen && path.endsWith(QStringLiteral("/f100")))
            throw SystemError(EACCES, QStringLiteral("open ") + path);
    });
    ProgressLog up;
    const SystemError refused = failureOf<SystemError>(service.uploadDirectory(remote, uploaded, up.callback()));
    EXPECT_EQ(refused.code(), EACCES);
    expectProgressInOrder(up.values, 200, false);
    // The local walk goes in the folder's own order: the files before f100 are those reported before it.
    ASSERT_EQ(up.values.last().relativePath, QStringLiteral("f100"));
    EXPECT_EQ(up.values.last().fraction, 0.0);
    QMap<QString, QByteArray> walkedBefore;
    for (const DirectoryTransferProgress &value : up.values) {
        if (value.index < up.values.last().index)
            walkedBefore.insert(value.relativePath,
                                QCryptographicHash::hash(readAll(remote + QLatin1Char('/') + value.relativePath),
                                                         QCryptographicHash::Sha256)
                                    .toHex());
    }
    EXPECT_EQ(walkedBefore.size(), up.values.last().index - 1);
    EXPECT_EQ(contentsOf(uploaded + QStringLiteral("/baum")), walkedBefore);
    EXPECT_TRUE(service.sftpClient()->isSftpOpen());
}

// A connection cut while many files are under way: the files done stay whole, and nothing partial stays behind
// locally.
TEST(SFTPTreeTransfer, AConnectionCutInTheMiddleLeavesOnlyWholeFilesLocally)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    FreezableRelay relay(sshd.port);
    SFTPService service(dependenciesFor(sshd, folder));
    SSHProfile profile = keyProfileFor(sshd);
    profile.port = relay.port();
    writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), relay.port());
    runTask(service.connect(profile));
    const QString remote = folder.filePath(QStringLiteral("server"));
    makeManyFiles(remote + QStringLiteral("/baum"), 300);
    const QMap<QString, QByteArray> source = filesOnly(contentsOf(remote + QStringLiteral("/baum")));

    const QString target = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    ProgressLog down;
    int cutAt = 0;
    const DirectoryProgress cutHalfway = [&](const DirectoryTransferProgress &value) {
        if (value.index == 150 && value.fraction == 0.0 && !cutAt) {
            cutAt = value.index;
            relay.cut();
        }
        down.callback()(value);
    };
    EXPECT_THROW(runTask(service.downloadDirectory(remoteFolder(remote + QStringLiteral("/baum")), target, cutHalfway)),
                 AppError);
    ASSERT_EQ(cutAt, 150);
    const QMap<QString, QByteArray> landed = filesOnly(contentsOf(target + QStringLiteral("/baum")));
    EXPECT_GE(landed.size(), 149);
    EXPECT_LT(landed.size(), source.size());
    for (auto entry = landed.begin(); entry != landed.end(); ++entry)
        EXPECT_EQ(entry.value(), source.value(entry.key())) << entry.key().toStdString();
    expectProgressInOrder(down.values, 303, false);

    // The same going up: every file reported done arrived whole. (What was under way stays on the server: nothing
    // can remove it any more; it is logged.)
    runTask(service.connect(profile));
    const QString uploaded = folder.filePath(QStringLiteral("server/hoch"));
    QDir().mkpath(uploaded);
    ProgressLog up;
    cutAt = 0;
    const DirectoryProgress cutUpload = [&](const DirectoryTransferProgress &value) {
        if (value.index == 150 && value.fraction == 0.0 && !cutAt) {
            cutAt = value.index;
            relay.cut();
        }
        up.callback()(value);
    };
    EXPECT_THROW(runTask(service.uploadDirectory(remote + QStringLiteral("/baum"), uploaded, cutUpload)), AppError);
    ASSERT_EQ(cutAt, 150);
    expectProgressInOrder(up.values, 303, false);
    const QMap<QString, QByteArray> arrived = contentsOf(uploaded + QStringLiteral("/baum"));
    for (const DirectoryTransferProgress &value : up.values) {
        if (value.fraction == 1.0)
            EXPECT_EQ(arrived.value(value.relativePath), source.value(value.relativePath))
                << value.relativePath.toStdString();
    }
}

namespace {

QCoro::Task<> uploadTreeCatching(SFTPService &service, QString local, QString remote, DirectoryProgress progress,
                                 std::shared_ptr<std::exception_ptr> failure)
{
    try {
        co_await service.uploadDirectory(local, remote, progress);
    } catch (...) {
        *failure = std::current_exception();
    }
}

} // namespace

// "Trennen" while many files are under way: the upload stops between its requests, removes the files it left
// unfinished, and what stays on the server is whole.
TEST(SFTPTreeTransfer, ATreeUploadStoppedByADisconnectLeavesOnlyWholeFiles)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    runTask(service.connect(keyProfileFor(sshd)));
    const QString source = folder.filePath(QStringLiteral("quelle/baum"));
    makeManyFiles(source, 600);
    const QMap<QString, QByteArray> sent = filesOnly(contentsOf(source));
    const QString remote = folder.filePath(QStringLiteral("server"));
    QDir().mkpath(remote);

    // The upload waits at its 300th file until the disconnect has asked it to stop.
    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    const DirectoryProgress holdAtFile300 = [&](const DirectoryTransferProgress &value) {
        if (value.index != 300 || value.fraction != 0.0 || reached)
            return;
        reached = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!released && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    const auto failure = std::make_shared<std::exception_ptr>();
    RunningTask upload(uploadTreeCatching(service, source, remote, holdAtFile300, failure), 60000);
    ASSERT_TRUE(waitUntil([&] { return reached.load() || upload.isDone(); }, 60000));
    ASSERT_TRUE(reached);
    service.disconnect();
    released = true;
    ASSERT_TRUE(upload.waitForEnd());
    ASSERT_TRUE(*failure);
    try {
        std::rethrow_exception(*failure);
    } catch (const SSHClientError &error) {
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::notConnected) << error.debugDescription().toStdString();
    }
    const QMap<QString, QByteArray> landed = filesOnly(contentsOf(remote + QStringLiteral("/baum")));
    EXPECT_GE(landed.size(), 299);
    EXPECT_LT(landed.size(), sent.size());
    for (auto entry = landed.begin(); entry != landed.end(); ++entry)
        EXPECT_EQ(entry.value(), sent.value(entry.key())) << entry.key().toStdString();
}

// Remote files named as the temporary files of others once were ("x" and "x.part"), in a tree and beside a file the
// user already has under such a name: every file arrives whole whichever of a pair starts first, and the user's file
// stays as it was.
TEST(SFTPTreeTransfer, NoFileOfADownloadTakesTheTemporaryNameOfAnotherOrRemovesTheUsersFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    runTask(service.connect(keyProfileFor(sshd)));
    const QString remote = folder.filePath(QStringLiteral("server/baum"));
    QDir().mkpath(remote + QStringLiteral("/unter"));
    QRandomGenerator random(44);
    const QByteArray large = randomContent(random, 7 * 1048576);
    // "x" starts first and is still coming when "x.part" is done; "y" starts first and is done at once.
    writeFile(remote + QStringLiteral("/x"), large);
    writeFile(remote + QStringLiteral("/x.part"), "vier");
    writeFile(remote + QStringLiteral("/y"), "vier");
    writeFile(remote + QStringLiteral("/y.part"), large);
    writeFile(remote + QStringLiteral("/unter/z"), "neu");
    // The user's own unfinished download, where the tree brings a file of the name before ".part".
    const QString target = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target + QStringLiteral("/baum/unter"));
    writeFile(target + QStringLiteral("/baum/unter/z.part"), "halb geladen");

    EXPECT_EQ(runTask(service.downloadDirectory(remoteFolder(remote), target, {})), (DirectoryTransferResult{5, 2, 0}));
    QMap<QString, QByteArray> expected = contentsOf(remote);
    expected.insert(QStringLiteral("unter/z.part"),
                    QCryptographicHash::hash("halb geladen", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(contentsOf(target + QStringLiteral("/baum")), expected);
}

// A file fails, and the session ends while that file's last answers are still due: the error reported is the
// file's own, not the end of the session behind it, in both directions.
TEST(SFTPTreeTransfer, AFilesOwnFailureStaysTheOneReportedWhenTheSessionEndsBehindIt)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const DerivedSshd failing(sshd,
                              {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + failingThenEndingSftpServer(sshd)});
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    SSHProfile profile = keyProfileFor(sshd);
    profile.port = failing.port();
    writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), failing.port());
    QRandomGenerator random(5);
    const QString source = folder.filePath(QStringLiteral("quelle/baum"));
    QDir().mkpath(source);
    writeFile(source + QStringLiteral("/kaputt"), randomContent(random, 300 * 1024));

    struct Case {
        const char *direction;
        std::function<QCoro::Task<DirectoryTransferResult>()> transfer;
    };
    const QString target = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    const QList<Case> cases = {
        {"download", [&] { return service.downloadDirectory(remoteFolder(source), target, {}); }},
        {"upload", [&] { return service.uploadDirectory(source, target + QStringLiteral("/hoch"), {}); }},
    };
    QDir().mkpath(target + QStringLiteral("/hoch"));
    for (const Case &row : cases) {
        SCOPED_TRACE(row.direction);
        runTask(service.connect(profile));
        const SSHClientError error = failureOf<SSHClientError>(row.transfer());
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::sftpStatus) << error.debugDescription().toStdString();
        EXPECT_EQ(error.sftpStatusCode(), 4) << error.debugDescription().toStdString();
        EXPECT_TRUE(error.debugDescription().contains(QStringLiteral("kaputt")))
            << error.debugDescription().toStdString();
    }
}

// A folder the walk cannot open is made on the server, empty, and counted as skipped: the upload does not read as
// complete.
TEST(SFTPTreeTransfer, AFolderTheUploadCannotOpenIsCountedAsSkipped)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SFTPService service(dependenciesFor(sshd, folder));
    runTask(service.connect(keyProfileFor(sshd)));
    const QString source = folder.filePath(QStringLiteral("quelle/baum"));
    QDir().mkpath(source + QStringLiteral("/zu/tiefer"));
    writeFile(source + QStringLiteral("/a.txt"), "a");
    writeFile(source + QStringLiteral("/zu/b.txt"), "b");
    writeFile(source + QStringLiteral("/zu/tiefer/c.txt"), "c");
    const QString remote = folder.filePath(QStringLiteral("server"));
    QDir().mkpath(remote);
    RaceHookGuard guard;
    LocalRaceHook::install([&](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::folderOpen && path == source + QStringLiteral("/zu"))
            throw SystemError(EACCES, QStringLiteral("open ") + path);
    });

    EXPECT_EQ(runTask(service.uploadDirectory(source, remote, {})), (DirectoryTransferResult{1, 2, 1}));
    EXPECT_EQ(treeOf(remote + QStringLiteral("/baum")),
              (QStringList{QStringLiteral("a.txt 1"), QStringLiteral("zu/")}));
}
