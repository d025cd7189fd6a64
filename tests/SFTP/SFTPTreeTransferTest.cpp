#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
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

QStringList treeOf(const QString &root)
{
    QStringList entries;
    const QDir base(root);
    std::function<void(const QString &)> walk = [&](const QString &directory) {
        for (const QFileInfo &info : QDir(directory).entryInfoList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString relative = base.relativeFilePath(info.filePath());
            if (info.isSymLink())
                entries << relative + QStringLiteral(" -> link");
            else if (info.isDir()) {
                entries << relative + QLatin1Char('/');
                walk(info.filePath());
            } else
                entries << relative + QStringLiteral(" ") + QString::number(info.size());
        }
    };
    walk(root);
    return entries;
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
    EXPECT_EQ(walk.directories, (QStringList{QStringLiteral(".hidden"), QStringLiteral("a"), QStringLiteral("a/b"),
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
    const auto next = addRemoteListing(
        walk, QStringLiteral("sub"),
        {entry(QStringLiteral(".."), FileItemKind::directory), entry(QStringLiteral("."), FileItemKind::directory),
         entry(QString(), FileItemKind::file), entry(QStringLiteral("../../etc/passwd"), FileItemKind::file),
         entry(QStringLiteral("a/b"), FileItemKind::directory),
         entry(QStringLiteral("nul") + QChar(0), FileItemKind::file), entry(QStringLiteral("..."), FileItemKind::file),
         entry(QStringLiteral("ok"), FileItemKind::directory)});
    EXPECT_EQ(walk.skipped, 6);
    EXPECT_EQ(walk.files, (QList<RemoteTreeFile>{{QStringLiteral("sub/..."), 0}}));
    EXPECT_EQ(walk.directories, QStringList{QStringLiteral("sub/ok")});
    ASSERT_EQ(next.size(), 1);
    EXPECT_EQ(next.first().second, QStringLiteral("sub/ok"));

    const QString root = QStringLiteral("/home/u/Downloads/tree");
    EXPECT_EQ(localPathUnder(root, QStringLiteral("a/b.txt")), root + QStringLiteral("/a/b.txt"));
    EXPECT_EQ(localPathUnder(root + QLatin1Char('/'), QStringLiteral(".x")), root + QStringLiteral("/.x"));
    for (const QString &hostile :
         {QStringLiteral(".."), QStringLiteral("a/../../x"), QStringLiteral("/etc/passwd"), QStringLiteral("a//b"),
          QStringLiteral("."), QString(), QStringLiteral("a/./b"), QStringLiteral("a/b/")})
        EXPECT_EQ(localPathUnder(root, hostile), std::nullopt) << hostile.toStdString();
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
