// Local moves that never replace, across file systems too, and the replacement of an entry by a complete one.
#include "Korvane/SFTP/Engine/LocalMove.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "LocalTestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The same checks run once with a target on the temporary folder's own file system and once on
// /dev/shm, so that a move within one file system and a move across two both have to refuse an
// occupied name.
TEST(LocalMove, NeverReplacesOnOneFileSystemOrAcrossTwo)
{
    QTemporaryDir here;
    // /dev/shm is a tmpfs: another file system than the temporary folder's on this machine.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/korvane-move-XXXXXX"));
    for (const QTemporaryDir *target : {&here, &elsewhere}) {
        SCOPED_TRACE(target->path().toStdString());
        QTemporaryDir source;
        writeFile(source.filePath(QStringLiteral("mappe/a.txt")), "a");
        writeFile(target->filePath(QStringLiteral("besetzt")), "alt");
        // Moving the folder onto a name that a file already holds must throw SystemError and leave
        // both the occupant "alt" and the whole source tree as they were.
        EXPECT_THROW(
            moveLocalItem(source.filePath(QStringLiteral("mappe")), target->filePath(QStringLiteral("besetzt"))),
            SystemError);
        EXPECT_EQ(readFile(target->filePath(QStringLiteral("besetzt"))), QByteArray("alt"));
        EXPECT_EQ(readFile(source.filePath(QStringLiteral("mappe/a.txt"))), QByteArray("a"));

        // A free name at the target succeeds, and afterwards the source folder no longer exists.
        moveLocalItem(source.filePath(QStringLiteral("mappe")), target->filePath(QStringLiteral("mappe")));
        EXPECT_EQ(readFile(target->filePath(QStringLiteral("mappe/a.txt"))), QByteArray("a"));
        EXPECT_FALSE(QFileInfo::exists(source.filePath(QStringLiteral("mappe"))));
    }
}

TEST(LocalMove, AMoveAcrossFileSystemsThatCannotCopyEverythingKeepsTheSourceAndLeavesNoPart)
{
    QTemporaryDir source;
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/korvane-move-XXXXXX"));
    writeFile(source.filePath(QStringLiteral("mappe/a.txt")), "a");
    // The named pipe beside a.txt is an entry that a copy across file systems cannot take over, so
    // the move must stop partway.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source.filePath(QStringLiteral("mappe/rohr"))).constData(), 0600), 0);
    EXPECT_THROW(moveLocalItem(source.filePath(QStringLiteral("mappe")), elsewhere.filePath(QStringLiteral("mappe"))),
                 SystemError);
    EXPECT_EQ(readFile(source.filePath(QStringLiteral("mappe/a.txt"))), QByteArray("a"));
    EXPECT_TRUE(QFileInfo::exists(source.filePath(QStringLiteral("mappe/rohr"))));
    // After the failure, no partial "mappe" may remain on the other file system.
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("mappe"))));
}

TEST(LocalMove, ACompleteEntryTakesThePlaceOfAnyKind)
{
    QTemporaryDir folder;
    const auto at = [&](const QString &name) { return folder.filePath(name); };
    struct Case {
        const char *what;
        bool stagedFolder;
        bool destinationFolder;
    };
    // All four pairings of a staged file or folder with a destination file or folder are covered,
    // and each must end with only the new content at "ziel".
    for (const Case &c : {Case{"file over file", false, false}, Case{"folder over file", true, false},
                          Case{"file over folder", false, true}, Case{"folder over folder", true, true}}) {
        SCOPED_TRACE(c.what);
        const QString staged = temporaryLocalPath(folder.path());
        // The name from temporaryLocalPath is hidden because it starts with a dot.
        EXPECT_TRUE(QFileInfo(staged).fileName().startsWith(QLatin1Char('.')));
        writeFile(c.stagedFolder ? staged + QStringLiteral("/neu.txt") : staged, "neu");
        // Both removals clear whatever the previous case left at "ziel", folder or file, so each
        // case starts from its own kind of destination.
        QDir(at(QStringLiteral("ziel"))).removeRecursively();
        QFile::remove(at(QStringLiteral("ziel")));
        writeFile(c.destinationFolder ? at(QStringLiteral("ziel/alt.txt")) : at(QStringLiteral("ziel")), "alt");
        replaceLocalItem(staged, at(QStringLiteral("ziel")));
        // The staged path must be gone after the call, so the entry was moved into place and not
        // left behind.
        EXPECT_FALSE(QFileInfo::exists(staged));
        EXPECT_EQ(readFile(c.stagedFolder ? at(QStringLiteral("ziel/neu.txt")) : at(QStringLiteral("ziel"))),
                  QByteArray("neu"));
        EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("ziel/alt.txt"))));
    }
}

// Once the new entry took the place, a failure is the old entry's removal: the error names where the new one stands
// and where what is left of the old one stays. Before that, a copy that cannot take the place goes, and the old entry
// stays as it was.
TEST(LocalMove, AnOldEntryThatCannotGoIsNamedAndACopyThatCannotTakeThePlaceGoes)
{
    QTemporaryDir folder;
    const QString destination = folder.filePath(QStringLiteral("ziel"));
    writeFile(destination + QStringLiteral("/alt.txt"), "alt");
    writeFile(destination + QStringLiteral("/fest.txt"), "fest");
    const QString staged = temporaryLocalPath(folder.path());
    writeFile(staged + QStringLiteral("/neu.txt"), "neu");
    const QByteArray fixed = QFile::encodeName(destination + QStringLiteral("/fest.txt"));
    // chattr +i makes fest.txt immutable, so the old folder cannot be removed completely; where
    // changing that flag is not permitted, the test is skipped instead of failing.
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), QString::fromLocal8Bit(fixed)}) != 0)
        GTEST_SKIP() << "chattr +i is not allowed here";
    QString aside;
    try {
        replaceLocalItemByCopy(staged, destination);
        ADD_FAILURE() << "the old entry went";
    } catch (const SFTPServiceError &error) {
        EXPECT_EQ(error.errorCase(), SFTPServiceError::Case::oldEntryNotRemoved);
        EXPECT_EQ(error.payload(), destination);
        // The error's aside path is kept so that the leftover can be checked once the flag is
        // cleared.
        aside = error.aside();
        EXPECT_TRUE(SFTPServiceError::newEntryStands(std::current_exception()));
    }
    // The flag is cleared so that the temporary folder and the leftover can be deleted when the
    // test ends.
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), QString::fromLocal8Bit(fixed)});
    EXPECT_EQ(readFile(destination + QStringLiteral("/neu.txt")), QByteArray("neu"));
    // The rest of the old folder lies in the same parent under a hidden name, and it still holds
    // the file that could not be removed.
    EXPECT_EQ(QFileInfo(aside).path(), folder.path());
    EXPECT_TRUE(QFileInfo(aside).fileName().startsWith(QLatin1Char('.'))) << aside.toStdString();
    EXPECT_EQ(readFile(aside + QStringLiteral("/fest.txt")), QByteArray("fest"));

    // A copy in another folder cannot take the place: it goes, and the entry there stays.
    QTemporaryDir other;
    const QString elsewhere = temporaryLocalPath(other.path());
    writeFile(elsewhere + QStringLiteral("/anders.txt"), "anders");
    // The staged copy lies in a different parent folder: the call must throw SystemError and
    // delete that copy, while "ziel" keeps the "neu.txt" placed above.
    EXPECT_THROW(replaceLocalItemByCopy(elsewhere, destination), SystemError);
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_EQ(readFile(destination + QStringLiteral("/neu.txt")), QByteArray("neu"));
}
