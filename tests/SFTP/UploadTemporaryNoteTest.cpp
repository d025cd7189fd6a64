#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"

#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"
#include "support/FileLockHolder.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QStringList pathsOf(const std::optional<QList<UploadTemporaryNote::Entry>> &entries)
{
    QStringList paths;
    for (const UploadTemporaryNote::Entry &entry : entries.value())
        paths.append(entry.path);
    return paths;
}

const UploadTemporaryNote::Server server{QUuid::fromString(QStringLiteral("{6f1c1a52-8a43-4d5e-9b0e-3f2c7f0d9a11}")),
                                         QStringLiteral("files.example"), 22, QStringLiteral("anna")};

QByteArray entryJson(const QByteArray &extra)
{
    return "{\"version\": 1, \"temporaries\": [{\"profileID\": \"6F1C1A52-8A43-4D5E-9B0E-3F2C7F0D9A11\", "
           "\"host\": \"files.example\", \"port\": 22, \"username\": \"anna\", \"path\": \"" +
           QByteArray("/srv/.korvane-upload-1.part").toBase64() + "\"" + extra + "}]}";
}

} // namespace

TEST(UploadTemporaryNote, KeepsEachServersPathsByteForByteInAPrivateFile)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("neu/upload-temporaries.json"));
    const UploadTemporaryNote note(path);
    UploadTemporaryNote::Server otherPort = server;
    otherPort.port = 2222;
    // A folder whose name is not UTF-8.
    const QString odd = FileNameBytes::decode("/srv/caf\xE9/.korvane-upload-2.part");
    ASSERT_TRUE(note.record(server, QStringLiteral("/srv/.korvane-upload-1.part"), false));
    ASSERT_TRUE(note.record(otherPort, QStringLiteral("/srv/.korvane-upload-1.part"), false));
    ASSERT_TRUE(note.record(server, odd, true));
    // Noted again: one entry, now for the next connection.
    ASSERT_TRUE(note.record(server, odd, false));

    EXPECT_EQ(modeOf(path), 0600);
    const std::optional<QList<UploadTemporaryNote::Entry>> entries = UploadTemporaryNote(path).entriesOf(server);
    EXPECT_EQ(pathsOf(entries), (QStringList{QStringLiteral("/srv/.korvane-upload-1.part"), odd}));
    EXPECT_EQ(FileNameBytes::encode(entries->at(1).path), QByteArray("/srv/caf\xE9/.korvane-upload-2.part"));
    EXPECT_FALSE(entries->at(1).uploadingProcess);

    note.drop(server, QStringLiteral("/srv/.korvane-upload-1.part"));
    EXPECT_EQ(pathsOf(note.entriesOf(server)), QStringList{odd});
    EXPECT_EQ(pathsOf(note.entriesOf(otherPort)), QStringList{QStringLiteral("/srv/.korvane-upload-1.part")});
}

TEST(UploadTemporaryNote, ACleanUpDropsWhatItSettledAndPutsWhatFailedLast)
{
    const QTemporaryDir folder;
    const UploadTemporaryNote note(folder.filePath(QStringLiteral("upload-temporaries.json")));
    UploadTemporaryNote::Server other = server;
    other.username = QStringLiteral("bert");
    for (const char *name : {"/a", "/b", "/c", "/d"})
        ASSERT_TRUE(note.record(server, QString::fromLatin1(name), false));
    ASSERT_TRUE(note.record(other, QStringLiteral("/a"), false));

    note.settle(server, {QStringLiteral("/c")}, {QStringLiteral("/a")});
    EXPECT_EQ(pathsOf(note.entriesOf(server)),
              (QStringList{QStringLiteral("/b"), QStringLiteral("/d"), QStringLiteral("/a")}));
    EXPECT_EQ(pathsOf(note.entriesOf(other)), QStringList{QStringLiteral("/a")});
}

TEST(UploadTemporaryNote, AnEntryIsItsUploadsOnlyWhileItsProcessRunsOnThisBoot)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("upload-temporaries.json"));
    const UploadTemporaryNote note(path);
    ASSERT_TRUE(note.record(server, QStringLiteral("/srv/.korvane-upload-1.part"), true));
    const UploadTemporaryNote::Entry ours = note.entriesOf(server)->at(0);
    EXPECT_EQ(ours.uploadingProcess, qint64(::getpid()));
    EXPECT_TRUE(note.uploadUnderWay(ours));

    struct Case {
        const char *name;
        std::optional<qint64> process;
        bool sameBoot;
    };
    // Above the kernel's largest process id.
    constexpr qint64 ended = 4194304 + 1;
    for (const Case &change :
         {Case{"noted for the next connection", std::nullopt, true}, Case{"its process ended", ended, true},
          Case{"another boot", ours.uploadingProcess, false}, Case{"no process id", 0, true},
          Case{"beyond a process id", qint64(1) << 40, true}}) {
        SCOPED_TRACE(change.name);
        UploadTemporaryNote::Entry entry = ours;
        entry.uploadingProcess = change.process;
        if (!change.sameBoot)
            entry.boot = QStringLiteral("00000000-0000-0000-0000-000000000000");
        EXPECT_FALSE(note.uploadUnderWay(entry));
    }
}

TEST(UploadTemporaryNote, AnUploadNotedOrLookedAtWithoutAKnownBootMayAlwaysBeUnderWay)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("upload-temporaries.json"));
    const QByteArray boot = "3b0f6c1e-58a4-4d0b-a3c1-6a2f0e9d4b27";
    const QString bootFile = folder.filePath(QStringLiteral("boot_id"));
    writeFile(bootFile, boot + '\n');
    const QString emptyBootFile = folder.filePath(QStringLiteral("boot_id_leer"));
    writeFile(emptyBootFile, "\n");
    // Above the kernel's largest process id: no process runs under it.
    constexpr qint64 ended = 4194304 + 1;

    struct Case {
        const char *name;
        QString bootSource;
        QString notedBoot;
    };
    for (const Case &unknown : {
             Case{"no boot id here", folder.filePath(QStringLiteral("fehlt")), QString::fromLatin1(boot)},
             Case{"the boot id cannot be read here", folder.path(), QString::fromLatin1(boot)},
             Case{"an empty boot id here", emptyBootFile, QString::fromLatin1(boot)},
             Case{"no boot noted with the upload", bootFile, QString()},
             Case{"known on neither side", QString(), QString()},
         }) {
        SCOPED_TRACE(unknown.name);
        const UploadTemporaryNote note(path, unknown.bootSource);
        const UploadTemporaryNote::Entry entry{server, QStringLiteral("/srv/.korvane-upload-1.part"), ended,
                                               unknown.notedBoot};
        LogCapture log;
        EXPECT_TRUE(note.uploadUnderWay(entry));
        EXPECT_EQ(log.countStartingWith(QStringLiteral("the upload temporary /srv/.korvane-upload-1.part was noted by "
                                                       "process 4194305, and the boot it runs in is not known")),
                  1);
    }

    // What a process without the boot's id notes stays its upload's for all who read it.
    const UploadTemporaryNote withoutBoot(path, folder.filePath(QStringLiteral("fehlt")));
    ASSERT_TRUE(withoutBoot.record(server, QStringLiteral("/srv/.korvane-upload-2.part"), true));
    UploadTemporaryNote::Entry noted = withoutBoot.entriesOf(server)->at(0);
    EXPECT_EQ(noted.boot, QString());
    noted.uploadingProcess = ended;
    EXPECT_TRUE(UploadTemporaryNote(path, bootFile).uploadUnderWay(noted));

    // Known on both sides, an ended upload and one of another boot are told apart again.
    const UploadTemporaryNote known(path, bootFile);
    EXPECT_FALSE(known.uploadUnderWay({server, QStringLiteral("/x"), ended, QString::fromLatin1(boot)}));
    EXPECT_FALSE(known.uploadUnderWay({server, QStringLiteral("/x"), qint64(::getpid()), QStringLiteral("anders")}));
    EXPECT_TRUE(known.uploadUnderWay({server, QStringLiteral("/x"), qint64(::getpid()), QString::fromLatin1(boot)}));
}

TEST(UploadTemporaryNote, ALockThatCannotBeHadChangesNothingAndIsLogged)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("upload-temporaries.json"));
    const QString lock = folder.filePath(QStringLiteral("upload-temporaries.lock"));
    const QString elsewhere = folder.filePath(QStringLiteral("anderswo"));
    const UploadTemporaryNote note(path);
    ASSERT_TRUE(note.record(server, QStringLiteral("/srv/.korvane-upload-1.part"), false));
    const QByteArray before = contentOf(path);

    enum class Kind { link, folder, fifo };
    for (const Kind kind : {Kind::link, Kind::folder, Kind::fifo}) {
        SCOPED_TRACE(int(kind));
        // What the case before left, or the lock file the first change made.
        if (!QFile::remove(lock))
            QDir().rmdir(lock);
        switch (kind) {
        case Kind::link:
            ASSERT_TRUE(QFile::link(elsewhere, lock));
            break;
        case Kind::folder:
            ASSERT_TRUE(QDir().mkdir(lock));
            break;
        case Kind::fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
            break;
        }
        LogCapture log;
        EXPECT_FALSE(note.record(server, QStringLiteral("/srv/.korvane-upload-2.part"), false));
        note.drop(server, QStringLiteral("/srv/.korvane-upload-1.part"));
        EXPECT_EQ(contentOf(path), before);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("the note of upload temporaries ") + path +
                                        QStringLiteral(" cannot be locked")),
                  2);
    }
    // The link was not followed.
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    ASSERT_TRUE(QFile::remove(lock));
    EXPECT_TRUE(note.record(server, QStringLiteral("/srv/.korvane-upload-2.part"), false));
    EXPECT_EQ(modeOf(lock), 0600);
}

// A Korvane that was stopped while it holds the lock holds up another's change only for the wait that one is given:
// then the change is not made, and is logged, as when the lock cannot be had.
TEST(UploadTemporaryNote, ALockHeldByAnotherProcessIsWaitedForABoundedTime)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("upload-temporaries.json"));
    const UploadTemporaryNote note(path, UploadTemporaryNote::defaultBootSource(), std::chrono::milliseconds(200));
    ASSERT_TRUE(note.record(server, QStringLiteral("/srv/.korvane-upload-1.part"), false));
    const QByteArray before = contentOf(path);
    FileLockHolder holder(folder.filePath(QStringLiteral("upload-temporaries.lock")));
    ASSERT_TRUE(holder.holds());

    LogCapture log;
    // On a thread of its own: a change that waits for the holder fails the test instead of hanging it.
    std::atomic<bool> finished{false};
    bool noted = true;
    std::thread change([&] {
        noted = note.record(server, QStringLiteral("/srv/.korvane-upload-2.part"), true);
        finished = true;
    });
    const bool inTime = waitUntil([&] { return finished.load(); }, 10000);
    holder.release();
    change.join();
    EXPECT_TRUE(inTime);
    EXPECT_FALSE(noted);
    EXPECT_EQ(contentOf(path), before);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("the note of upload temporaries ") + path +
                                    QStringLiteral(" cannot be locked")),
              1);
    // Let go, the lock is had again.
    EXPECT_TRUE(note.record(server, QStringLiteral("/srv/.korvane-upload-2.part"), false));
}

TEST(UploadTemporaryNote, ProcessesChangingTheNoteAtOnceKeepEachOthersEntries)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("neu/upload-temporaries.json"));
    // Enough changes that writers without a lock between them lose some of each other's on every run.
    constexpr int count = 16;
    const QStringList hosts{QStringLiteral("a.example"), QStringLiteral("b.example"), QStringLiteral("c.example")};
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    FileDescriptor releaseRead(pipe[0]);
    FileDescriptor releaseWrite(pipe[1]);
    // Only the reading end reaches the writers; their read ends when this process closes the writing end.
    ASSERT_EQ(::fcntl(releaseRead.get(), F_SETFD, 0), 0);
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString &host : hosts) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(QStringLiteral(KORVANE_UPLOAD_NOTE_WRITER),
                              {path, host, QString::number(count), QString::number(releaseRead.get())});
        ASSERT_TRUE(writers.back()->waitForStarted(10000));
    }
    releaseRead.close();
    for (const std::unique_ptr<QProcess> &writer : writers) {
        while (!writer->canReadLine())
            ASSERT_TRUE(writer->waitForReadyRead(10000)) << writer->readAllStandardError().toStdString();
        ASSERT_EQ(writer->readLine(), "ready\n");
    }
    releaseWrite.close();
    for (const std::unique_ptr<QProcess> &writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(20000));
        EXPECT_EQ(writer->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
    }

    QStringList kept;
    for (int index = 0; index < count; index += 2)
        kept.append(QStringLiteral("/srv/.korvane-upload-") + QString::number(index, 16) + QStringLiteral(".part"));
    for (const QString &host : hosts) {
        SCOPED_TRACE(host.toStdString());
        UploadTemporaryNote::Server of = server;
        of.host = host;
        const QStringList noted = pathsOf(UploadTemporaryNote(path).entriesOf(of));
        QStringList lost = kept;
        lost.removeIf([&](const QString &path) { return noted.contains(path); });
        QStringList back = noted;
        back.removeIf([&](const QString &path) { return kept.contains(path); });
        EXPECT_TRUE(lost.isEmpty()) << "lost: " << lost.join(u' ').toStdString();
        EXPECT_TRUE(back.isEmpty()) << "dropped, yet noted: " << back.join(u' ').toStdString();
    }
    EXPECT_EQ(modeOf(path), 0600);
}

TEST(UploadTemporaryNote, ANoteThatCannotBeReadIsLeftAsItIsAndNotesNothing)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("upload-temporaries.json"));
    const UploadTemporaryNote note(path);
    const std::vector<QByteArray> contents{
        "{\"version\": 1, \"temporaries\": [",
        "[]",
        "{\"version\": 2, \"temporaries\": []}",
        "{\"version\": 1}",
        entryJson(", \"port\": \"zweiundzwanzig\"").replace("\"port\": 22, ", ""),
        entryJson("").replace("\"host\": \"files.example\", ", ""),
        entryJson("").replace(QByteArray("/srv/.korvane-upload-1.part").toBase64(), "kein base64!"),
        entryJson(", \"uploadingProcess\": 12"),
    };
    writeFile(path, entryJson(""));
    ASSERT_EQ(pathsOf(note.entriesOf(server)), QStringList{QStringLiteral("/srv/.korvane-upload-1.part")});
    for (const QByteArray &content : contents) {
        SCOPED_TRACE(content.toStdString());
        writeFile(path, content);
        LogCapture log;
        EXPECT_FALSE(note.entriesOf(server).has_value());
        EXPECT_FALSE(note.record(server, QStringLiteral("/srv/.korvane-upload-2.part"), false));
        note.settle(server, {QStringLiteral("/srv/.korvane-upload-1.part")}, {});
        EXPECT_EQ(contentOf(path), content);
        EXPECT_EQ(log.countStartingWith(QStringLiteral("the note of upload temporaries ") + path +
                                        QStringLiteral(" cannot be read")),
                  3);
    }
}

TEST(UploadTemporaryNote, OnlyTheNamesOfUploadTemporariesHaveTheirShape)
{
    for (int i = 0; i < 50; ++i) {
        const QString made = temporaryUploadPath(QStringLiteral("/srv/daten/bericht.pdf"));
        EXPECT_TRUE(made.startsWith(QStringLiteral("/srv/daten/."))) << made.toStdString();
        EXPECT_TRUE(isTemporaryUploadName(made.mid(made.lastIndexOf(u'/') + 1))) << made.toStdString();
    }
    for (const char *name : {"korvane-upload-1a.part", ".korvane-upload-.part", ".korvane-upload-1A.part",
                             ".korvane-upload-12345678901234567.part", ".korvane-upload-1a.part.txt",
                             "x.korvane-upload-1a.part", ".korvane-upload-1a.par", ".korvane-upload-1 a.part"})
        EXPECT_FALSE(isTemporaryUploadName(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(isTemporaryUploadName(QStringLiteral(".korvane-upload-ffffffffffffffff.part")));
}
