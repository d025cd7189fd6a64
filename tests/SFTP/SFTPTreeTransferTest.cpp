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
