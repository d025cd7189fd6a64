#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
