// The removal of a moved tree on the server, counted in round trips: a server that holds its answers until the
// client pauses shows which requests went out together.
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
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
enum class Misbehaviour { none, answersReversed, closesUnanswered };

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
    EXPECT_TRUE(runTask(service.removeRemoteTransferred(root, transferred)));
    // The channel is in step for what comes next.
    const QList<FileItem> left = runTask(service.listRemote(folder.filePath(QStringLiteral("quelle"))));
    EXPECT_TRUE(left.isEmpty()) << left.size();
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/baum/a/b/c/d/e/datei.txt")));

    QList<Round> removal;
    const QList<QList<Round>> files = roundsIn(rounds);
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
