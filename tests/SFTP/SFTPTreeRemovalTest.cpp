// The removal of a moved tree on the server: counted in round trips (a server that holds its answers until the client
// pauses shows which requests went out together), and against a server that refuses, lists a name twice or changes the
// tree meanwhile.
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "support/FileItemAt.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/SFTPKeyLogin.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <libssh/sftp.h>

using namespace SshTestPeers;

namespace {

// One round: the requests the client sent before it waited for an answer, as [request, path].
using Round = QList<QStringList>;

// Every round that the server's filters wrote down so far, file by file (each SFTP channel has a filter of its own).
QList<QList<Round>> roundsIn(const QString &folder)
{
    QList<QList<Round>> files;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("rounds-*")}, QDir::Files, QDir::Name)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + name.toStdString());
        QList<Round> rounds;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            Round round;
            for (const QJsonValue &request : QJsonDocument::fromJson(line).array()) {
                QStringList fields;
                for (const QJsonValue &field : request.toArray())
                    fields.append(field.toString());
                round.append(fields);
            }
            rounds.append(round);
        }
        files.append(rounds);
    }
    return files;
}

QSet<QString> pathsOf(const Round &round, const QString &request)
{
    QSet<QString> paths;
    for (const QStringList &fields : round) {
        if (fields.size() == 2 && fields.at(0) == request)
            paths.insert(fields.at(1));
    }
    return paths;
}

// Downloads the tree described below through a server that holds its answers, then removes it there, and checks the
// rounds of the removal.
enum class Misbehaviour { none, answersReversed, closesUnanswered, closesAnsweredLate };

void removeTreeCountingRounds(const SshdEnvironment &sshd, Misbehaviour misbehaviour)
{
    QTemporaryDir folder;
    const QString rounds = folder.filePath(QStringLiteral("runden"));
    QDir().mkpath(rounds);
    const DerivedSshd server(
        sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + answerHoldingSftpServer(sshd, rounds)});
    const QString root = folder.filePath(QStringLiteral("quelle/baum"));
    QString chain = root;
    for (const QString &name :
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}) {
        chain += QLatin1Char('/') + name;
        QDir().mkpath(chain);
        writeFile(chain + QStringLiteral("/datei.txt"), name.toUtf8());
    }
    QDir().mkpath(root + QStringLiteral("/breit"));
    for (int file = 1; file <= 6; ++file)
        writeFile(root + QStringLiteral("/breit/%1.txt").arg(file), QByteArray::number(file));
    writeFile(root + QStringLiteral("/oben.txt"), "oben");
    const int folders = 7;

    const std::unique_ptr<SFTPService> connected =
        SFTPKeyLogin::connect(sshd, server.port(), folder.filePath(QStringLiteral("known_hosts")));
    SFTPService &service = *connected;
    FileItem item;
    item.name = QStringLiteral("baum");
    item.path = root;
    item.kind = FileItemKind::directory;
    const QString target = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    auto transferred = std::make_shared<RemoteTreeTransferred>();
    EXPECT_EQ(runTask(service.downloadDirectory(item, target, {}, {}, transferred)),
              (DirectoryTransferResult{12, folders, 0}));
    QList<qsizetype> before;
    for (const QList<Round> &file : roundsIn(rounds))
        before.append(file.size());

    // The download relies on the order of some answers; the removal takes them in any order.
    if (misbehaviour == Misbehaviour::answersReversed)
        writeFile(rounds + QStringLiteral("/reverse"), {});
    if (misbehaviour == Misbehaviour::closesUnanswered)
        writeFile(rounds + QStringLiteral("/no-close"), {});
    if (misbehaviour == Misbehaviour::closesAnsweredLate)
        writeFile(rounds + QStringLiteral("/late-close"), {});
    EXPECT_TRUE(runTask(service.removeRemoteTransferred(root, transferred)));
    const QList<QList<Round>> files = roundsIn(rounds);
    // A listing relies on the order of its close's answer, as the download does; the closes the removal did not wait
    // for are answered just before the close of the next listing.
    for (const QString &flag : {QStringLiteral("/reverse"), QStringLiteral("/no-close"), QStringLiteral("/late-close")})
        QFile::remove(rounds + flag);
    // The channel is in step for what comes next, also once a close of its own is due.
    for (int listing = 0; listing < 2; ++listing) {
        const QList<FileItem> left = runTask(service.listRemote(folder.filePath(QStringLiteral("quelle"))));
        EXPECT_TRUE(left.isEmpty()) << left.size();
    }
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/baum/a/b/c/d/e/datei.txt")));

    QList<Round> removal;
    for (qsizetype file = 0; file < files.size(); ++file)
        removal += files.at(file).mid(file < before.size() ? before.at(file) : 0);
    QSet<QString> wide;
    for (int file = 1; file <= 6; ++file)
        wide.insert(root + QStringLiteral("/breit/%1.txt").arg(file));
    bool deepestLooked = false;
    QStringList lookedAtAlone;
    QList<QSet<QString>> wideRemovals;
    for (const Round &round : removal) {
        const QSet<QString> looked = pathsOf(round, QStringLiteral("lstat"));
        // Every folder from the root down to each one looked at, in the same round.
        for (const QString &path : looked) {
            const QString parent = path.section(QLatin1Char('/'), 0, -2);
            if (path != root && !looked.contains(parent))
                lookedAtAlone.append(path);
        }
        deepestLooked = deepestLooked || looked.contains(chain);
        if (const QSet<QString> removed = pathsOf(round, QStringLiteral("remove")); removed.intersects(wide))
            wideRemovals.append(removed);
    }
    EXPECT_TRUE(deepestLooked);
    EXPECT_EQ(lookedAtAlone, QStringList{}) << "looked at without the folder above them in the same round trip";
    EXPECT_EQ(wideRemovals, QList<QSet<QString>>{wide});
    EXPECT_LE(removal.size(), 3 * folders) << removal.size() << " round trips";
}

} // namespace

// The tree "baum": a chain a/b/c/d/e with a file in each folder, a folder "breit" with six files, a file at the top.
// Each look at the folders from the root down goes out whole, in one round trip whatever the depth; a folder's
// removals go out together; and the whole removal takes no more than three round trips a folder.
TEST(SFTPTreeRemoval, ALookAndAFoldersRemovalsEachGoOutInOneRoundTrip)
{
    KORVANE_REQUIRE_SSHD(sshd);
    removeTreeCountingRounds(sshd, Misbehaviour::none);
}

// The same when the server answers the requests of each round in the reverse order.
TEST(SFTPTreeRemoval, ItsRoundTripsStayWhenTheServerAnswersEachRoundInReverse)
{
    KORVANE_REQUIRE_SSHD(sshd);
    removeTreeCountingRounds(sshd, Misbehaviour::answersReversed);
}

// The same when the server never answers a close: the removal ends without waiting for one.
TEST(SFTPTreeRemoval, ItEndsWhenTheServerNeverAnswersAClose)
{
    KORVANE_REQUIRE_SSHD(sshd);
    removeTreeCountingRounds(sshd, Misbehaviour::closesUnanswered);
}

// The same when the server answers those closes only later, after a later listing sent a close of its own.
TEST(SFTPTreeRemoval, ItsClosesAnsweredLateAreReadPast)
{
    KORVANE_REQUIRE_SSHD(sshd);
    removeTreeCountingRounds(sshd, Misbehaviour::closesAnsweredLate);
}

// A server that lists the file that arrived three times over, as "/doppelt" of the made-up trees does: a listing that
// names one entry twice is not believed, and the folder stays. Believed, each name would be one more removal to hold
// and send, as many as the server cares to list.
TEST(SFTPTreeRemoval, AListingThatNamesAFileTwiceKeepsItsFolder)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const DerivedSshd madeUp(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + madeUpTreesSftpServer(sshd) +
                                    QStringLiteral(" 10 3")});
    QTemporaryDir folder;
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, madeUp.port(), folder.filePath(QStringLiteral("known_hosts")));
    // The file as each of the server's entries shows it: empty, dated by its long name.
    RemoteEntryAttributes attributes;
    attributes.size = 0;
    attributes.permissions = 0100644;
    const RemoteEntryLook listed = RemoteEntryLook::of(RemoteListMetadata::fromEntry(
        attributes, QStringLiteral("-rw-r--r-- 1 u u 0 Jan  1  2024 f"), QDateTime::currentDateTime()));
    ASSERT_EQ(listed.kind, FileItemKind::file);
    auto transferred = std::make_shared<RemoteTreeTransferred>();
    transferred->files.insert({-1, QStringLiteral("f")}, RemoteFileVersion{0, listed.modifiedAt});

    EXPECT_FALSE(runTask(service->removeRemoteTransferred(QStringLiteral("/doppelt"), transferred)));
}

namespace {

// A tree "baum" with the files sub/a.txt, sub/b.txt and oben.txt, downloaded from the server at `port`.
struct DownloadedTree {
    QString root;
    std::shared_ptr<RemoteTreeTransferred> transferred = std::make_shared<RemoteTreeTransferred>();
};

DownloadedTree downloadSmallTree(SFTPService &service, const QString &folder)
{
    DownloadedTree tree;
    tree.root = folder + QStringLiteral("/quelle/baum");
    QDir().mkpath(tree.root + QStringLiteral("/sub"));
    writeFile(tree.root + QStringLiteral("/sub/a.txt"), "a");
    writeFile(tree.root + QStringLiteral("/sub/b.txt"), "b");
    writeFile(tree.root + QStringLiteral("/oben.txt"), "oben");
    const QString target = folder + QStringLiteral("/ziel");
    QDir().mkpath(target);
    EXPECT_EQ(runTask(service.downloadDirectory(fileItemAt(tree.root, FileItemKind::directory), target, {}, {},
                                                tree.transferred)),
              (DirectoryTransferResult{3, 2, 0}));
    return tree;
}

} // namespace

namespace {

// The server refuses one removal while others of the removal are still due: a file's in the middle of its folder's
// batch, or the folder's own while the look for the next folder is out. The removal ends with the refusal, touches
// nothing beyond what that batch held, and takes every answer still due, so the connection goes on.
void refuseARemoval(const SshdEnvironment &sshd, bool oneChannel)
{
    QTemporaryDir folder;
    const QString rules = folder.filePath(QStringLiteral("regeln"));
    QDir().mkpath(rules);
    // Answers held only briefly: the rounds do not count here.
    const QString filter = QStringLiteral("Subsystem sftp /usr/bin/python3 ") + answerHoldingSftpServer(sshd, rules) +
                           QStringLiteral(" 0.002");
    const DerivedSshd server(sshd,
                             oneChannel ? QStringList{filter, QStringLiteral("MaxSessions 1")} : QStringList{filter});
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, server.port(), folder.filePath(QStringLiteral("known_hosts")));
    int run = 0;
    for (const QString &refused : {QStringLiteral("sub/a.txt"), QStringLiteral("sub")}) {
        SCOPED_TRACE("refused: " + refused.toStdString());
        QFile::remove(rules + QStringLiteral("/refuse"));
        const DownloadedTree tree = downloadSmallTree(*service, folder.filePath(QString::number(++run)));
        const QString refusedPath = tree.root + QLatin1Char('/') + refused;
        writeFile(rules + QStringLiteral("/refuse"), refusedPath.toUtf8());

        LogCapture log;
        try {
            runTask(service->removeRemoteTransferred(tree.root, tree.transferred));
            ADD_FAILURE() << "the removal did not fail";
        } catch (const SSHClientError &error) {
            EXPECT_EQ(error.errorCase(), SSHClientError::Case::sftpStatus) << error.debugDescription().toStdString();
            EXPECT_EQ(error.sftpStatusCode(), SSH_FX_PERMISSION_DENIED);
        }
        EXPECT_EQ(log.count([&refusedPath](const LogRecord &record) {
            return record.message.contains(QStringLiteral("refusal")) && record.message.contains(refusedPath);
        }),
                  1);
        EXPECT_TRUE(QFileInfo::exists(refusedPath));
        EXPECT_EQ(QFileInfo::exists(tree.root + QStringLiteral("/sub/a.txt")), refused == QStringLiteral("sub/a.txt"));
        EXPECT_TRUE(QFileInfo::exists(tree.root + QStringLiteral("/oben.txt")));

        EXPECT_EQ(sortedNamesOf(runTask(service->listRemote(tree.root))),
                  (QStringList{QStringLiteral("oben.txt"), QStringLiteral("sub")}));
        EXPECT_TRUE(service->sftpClient()->isSftpOpen());
    }
}

} // namespace

TEST(SFTPTreeRemoval, ARefusalEndsTheRemovalAndNotTheConnection)
{
    KORVANE_REQUIRE_SSHD(sshd);
    refuseARemoval(sshd, false);
}

// The same on a server that opens one channel per connection, where the removal's requests share the browser's own.
TEST(SFTPTreeRemoval, ARefusalEndsTheRemovalAndNotTheConnectionOfASingleChannel)
{
    KORVANE_REQUIRE_SSHD(sshd);
    refuseARemoval(sshd, true);
}

// Someone renamed the moved folder "mappe" to "mappe.alt" while it downloaded and put something else under its name.
// A server answers a listing, and a folder's removal, of what is no folder as it does of nothing at all, so only a
// look at the path tells that the folder is gone: the source counts as removed only when nothing is there, and
// nothing under "mappe.alt" is touched.
TEST(SFTPTreeRemoval, AFolderCountsAsGoneOnlyWhenALookFindsNothingAtItsPath)
{
    KORVANE_REQUIRE_SSHD(sshd);
    enum class Put { file, linkToNothing, linkToFolder, nothing };
    struct Case {
        const char *name;
        Put put;
        bool removed;
    };
    const Case cases[] = {
        {"a file", Put::file, false},
        {"a link pointing nowhere", Put::linkToNothing, false},
        {"a link to a folder", Put::linkToFolder, false},
        {"nothing", Put::nothing, true},
    };
    QTemporaryDir folder;
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, sshd.port, folder.filePath(QStringLiteral("known_hosts")));
    int run = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString place = folder.filePath(QString::number(++run));
        const DownloadedTree tree = downloadSmallTree(*service, place);
        const QString renamed = tree.root + QStringLiteral(".alt");
        ASSERT_TRUE(QDir().rename(tree.root, renamed));
        const QString other = place + QStringLiteral("/anderer");
        QDir().mkpath(other + QStringLiteral("/sub"));
        switch (testCase.put) {
        case Put::file:
            writeFile(tree.root, "kein Ordner");
            break;
        case Put::linkToNothing:
            ASSERT_TRUE(QFile::link(place + QStringLiteral("/nirgends"), tree.root));
            break;
        case Put::linkToFolder:
            ASSERT_TRUE(QFile::link(other, tree.root));
            break;
        case Put::nothing:
            break;
        }

        EXPECT_EQ(runTask(service->removeRemoteTransferred(tree.root, tree.transferred)), testCase.removed);
        for (const QString &file :
             {QStringLiteral("/sub/a.txt"), QStringLiteral("/sub/b.txt"), QStringLiteral("/oben.txt")})
            EXPECT_TRUE(QFileInfo::exists(renamed + file)) << file.toStdString();
        EXPECT_TRUE(QFileInfo(other + QStringLiteral("/sub")).isDir());
        EXPECT_EQ(QFileInfo(tree.root).isSymLink() || QFileInfo::exists(tree.root), testCase.put != Put::nothing);
    }
}

// A listing that shows a file that arrived twice, once as it arrived and once one byte larger, as a file replaced
// while its folder is listed may show: the file stays on the server, whichever of the two comes first, and so does
// its folder; the rest goes.
TEST(SFTPTreeRemoval, AFileListedTwiceStaysWhicheverEntryComesFirst)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString rules = folder.filePath(QStringLiteral("regeln"));
    QDir().mkpath(rules);
    const DerivedSshd server(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") +
                                    answerHoldingSftpServer(sshd, rules) + QStringLiteral(" 0.002")});
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, server.port(), folder.filePath(QStringLiteral("known_hosts")));
    int run = 0;
    for (const QByteArray where : {QByteArrayLiteral("before"), QByteArrayLiteral("after")}) {
        SCOPED_TRACE(where.toStdString());
        QFile::remove(rules + QStringLiteral("/double"));
        const DownloadedTree tree = downloadSmallTree(*service, folder.filePath(QString::number(++run)));
        writeFile(rules + QStringLiteral("/double"), where + " oben.txt");

        EXPECT_FALSE(runTask(service->removeRemoteTransferred(tree.root, tree.transferred)));
        EXPECT_TRUE(QFileInfo::exists(tree.root + QStringLiteral("/oben.txt")));
        EXPECT_FALSE(QFileInfo::exists(tree.root + QStringLiteral("/sub")));
    }
}
