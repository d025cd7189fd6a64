// The local file work when another user changes entries between a look and a use: each race is made at exactly its
// moment through the engine's hook. Deletes never follow a folder swapped for a link, copies never wait on a pipe
// swapped in, a folder is never copied into itself however the target is reached, a move removes only what it
// copied, and a listing leaves out an entry that vanished.
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/LocalListing.h"
#include "Korvane/SFTP/Engine/LocalMove.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "LocalTestFiles.h"
#include "support/RaceAt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

// Swaps the folder at `path` for a link to `target`, as another user who can write into its parent would.
void swapForLink(const QString &path, const QString &target)
{
    ASSERT_EQ(::rename(bytes(path).constData(), bytes(path + QStringLiteral(".weg")).constData()), 0);
    ASSERT_EQ(::symlink(bytes(target).constData(), bytes(path).constData()), 0);
}

} // namespace

TEST(LocalRace, ADeleteNeverEmptiesTheTargetOfAFolderSwappedForALink)
{
    QTemporaryDir root;
    const QString secret = root.filePath(QStringLiteral("privat"));
    writeFile(secret + QStringLiteral("/schluessel"), "geheim");
    writeFile(secret + QStringLiteral("/tief/notiz"), "auch geheim");
    const QString tree = root.filePath(QStringLiteral("geteilt/baum"));
    writeFile(tree + QStringLiteral("/ordner/datei"), "x");
    const QString swapped = tree + QStringLiteral("/ordner");
    RaceAt race([&](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::folderOpen && path == swapped)
            swapForLink(swapped, secret);
    });
    EXPECT_THROW(removeLocalItem(tree), SystemError);
    EXPECT_EQ(readFile(secret + QStringLiteral("/schluessel")), QByteArray("geheim"));
    EXPECT_EQ(readFile(secret + QStringLiteral("/tief/notiz")), QByteArray("auch geheim"));
    // The same swap in a move's removal after its copy across file systems.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/korvane-race-XXXXXX"));
    const QString moved = root.filePath(QStringLiteral("geteilt/zwei"));
    writeFile(moved + QStringLiteral("/ordner/datei"), "x");
    const QString movedSwap = moved + QStringLiteral("/ordner");
    bool copied = false;
    RaceAt second([&](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::folderOpen && path == movedSwap) {
            if (copied)
                swapForLink(movedSwap, secret);
            copied = true;
        }
    });
    // The copy is whole: the removal that stopped says so, with its own failure beneath.
    try {
        moveLocalItem(moved, elsewhere.filePath(QStringLiteral("zwei")));
        ADD_FAILURE() << "the move did not fail";
    } catch (const SFTPServiceError &error) {
        EXPECT_EQ(error.errorCase(), SFTPServiceError::Case::sourceRemovalStopped);
        EXPECT_EQ(error.payload(), elsewhere.filePath(QStringLiteral("zwei")));
        EXPECT_THROW(std::rethrow_exception(error.underlying()), SystemError);
    }
    EXPECT_EQ(readFile(secret + QStringLiteral("/schluessel")), QByteArray("geheim"));
    EXPECT_EQ(readFile(secret + QStringLiteral("/tief/notiz")), QByteArray("auch geheim"));
}

TEST(LocalRace, ACopyNeverFollowsAFolderSwappedForALink)
{
    QTemporaryDir root;
    const QString secret = root.filePath(QStringLiteral("privat"));
    writeFile(secret + QStringLiteral("/schluessel"), "geheim");
    const QString source = root.filePath(QStringLiteral("quelle"));
    writeFile(source + QStringLiteral("/ordner/datei"), "x");
    RaceAt race([&](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::folderOpen && path == source + QStringLiteral("/ordner"))
            swapForLink(path, secret);
    });
    EXPECT_THROW(copyLocalItem(source, root.filePath(QStringLiteral("kopie"))), SystemError);
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("kopie/ordner/schluessel"))));
}

TEST(LocalRace, APipeSwappedInEndsTheCopyWithASkipInsteadOfWaitingForAWriter)
{
    QTemporaryDir root;
    const QString source = root.filePath(QStringLiteral("quelle"));
    writeFile(source + QStringLiteral("/a.txt"), "a");
    writeFile(source + QStringLiteral("/b.txt"), "b");
    const QString pipe = source + QStringLiteral("/b.txt");
    RaceAt race([&](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::copiedFileOpen && path == pipe) {
            ASSERT_EQ(::unlink(bytes(pipe).constData()), 0);
            ASSERT_EQ(::mkfifo(bytes(pipe).constData(), 0600), 0);
        }
    });
    auto copy =
        std::async(std::launch::async, [&] { return copyLocalItem(source, root.filePath(QStringLiteral("kopie"))); });
    if (copy.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked open go, so that the test ends and says what happened.
        const int writer = ::open(bytes(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        copy.wait();
        FAIL() << "the copy waited for a writer of the pipe";
    }
    const LocalCopyResult result = copy.get();
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(readFile(root.filePath(QStringLiteral("kopie/a.txt"))), QByteArray("a"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("kopie/b.txt"))));
}

TEST(LocalRace, AFolderIsNeverCopiedIntoItselfHoweverTheTargetIsReached)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("ordner"));
    writeFile(folder + QStringLiteral("/unter/datei"), "x");
    ASSERT_EQ(::symlink(bytes(folder).constData(), bytes(root.filePath(QStringLiteral("verweis"))).constData()), 0);
    struct Case {
        const char *what;
        QString target;
    };
    for (const Case &c :
         {Case{"through a link to the folder", root.filePath(QStringLiteral("verweis/ordner"))},
          Case{"into a folder below it, through the link", root.filePath(QStringLiteral("verweis/unter/ordner"))},
          Case{"into itself, by its own path", folder + QStringLiteral("/ordner")}}) {
        SCOPED_TRACE(c.what);
        try {
            copyLocalItem(folder, c.target);
            ADD_FAILURE() << "copied";
        } catch (const SFTPServiceError &error) {
            EXPECT_EQ(error.errorCase(), SFTPServiceError::Case::folderIntoItself);
            EXPECT_EQ(error.errorDescription(),
                      QStringLiteral("Ein Ordner kann nicht in sich selbst eingefügt werden: ordner"));
        }
        EXPECT_FALSE(QFileInfo::exists(c.target));
    }
    // Beside itself it is copied.
    EXPECT_EQ(copyLocalItem(folder, root.filePath(QStringLiteral("verweis/../kopie"))).skipped, 0);
    EXPECT_EQ(readFile(root.filePath(QStringLiteral("kopie/unter/datei"))), QByteArray("x"));
}

// Most homes lie below folders that others may pass through but not read (/home at 0711 on many systems): the check
// against copying a folder into itself walks up through them without reading them.
TEST(LocalRace, AFolderCopiesBelowAParentThatCannotBeRead)
{
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home/nutzer"));
    writeFile(home + QStringLiteral("/ordner/datei"), "x");
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(bytes(home).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chown(bytes(home + QStringLiteral("/ordner")).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(bytes(root.filePath(QStringLiteral("home"))).constData(), 0711), 0);
    ASSERT_EQ(::chmod(bytes(root.path()).constData(), 0711), 0);

    // As a user without any right beyond passing through: root would read every folder anyway.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(3);
        try {
            copyLocalItem(home + QStringLiteral("/ordner"), home + QStringLiteral("/kopie"));
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the copy failed, 3: the user could not be changed";
    EXPECT_EQ(readFile(home + QStringLiteral("/kopie/datei")), QByteArray("x"));
}

TEST(LocalRace, AMoveRemovesOnlyWhatItCopiedAndKeepsWhatAppearedMeanwhile)
{
    QTemporaryDir root;
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/korvane-race-XXXXXX"));
    const QString source = root.filePath(QStringLiteral("mappe"));
    writeFile(source + QStringLiteral("/a.txt"), "a");
    writeFile(source + QStringLiteral("/unter/b.txt"), "b");
    RaceAt race([&](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::copiedFileOpen && path == source + QStringLiteral("/a.txt"))
            writeFile(source + QStringLiteral("/unter/neu.txt"), "neu");
    });
    // Whichever of the two the copy reads first, the new file comes after its folder was read or with it.
    const bool whole = moveLocalItem(source, elsewhere.filePath(QStringLiteral("mappe")));
    const bool newCopied = QFileInfo::exists(elsewhere.filePath(QStringLiteral("mappe/unter/neu.txt")));
    EXPECT_EQ(whole, newCopied);
    if (!newCopied)
        EXPECT_EQ(readFile(source + QStringLiteral("/unter/neu.txt")), QByteArray("neu"));
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/unter/b.txt")));
    EXPECT_EQ(readFile(elsewhere.filePath(QStringLiteral("mappe/unter/b.txt"))), QByteArray("b"));

    // Without a race to depend on: a removal of what a copy took leaves a file added after it.
    const QString again = root.filePath(QStringLiteral("zwei"));
    writeFile(again + QStringLiteral("/x/y.txt"), "y");
    const LocalCopyResult copy = copyLocalItem(again, elsewhere.filePath(QStringLiteral("zwei")));
    writeFile(again + QStringLiteral("/x/spaet.txt"), "spät");
    EXPECT_FALSE(removeLocalTransferred(again, copy.copied));
    EXPECT_EQ(readFile(again + QStringLiteral("/x/spaet.txt")), QByteArray("spät"));
    EXPECT_FALSE(QFileInfo::exists(again + QStringLiteral("/x/y.txt")));
}

TEST(LocalRace, AnEntryThatVanishesWhileTheFolderIsListedIsLeftOut)
{
    QTemporaryDir root;
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        writeFile(root.filePath(QString::fromLatin1(name)), "x");
    const QString vanishing = root.filePath(QStringLiteral("b.txt"));
    RaceAt race([&](LocalRaceHook::Point point, const QString &path) {
        if (point == LocalRaceHook::Point::listedEntryRead && path == vanishing)
            QFile::remove(vanishing);
    });
    QStringList names;
    for (const FileItem &item : listLocalDirectory(root.path()))
        names << item.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
}
