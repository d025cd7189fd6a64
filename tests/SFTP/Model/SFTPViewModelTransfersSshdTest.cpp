// The browser's transfers against the private sshd: one selected file each way, uploads of outside files and
// folders with their summary, and failed uploads that leave the server's files as they were.
#include "SFTPLiveFixture.h"
#include "support/RunTask.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SFTPModelTest;
using namespace std::chrono_literals;

namespace {

// Everything the model publishes as it changes, in order.
struct Recorder {
    // Ends the connections with the recorder.
    QObject context;
    QList<std::optional<double>> progress;
    QList<std::optional<QString>> statuses;

    explicit Recorder(SFTPViewModel &model)
    {
        QObject::connect(&model, &SFTPViewModel::transferProgressChanged, &context,
                         [this, &model] { progress << model.transferProgress(); });
        QObject::connect(&model, &SFTPViewModel::statusMessageChanged, &context,
                         [this, &model] { statuses << model.statusMessage(); });
    }
};

// A session of the fixture in `local` as the local folder and the fixture's remote folder.
struct Session {
    LiveFixture f;
    QTemporaryDir local;

    explicit Session(const SshdEnvironment &sshd)
        : f(sshd, SFTPViewModel::Upkeep{})
    {}

    bool start()
    {
        f.model->setLocalURL(QUrl::fromLocalFile(local.path()));
        runTask(f.model->refreshLocal());
        return f.connect(f.keyProfile());
    }
    SFTPViewModel &model() { return *f.model; }
    QString localPath(const QString &name) const { return local.filePath(name); }
};

} // namespace

TEST(SFTPViewModelTransfers, TheSelectedFileGoesEachWayByteForByteWithProgressFromZeroToNone)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // Several progress chunks and a tail.
    const QByteArray content = randomBytes(3 * 1048576 + 17);
    writeFile(s.localPath(QStringLiteral("daten.bin")), content);
    ASSERT_TRUE(s.start()) << s.model().lastErrorMessage().value_or(QString()).toStdString();
    SFTPViewModel &model = s.model();

    // Nothing selected, or a folder: nothing happens.
    QDir(s.local.path()).mkdir(QStringLiteral("ordner"));
    runTask(model.refreshLocal());
    Recorder idle(model);
    ASSERT_TRUE(finish(model.uploadSelected()));
    model.setSelectedLocalItemIDs({s.localPath(QStringLiteral("ordner"))});
    ASSERT_TRUE(finish(model.uploadSelected()));
    EXPECT_TRUE(idle.statuses.isEmpty());
    EXPECT_TRUE(idle.progress.isEmpty());

    model.setSelectedLocalItemIDs({s.localPath(QStringLiteral("daten.bin"))});
    Recorder up(model);
    ASSERT_TRUE(finish(model.uploadSelected()));
    EXPECT_FALSE(model.lastErrorMessage()) << model.lastErrorMessage()->toStdString();
    EXPECT_EQ(readFile(s.f.remotePath(QStringLiteral("daten.bin"))), content);
    EXPECT_EQ(up.statuses, (QList<std::optional<QString>>{QStringLiteral("Upload läuft..."),
                                                          QStringLiteral("Upload abgeschlossen")}));
    EXPECT_TRUE(namesOf(model.remoteItems()).contains(QStringLiteral("daten.bin")));
    EXPECT_FALSE(model.isBusy());
    // No progress arrives after the end.
    ASSERT_TRUE(waitPastTimers(100));
    ASSERT_GE(up.progress.size(), 3);
    EXPECT_EQ(up.progress.first(), 0.0);
    EXPECT_EQ(up.progress.at(up.progress.size() - 2), 1.0);
    EXPECT_EQ(up.progress.last(), std::nullopt);
    for (qsizetype i = 1; i + 1 < up.progress.size(); ++i)
        EXPECT_LE(*up.progress.at(i - 1), *up.progress.at(i));

    ASSERT_TRUE(QFile::remove(s.localPath(QStringLiteral("daten.bin"))));
    runTask(model.refreshLocal());
    model.setSelectedRemoteItemIDs({s.f.remotePath(QStringLiteral("daten.bin"))});
    Recorder down(model);
    ASSERT_TRUE(finish(model.downloadSelected()));
    EXPECT_FALSE(model.lastErrorMessage()) << model.lastErrorMessage()->toStdString();
    EXPECT_EQ(readFile(s.localPath(QStringLiteral("daten.bin"))), content);
    EXPECT_TRUE(namesOf(model.localItems()).contains(QStringLiteral("daten.bin")));
    EXPECT_EQ(down.statuses, (QList<std::optional<QString>>{QStringLiteral("Download läuft..."),
                                                            QStringLiteral("Download abgeschlossen")}));
    ASSERT_TRUE(waitPastTimers(100));
    EXPECT_EQ(down.progress.first(), 0.0);
    EXPECT_EQ(down.progress.at(down.progress.size() - 2), 1.0);
    EXPECT_EQ(down.progress.last(), std::nullopt);
}

TEST(SFTPViewModelTransfers, AnUploadReplacesAnExistingFileWholeAndKeepsItsPermissions)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    const QString remote = s.f.remotePath(QStringLiteral("skript.sh"));
    writeFile(remote, QByteArray("alter Inhalt, der länger ist als der neue\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(remote).constData(), 0750), 0);
    writeFile(s.localPath(QStringLiteral("skript.sh")), QByteArray("neu\n"));
    ASSERT_TRUE(s.start());
    const QStringList before = entriesOf(s.f.remote.path());

    s.model().setSelectedLocalItemIDs({s.localPath(QStringLiteral("skript.sh"))});
    ASSERT_TRUE(finish(s.model().uploadSelected()));
    EXPECT_FALSE(s.model().lastErrorMessage());
    EXPECT_EQ(readFile(remote), QByteArray("neu\n"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(remote).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(entriesOf(s.f.remote.path()), before);
}

TEST(SFTPViewModelTransfers, AFailedUploadLeavesTheRemoteFileAsItWasAndEndsTheRun)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // Reading a process's own memory at offset 0 fails with EIO: an upload whose source breaks after the remote
    // file was opened.
    const QString failing = QStringLiteral("/proc/self/mem");
    const QByteArray old = randomBytes(200000);
    writeFile(s.f.remotePath(QStringLiteral("mem")), old);
    writeFile(s.localPath(QStringLiteral("erste.txt")), "eins");
    writeFile(s.localPath(QStringLiteral("dritte.txt")), "drei");
    ASSERT_TRUE(s.start());
    const QStringList before = entriesOf(s.f.remote.path());
    Recorder recorder(s.model());

    ASSERT_TRUE(finish(s.model().uploadExternalURLs({QUrl::fromLocalFile(s.localPath(QStringLiteral("erste.txt"))),
                                                     QUrl::fromLocalFile(failing),
                                                     QUrl::fromLocalFile(s.localPath(QStringLiteral("dritte.txt")))})));
    EXPECT_EQ(readFile(s.f.remotePath(QStringLiteral("mem"))), old);
    // The first stays uploaded, the third was never tried, and no temporary file is left.
    QStringList expected = before;
    expected << QStringLiteral("erste.txt");
    expected.sort();
    EXPECT_EQ(entriesOf(s.f.remote.path()), expected);
    EXPECT_FALSE(s.model().statusMessage());
    ASSERT_TRUE(s.model().lastErrorMessage());
    EXPECT_FALSE(s.model().lastErrorMessage()->isEmpty());
    EXPECT_FALSE(s.model().isBusy());
    EXPECT_TRUE(s.model().isRemoteConnected());
    EXPECT_EQ(recorder.progress.last(), std::nullopt);
}

TEST(SFTPViewModelTransfers, OutsideFilesAndATreeUploadWithTheirSkippedEntriesCounted)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    QTemporaryDir outside;
    const auto at = [&](const QString &relative) { return outside.filePath(relative); };
    writeFile(at(QStringLiteral("a.txt")), "A");
    writeFile(at(QStringLiteral("ziel.txt")), "Ziel");
    // A top-level link to a file uploads that file under the link's name.
    ASSERT_EQ(::symlink("ziel.txt", QFile::encodeName(at(QStringLiteral("zeiger"))).constData()), 0);
    QDir(outside.path()).mkpath(QStringLiteral("baum/unter"));
    const QByteArray large = randomBytes(1048576 + 5);
    writeFile(at(QStringLiteral("baum/gross.bin")), large);
    writeFile(at(QStringLiteral("baum/unter/b.txt")), "B");
    ASSERT_EQ(::symlink("gross.bin", QFile::encodeName(at(QStringLiteral("baum/verweis"))).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(QStringLiteral("baum/rohr"))).constData(), 0600), 0);
    const QList<QUrl> urls{
        QUrl::fromLocalFile(at(QStringLiteral("a.txt"))), QUrl::fromLocalFile(at(QStringLiteral("zeiger"))),
        QUrl::fromLocalFile(at(QStringLiteral("baum"))), QUrl::fromLocalFile(at(QStringLiteral("fehlt.txt")))};

    LogCapture log;
    // Refused without a connection: only the two log lines.
    Recorder refused(s.model());
    ASSERT_TRUE(finish(s.model().uploadExternalURLs(urls)));
    EXPECT_TRUE(refused.statuses.isEmpty());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("uploadExternalURLs early-return")), 1);

    ASSERT_TRUE(s.start());
    Recorder recorder(s.model());
    ASSERT_TRUE(finish(s.model().uploadExternalURLs(urls)));
    EXPECT_FALSE(s.model().lastErrorMessage()) << s.model().lastErrorMessage()->toStdString();
    EXPECT_EQ(s.model().statusMessage(),
              QStringLiteral("Upload abgeschlossen (4 Dateien, 1 Verzeichnis, 2 Symlinks/Spezial übersprungen, 1 "
                             "unlesbar übersprungen)."));
    EXPECT_EQ(readFile(s.f.remotePath(QStringLiteral("a.txt"))), QByteArray("A"));
    EXPECT_EQ(readFile(s.f.remotePath(QStringLiteral("zeiger"))), QByteArray("Ziel"));
    EXPECT_EQ(readFile(s.f.remotePath(QStringLiteral("baum/gross.bin"))), large);
    EXPECT_EQ(readFile(s.f.remotePath(QStringLiteral("baum/unter/b.txt"))), QByteArray("B"));
    EXPECT_EQ(entriesOf(s.f.remotePath(QStringLiteral("baum"))),
              (QStringList{QStringLiteral("gross.bin"), QStringLiteral("unter")}));
    EXPECT_TRUE(namesOf(s.model().remoteItems()).contains(QStringLiteral("baum")));

    // The status runs from the start text through one text per file of the tree to the summary.
    ASSERT_GE(recorder.statuses.size(), 4);
    EXPECT_EQ(recorder.statuses.first(), QString::fromUtf8("Upload läuft \u2026"));
    // Each file's text once, in the tree's order: "Datei 1/2: …", then "Datei 2/2: …".
    QStringList perFile;
    for (const std::optional<QString> &status : recorder.statuses) {
        if (status && status->startsWith(QStringLiteral("Datei ")))
            perFile << *status;
    }
    ASSERT_EQ(perFile.size(), 2);
    EXPECT_TRUE(perFile.at(0).startsWith(QStringLiteral("Datei 1/2: ")));
    EXPECT_TRUE(perFile.at(1).startsWith(QStringLiteral("Datei 2/2: ")));
    QStringList relativePaths{perFile.at(0).mid(11), perFile.at(1).mid(11)};
    relativePaths.sort();
    EXPECT_EQ(relativePaths, (QStringList{QStringLiteral("gross.bin"), QStringLiteral("unter/b.txt")}));
    EXPECT_EQ(log.countStartingWith(
                  QStringLiteral("uploadExternalURLs done: files=4 dirs=1 skippedSpecial=2 skippedUnreadable=1")),
              1);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("uploadExternalURLs[fehlt.txt] not readable at path=")), 1);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("uploadExternalURLs[baum] dir done: files=2 dirs=2 skipped=2")), 1);
}

// The page closes while a tree goes up: the model is destroyed with the transfer's status texts on their way from
// its thread. Under the sanitizers nothing may touch the freed model; the transfer ends on its own.
TEST(SFTPViewModelTransfers, ClosingThePageDuringATreeTransferTouchesNoFreedModel)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    QTemporaryDir outside;
    QDir(outside.path()).mkpath(QStringLiteral("baum"));
    for (int i = 0; i < 300; ++i)
        writeFile(outside.filePath(QStringLiteral("baum/%1.txt").arg(i)), QByteArray::number(i));
    ASSERT_TRUE(s.start());
    const std::shared_ptr<SFTPService> service = s.f.service;

    Running upload(s.model().uploadExternalURLs({QUrl::fromLocalFile(outside.filePath(QStringLiteral("baum")))}));
    // "Datei <n>/<count>: <name>", once per file.
    ASSERT_TRUE(waitUntil([&] {
        const QString status = s.model().statusMessage().value_or(QString());
        return status.startsWith(QStringLiteral("Datei ")) &&
               status.mid(6).section(QLatin1Char('/'), 0, 0).toInt() >= 20;
    }));
    s.f.model.reset();
    // The transfer goes on without its model until its job ends; the next job runs after it.
    auto probe = [](std::shared_ptr<SFTPService> alive) -> QCoro::Task<> { co_await alive->probeSession(); };
    ASSERT_TRUE(finish(probe(service)));
    spin(100);
}
