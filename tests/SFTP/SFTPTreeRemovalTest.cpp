// The removal of a moved tree on the server: counted in round trips (a server that holds its answers until the client
// pauses shows which requests went out together), and against a server that refuses, lists a name twice or changes the
// tree meanwhile.
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "support/FileItemAt.h"
#include "support/LogCapture.h"
#include "support/MadeUpChain.h"
#include "support/RunTask.h"
#include "support/SFTPKeyLogin.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QDirIterator>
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
    LogCapture log;
    EXPECT_TRUE(runTask(service.removeRemoteTransferred(root, transferred)));
    // A close not waited for is named when it is left, whether or not its answer ever comes.
    const qsizetype left = log.count([&root](const LogRecord &record) {
        return record.message.contains(QStringLiteral("not waited for")) && record.message.contains(root);
    });
    if (misbehaviour == Misbehaviour::closesUnanswered) {
        EXPECT_GE(left, 1);
    }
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

// What is left of a tree on the server: the paths below its root, each relative to it.
QStringList leftOf(const QString &root)
{
    QStringList left;
    QDirIterator entries(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        left.append(QDir(root).relativeFilePath(entries.next()));
    left.sort();
    return left;
}

// The server refuses one request of the removal while others are still due, or says of a folder's removal that
// nothing was there though the folder stays. A refusal ends the removal with the refusal, touches nothing beyond the
// batch that held it, and takes every answer still due, so the connection goes on; a folder whose removal found
// nothing counts as gone only when a look finds nothing at its path.
void refuseInTheRemoval(const SshdEnvironment &sshd, bool oneChannel)
{
    const QString subA = QStringLiteral("sub/a.txt");
    const QString subB = QStringLiteral("sub/b.txt");
    const QString sub = QStringLiteral("sub");
    const QString top = QStringLiteral("oben.txt");
    struct Case {
        const char *name;
        // The rule of the filter, before the path that it names, relative to the root ("" for the root itself).
        QString rule;
        QString path;
        // The refused path, when the removal ends with a refusal; its result otherwise.
        bool refusal;
        bool result;
        QStringList left;
    };
    const Case cases[] = {
        {"a file's removal in the middle of its folder's batch", {}, subA, true, false, {top, sub, subA}},
        {"a folder's removal while the look for the next folder is out", {}, sub, true, false, {top, sub}},
        {"a look's lstat", QStringLiteral("lstat "), sub, true, false, {top, sub, subA, subB}},
        {"a folder's listing while the listing of the root is under way",
         QStringLiteral("readdir "),
         sub,
         true,
         false,
         {top, sub, subA, subB}},
        {"a folder's removal answered that nothing is there, though it stays",
         QStringLiteral("missing "),
         sub,
         false,
         false,
         {sub}},
        {"the root's removal answered that nothing is there, though it stays",
         QStringLiteral("missing "),
         {},
         false,
         false,
         {}},
    };
    QTemporaryDir folder;
    const AnswerHoldingSshd server(sshd, oneChannel ? QStringList{QStringLiteral("MaxSessions 1")} : QStringList());
    const QString &rules = server.rules();
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, server.port(), folder.filePath(QStringLiteral("known_hosts")));
    int run = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QFile::remove(rules + QStringLiteral("/refuse"));
        const DownloadedTree tree = downloadSmallTree(*service, folder.filePath(QString::number(++run)));
        const QString path = testCase.path.isEmpty() ? tree.root : tree.root + QLatin1Char('/') + testCase.path;
        writeFile(rules + QStringLiteral("/refuse"), (testCase.rule + path).toUtf8());

        LogCapture log;
        try {
            EXPECT_EQ(runTask(service->removeRemoteTransferred(tree.root, tree.transferred)), testCase.result);
            EXPECT_FALSE(testCase.refusal) << "the removal did not fail";
        } catch (const SSHClientError &error) {
            EXPECT_TRUE(testCase.refusal) << error.debugDescription().toStdString();
            EXPECT_EQ(error.errorCase(), SSHClientError::Case::sftpStatus) << error.debugDescription().toStdString();
            EXPECT_EQ(error.sftpStatusCode(), SSH_FX_PERMISSION_DENIED);
        }
        EXPECT_EQ(log.count([&path](const LogRecord &record) {
            return record.message.contains(QStringLiteral("refusal")) && record.message.contains(path);
        }),
                  testCase.refusal ? 1 : 0);
        EXPECT_TRUE(QFileInfo(tree.root).isDir());
        EXPECT_EQ(leftOf(tree.root), testCase.left);

        QFile::remove(rules + QStringLiteral("/refuse"));
        QStringList listed;
        for (const QString &name : testCase.left) {
            if (!name.contains(QLatin1Char('/')))
                listed.append(name);
        }
        EXPECT_EQ(sortedNamesOf(runTask(service->listRemote(tree.root))), listed);
        EXPECT_TRUE(service->sftpClient()->isSftpOpen());
    }
}

} // namespace

TEST(SFTPTreeRemoval, ARefusalEndsTheRemovalAndNotTheConnection)
{
    KORVANE_REQUIRE_SSHD(sshd);
    refuseInTheRemoval(sshd, false);
}

// The same on a server that opens one channel per connection, where the removal's requests share the browser's own.
TEST(SFTPTreeRemoval, ARefusalEndsTheRemovalAndNotTheConnectionOfASingleChannel)
{
    KORVANE_REQUIRE_SSHD(sshd);
    refuseInTheRemoval(sshd, true);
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
    const AnswerHoldingSshd server(sshd);
    const QString &rules = server.rules();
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

// The tree "baum" with a folder "a" holding eight folders s1 … s8 with a file each (more than are listed ahead of
// their turn), and beside it "b/f.txt" and "oben.txt"; in the deeper rows "a" lies in "t", beside "t/g.txt". Between
// the download and the removal someone changes "a": removes it, puts a file in its place, or moves it away and puts a
// link to it in its place, where it looks just as it did. The folders below "a" pass without a listing, "a" and
// whatever is behind the link stay, the rest of what arrived goes, and the result says kept exactly where something of
// the tree stays.
TEST(SFTPTreeRemoval, AFolderChangedMeanwhileStopsNothingButItself)
{
    KORVANE_REQUIRE_SSHD(sshd);
    enum class Change { removed, file, linkToTheSame };
    struct Case {
        const char *name;
        QString above;
        Change change;
    };
    const QString t = QStringLiteral("t/");
    const Case cases[] = {
        {"removed", {}, Change::removed},
        {"a file in its place", {}, Change::file},
        {"a link to it in its place", {}, Change::linkToTheSame},
        {"removed, one level deeper", t, Change::removed},
        {"a file in its place, one level deeper", t, Change::file},
        {"a link to it in its place, one level deeper", t, Change::linkToTheSame},
    };
    QTemporaryDir folder;
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, sshd.port, folder.filePath(QStringLiteral("known_hosts")));
    int run = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString place = folder.filePath(QString::number(++run));
        const QString root = place + QStringLiteral("/quelle/baum");
        const QString changed = root + QLatin1Char('/') + testCase.above + QStringLiteral("a");
        for (int sub = 1; sub <= 8; ++sub) {
            QDir().mkpath(changed + QStringLiteral("/s") + QString::number(sub));
            writeFile(changed + QStringLiteral("/s") + QString::number(sub) + QStringLiteral("/x.txt"), "x");
        }
        QDir().mkpath(root + QStringLiteral("/b"));
        writeFile(root + QStringLiteral("/b/f.txt"), "f");
        writeFile(root + QStringLiteral("/oben.txt"), "oben");
        if (!testCase.above.isEmpty())
            writeFile(root + QStringLiteral("/t/g.txt"), "g");
        const QString target = place + QStringLiteral("/ziel");
        QDir().mkpath(target);
        auto transferred = std::make_shared<RemoteTreeTransferred>();
        const int files = testCase.above.isEmpty() ? 10 : 11;
        const int folders = testCase.above.isEmpty() ? 11 : 12;
        ASSERT_EQ(
            runTask(service->downloadDirectory(fileItemAt(root, FileItemKind::directory), target, {}, {}, transferred)),
            (DirectoryTransferResult{files, folders, 0}));

        const QString away = place + QStringLiteral("/woanders");
        switch (testCase.change) {
        case Change::removed:
            ASSERT_TRUE(QDir(changed).removeRecursively());
            break;
        case Change::file:
            ASSERT_TRUE(QDir(changed).removeRecursively());
            writeFile(changed, "kein Ordner");
            break;
        case Change::linkToTheSame:
            ASSERT_TRUE(QDir().rename(changed, away));
            ASSERT_TRUE(QFile::link(away, changed));
            break;
        }

        const bool kept = testCase.change != Change::removed;
        EXPECT_EQ(runTask(service->removeRemoteTransferred(root, transferred)), !kept);
        for (const QString &gone : {QStringLiteral("/b/f.txt"), QStringLiteral("/b"), QStringLiteral("/oben.txt"),
                                    QStringLiteral("/t/g.txt")})
            EXPECT_FALSE(QFileInfo::exists(root + gone)) << gone.toStdString();
        EXPECT_EQ(QFileInfo::exists(root), kept);
        EXPECT_EQ(QFileInfo(changed).isSymLink() || QFileInfo::exists(changed), kept);
        if (testCase.change == Change::linkToTheSame) {
            for (int sub = 1; sub <= 8; ++sub)
                EXPECT_TRUE(
                    QFileInfo::exists(away + QStringLiteral("/s") + QString::number(sub) + QStringLiteral("/x.txt")))
                    << sub;
        }
        if (kept) {
            EXPECT_EQ(sortedNamesOf(runTask(service->listRemote(root))),
                      QStringList{testCase.above.isEmpty() ? QStringLiteral("a") : QStringLiteral("t")});
        }
    }
}

// A chain of 60 folders of 250-byte names, too deep for one round of a look (the first round ends some levels above the
// bottom), with 40 files at its bottom: the first of its batches goes out with the first round of the look for the
// next, and the server refuses the removal of its first file. Once the refusal is in, nothing of the removal goes out
// any more, not even the rest of that look.
TEST(SFTPTreeRemoval, NothingOfTheRemovalFollowsARefusal)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString rounds = folder.filePath(QStringLiteral("runden"));
    QDir().mkpath(rounds);
    constexpr int levels = 60;
    MadeUpChain chain(sshd, levels, 250, 40, 0, rounds);
    ASSERT_EQ(chain.download({}), (DirectoryTransferResult{40, levels + 1, 0}));
    QList<qsizetype> before;
    for (const QList<Round> &file : roundsIn(rounds))
        before.append(file.size());
    QString bottom = chain.item.path;
    for (int level = 0; level < levels; ++level)
        bottom += QLatin1Char('/') + QString(250, QLatin1Char('k'));
    const QString refused = bottom + QStringLiteral("/0");
    writeFile(rounds + QStringLiteral("/refuse"), refused.toUtf8());

    try {
        runTask(chain.service->removeRemoteTransferred(chain.item.path, chain.transferred));
        ADD_FAILURE() << "the removal did not fail";
    } catch (const SSHClientError &error) {
        EXPECT_EQ(error.sftpStatusCode(), SSH_FX_PERMISSION_DENIED) << error.debugDescription().toStdString();
    }
    EXPECT_EQ(sortedNamesOf(runTask(chain.service->listRemote(chain.item.path))),
              QStringList{QString(250, QLatin1Char('k'))});

    const QList<QList<Round>> files = roundsIn(rounds);
    bool refusedSeen = false;
    for (qsizetype file = 0; file < files.size(); ++file) {
        const QList<Round> removal = files.at(file).mid(file < before.size() ? before.at(file) : 0);
        qsizetype refusal = -1;
        for (qsizetype round = 0; round < removal.size() && refusal < 0; ++round) {
            if (pathsOf(removal.at(round), QStringLiteral("remove")).contains(refused))
                refusal = round;
        }
        if (refusal < 0)
            continue;
        refusedSeen = true;
        // Past the round of the refusal, until the listing above: what went out together with the refused removal
        // and reached the server a little later (the rest of its batch, the first round of the look that went with
        // it), and closes; the look's second round, the one that reaches the bottom, never goes out.
        for (const Round &round : removal.mid(refusal + 1)) {
            if (!pathsOf(round, QStringLiteral("opendir")).isEmpty())
                break;
            for (const QStringList &request : round) {
                const QString what = request.at(0);
                EXPECT_TRUE(what == QStringLiteral("close") || what == QStringLiteral("remove") ||
                            (what == QStringLiteral("lstat") && request.at(1) != bottom))
                    << what.toStdString() << " " << request.value(1).size();
            }
        }
    }
    EXPECT_TRUE(refusedSeen);
}

// A listing of the removal that goes past its bounds (a name above 4,096 bytes in "/lang" of the made-up trees), or
// that the server never ends ("/leer"), ends the removal with the listing's error, on a server of one channel per
// connection too: the answers still due are taken, and the connection goes on.
TEST(SFTPTreeRemoval, AListingItCannotTakeEndsTheRemovalAndNotTheConnectionOfASingleChannel)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const DerivedSshd madeUp(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + madeUpTreesSftpServer(sshd) +
                                        QStringLiteral(" 3 10"),
                                    QStringLiteral("MaxSessions 1")});
    QTemporaryDir folder;
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, madeUp.port(), folder.filePath(QStringLiteral("known_hosts")));
    const auto nothingArrived = std::make_shared<const RemoteTreeTransferred>();
    for (const QString &root : {QStringLiteral("/lang"), QStringLiteral("/leer")}) {
        SCOPED_TRACE(root.toStdString());
        try {
            runTask(service->removeRemoteTransferred(root, nothingArrived));
            ADD_FAILURE() << "the removal did not fail";
        } catch (const SFTPServiceError &error) {
            EXPECT_EQ(root, QStringLiteral("/lang"));
            EXPECT_EQ(error.errorCase(), SFTPServiceError::Case::remoteNameTooLong);
        } catch (const SSHClientError &error) {
            EXPECT_EQ(root, QStringLiteral("/leer"));
            EXPECT_EQ(error.errorCase(), SSHClientError::Case::listingWithoutEnd)
                << error.debugDescription().toStdString();
        }
        EXPECT_TRUE(service->sftpClient()->isSftpOpen());
        EXPECT_EQ(sortedNamesOf(runTask(service->listRemote(QStringLiteral("/tief")))),
                  QStringList{QStringLiteral("d")});
    }
}
