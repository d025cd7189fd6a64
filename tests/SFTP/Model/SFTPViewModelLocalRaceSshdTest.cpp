// The browser's transfers when another user changes the local tree while they run, each change made at its moment
// through the engine's hook, against the private sshd: a tree upload sends only the files its walk found, a cut
// removes only what it sent, "/" is never uploaded, and a folder overwrite in either direction that fails in the
// middle leaves the old folder whole.
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "SFTPLiveFixture.h"
#include "support/RaceAt.h"
#include "support/RunTask.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace SFTPModelTest;

namespace {

// A local folder and the fixture's remote folder.
struct Session {
    LiveFixture f;
    QTemporaryDir localRoot;

    // The fixture is given an empty Upkeep; each test writes its own local tree below localRoot.
    explicit Session(const SshdEnvironment &sshd)
        : f(sshd, SFTPViewModel::Upkeep{})
    {}
    QString local(const QString &relative) const { return localRoot.filePath(relative); }
    QString remote(const QString &relative) const { return f.remotePath(relative); }
    SFTPViewModel &model() { return *f.model; }
    // The local pane is set and listed first. Then && makes sure the remote folder is opened only
    // after a successful connect; false means connect or navigation failed.
    bool start(const QString &localFolder, const QString &remoteFolder)
    {
        model().setLocalURL(QUrl::fromLocalFile(local(localFolder)));
        runTask(model().refreshLocal());
        return f.connect(f.keyProfile()) && finish(model().navigateRemote(remote(remoteFolder)));
    }
};

// Every file's content below `root`, links followed.
QList<QByteArray> contentsBelow(const QString &root)
{
    // Collects contents only, not names, so a test can check which bytes arrived wherever the walk
    // put them.
    QList<QByteArray> contents;
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        contents << readFile(files.next());
    return contents;
}

// Lists the dot-named entries of a folder; after a failed or successful overwrite no such entry
// may be left beside the target.
QStringList hiddenIn(const QString &folder)
{
    QStringList hidden;
    for (const QString &name : entriesOf(folder)) {
        if (name.startsWith(QLatin1Char('.')))
            hidden << name;
    }
    return hidden;
}

} // namespace

TEST(SFTPViewModelLocalRace, ATreeUploadNeverSendsAFileOrFolderSwappedForALink)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // privat holds the bytes that must never reach the server, whatever link the race puts in
    // place.
    writeFile(s.local(QStringLiteral("privat/id_ed25519")), "GEHEIMER SCHLUESSEL");
    writeFile(s.local(QStringLiteral("privat/b.txt")), "GEHEIMES B");
    writeFile(s.local(QStringLiteral("baum/a.txt")), "a");
    writeFile(s.local(QStringLiteral("baum/unter/b.txt")), "b");
    writeFile(s.local(QStringLiteral("baum/c.txt")), "c");
    ASSERT_TRUE(s.start(QStringLiteral("baum"), QStringLiteral("eins")));
    const QString file = s.local(QStringLiteral("baum/a.txt"));
    const QString folder = s.local(QStringLiteral("baum/unter"));
    // The hook fires when the walk opens a file. For a.txt it puts a link to the key in place of
    // the file; for unter/b.txt it moves unter aside and links its name to privat.
    RaceAt race([&](LocalRaceHook::Point point, const QString &path) {
        if (point != LocalRaceHook::Point::walkedFileOpen)
            return;
        if (path == file) {
            QFile::remove(file);
            QFile::link(s.local(QStringLiteral("privat/id_ed25519")), file);
        } else if (path == folder + QStringLiteral("/b.txt")) {
            QDir().rename(folder, folder + QStringLiteral(".weg"));
            QFile::link(s.local(QStringLiteral("privat")), folder);
        }
    });
    // Calls the service directly rather than the model, so the counts of the result can be
    // checked.
    const DirectoryTransferResult result =
        runTask(s.f.service->uploadDirectory(s.local(QStringLiteral("baum")), s.remote(QStringLiteral("eins")), {}));
    // Only c.txt is sent: a.txt and unter/b.txt both count as skipped.
    EXPECT_EQ(result.files, 1);
    EXPECT_EQ(result.skipped, 2);
    // Only "c" arrived below the uploaded tree: neither the key nor privat's b.txt reached the
    // server.
    EXPECT_EQ(contentsBelow(s.remote(QStringLiteral("eins/baum"))), QList<QByteArray>{"c"});
}

TEST(SFTPViewModelLocalRace, ACutRemovesOnlyWhatItUploadedAndSaysTheSourceStayed)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    writeFile(s.local(QStringLiteral("quelle/ordner/a.txt")), "a");
    writeFile(s.local(QStringLiteral("quelle/ordner/unter/b.txt")), "b");
    ASSERT_TRUE(s.start(QStringLiteral("quelle"), QStringLiteral("eins")));
    SFTPViewModel &model = s.model();
    // The new file appears once, at the first file the walk opens; the exists() check keeps later
    // hook calls from writing it again.
    const QString added = s.local(QStringLiteral("quelle/ordner/unter/neu.txt"));
    RaceAt race([&](LocalRaceHook::Point point, const QString &) {
        if (point == LocalRaceHook::Point::walkedFileOpen && !QFileInfo::exists(added))
            writeFile(added, "neu");
    });
    model.setClipboardEntry(ClipboardEntry{
        {listed(model.localItems(), QStringLiteral("ordner"))}, FilePaneSource::local, ClipboardEntry::Operation::cut});
    // The cut entry of "ordner" is pasted into the remote pane.
    ASSERT_TRUE(finish(model.pasteRemote(false)));
    EXPECT_FALSE(model.lastErrorMessage()) << model.lastErrorMessage()->toStdString();
    // The file added during the walk stays untouched, since the walk never found it.
    EXPECT_EQ(readFile(added), QByteArray("neu"));
    // The files that were sent are removed locally and are present on the server.
    EXPECT_FALSE(QFileInfo::exists(s.local(QStringLiteral("quelle/ordner/a.txt"))));
    EXPECT_FALSE(QFileInfo::exists(s.local(QStringLiteral("quelle/ordner/unter/b.txt"))));
    EXPECT_EQ(readFile(s.remote(QStringLiteral("eins/ordner/unter/b.txt"))), QByteArray("b"));
    EXPECT_EQ(model.statusMessage(),
              QString::fromUtf8("Verschoben (lokal \u2192 remote) \u2013 nicht alles \u00fcbertragen, Quelle "
                                "behalten: ordner"));
}

TEST(SFTPViewModelLocalRace, TheWholeFileSystemIsNeverUploaded)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    QDir().mkpath(s.local(QStringLiteral("hier")));
    ASSERT_TRUE(s.start(QStringLiteral("hier"), QStringLiteral("eins")));
    SFTPViewModel &model = s.model();
    // The whole refusal text is compared, for the model and for the service alike.
    const QString refused = QStringLiteral("Der Ordner „/“ wird nicht hochgeladen: Er enthält das ganze Dateisystem.");
    // Three spellings of the root as a URL; each one must be refused and must leave the remote
    // folder empty.
    for (const QString &url : {QStringLiteral("file:///"), QStringLiteral("file:///./"), QStringLiteral("file:////")}) {
        SCOPED_TRACE(url.toStdString());
        ASSERT_TRUE(finish(model.uploadExternalURLs({QUrl(url)})));
        EXPECT_EQ(model.lastErrorMessage(), refused);
        EXPECT_TRUE(entriesOf(s.remote(QStringLiteral("eins"))).isEmpty());
    }
    // The engine refuses it as well, by name, and never follows a link to it.
    ASSERT_TRUE(QFile::link(QStringLiteral("/"), s.local(QStringLiteral("wurzel"))));
    for (const QString &path : {QStringLiteral("/"), QStringLiteral("//."), s.local(QStringLiteral("wurzel"))}) {
        try {
            runTask(s.f.service->uploadDirectory(path, s.remote(QStringLiteral("eins")), {}));
            // Reached only if the call returned normally, which counts as a failure.
            ADD_FAILURE() << "uploaded " << path.toStdString();
        } catch (const SFTPServiceError &error) {
            EXPECT_EQ(error.errorDescription(), refused);
        } catch (const SystemError &error) {
            // A system error is accepted only with ELOOP or ENOTDIR.
            EXPECT_TRUE(error.code() == ELOOP || error.code() == ENOTDIR) << path.toStdString();
        }
    }
    EXPECT_TRUE(entriesOf(s.remote(QStringLiteral("eins"))).isEmpty());
}

TEST(SFTPViewModelLocalRace, AFolderOverwriteThatFailsInTheMiddleKeepsTheOldFolderWholeInBothDirections)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // Each direction gets its own Session, so the second pass starts from fresh folders.
    for (const bool remoteToLocal : {true, false}) {
        SCOPED_TRACE(remoteToLocal ? "remote to local" : "local to remote");
        Session s(sshd);
        // The source lies on the side being read from and the target on the other, depending on
        // the direction.
        const auto sourceAt = [&](const QString &relative) {
            return remoteToLocal ? s.remote(QStringLiteral("quelle/") + relative)
                                 : s.local(QStringLiteral("quelle/") + relative);
        };
        const auto targetAt = [&](const QString &relative) {
            return remoteToLocal ? s.local(QStringLiteral("ziel/") + relative)
                                 : s.remote(QStringLiteral("ziel/") + relative);
        };
        // The source has three new files; the target's old folder has an a.txt with other content
        // and a file that only it has.
        writeFile(sourceAt(QStringLiteral("ordner/a.txt")), "neu a");
        writeFile(sourceAt(QStringLiteral("ordner/b.txt")), "neu b");
        writeFile(sourceAt(QStringLiteral("ordner/c.txt")), "neu c");
        writeFile(targetAt(QStringLiteral("ordner/a.txt")), "alt a");
        writeFile(targetAt(QStringLiteral("ordner/nur-alt.txt")), "nur alt");
        // The local pane shows the target when pulling and the source when pushing, and the remote
        // pane the other one.
        ASSERT_TRUE(s.start(remoteToLocal ? QStringLiteral("ziel") : QStringLiteral("quelle"),
                            remoteToLocal ? QStringLiteral("quelle") : QStringLiteral("ziel")));
        SFTPViewModel &model = s.model();
        const QList<FileItem> &sources = remoteToLocal ? model.remoteItems() : model.localItems();
        const ClipboardEntry entry{{listed(sources, QStringLiteral("ordner"))},
                                   remoteToLocal ? FilePaneSource::remote : FilePaneSource::local,
                                   ClipboardEntry::Operation::copy};
        // The entry is set again before each paste, so both pastes start from the same clipboard.
        const auto paste = [&] {
            model.setClipboardEntry(entry);
            return finish(remoteToLocal ? model.pasteLocal(true) : model.pasteRemote(true));
        };
        {
            // Counts the file creations of a download and the file openings of an upload alike,
            // and throws EIO at the second, after one file has been handled.
            int files = 0;
            RaceAt race([&](LocalRaceHook::Point point, const QString &) {
                if (point == LocalRaceHook::Point::downloadedFileCreate ||
                    point == LocalRaceHook::Point::walkedFileOpen) {
                    if (++files == 2)
                        throw SystemError(EIO, QStringLiteral("write in the middle"));
                }
            });
            // The block ends the race, so the second paste below runs without the hook.
            ASSERT_TRUE(paste());
            EXPECT_TRUE(model.lastErrorMessage());
        }
        // The old folder is whole: the same two entries and the old content of a.txt.
        EXPECT_EQ(entriesOf(targetAt(QStringLiteral("ordner"))),
                  (QStringList{QStringLiteral("a.txt"), QStringLiteral("nur-alt.txt")}));
        EXPECT_EQ(readFile(targetAt(QStringLiteral("ordner/a.txt"))), QByteArray("alt a"));
        EXPECT_EQ(hiddenIn(targetAt(QString())), QStringList());

        // Once it succeeds, the new folder stands alone.
        ASSERT_TRUE(paste());
        EXPECT_FALSE(model.lastErrorMessage()) << model.lastErrorMessage()->toStdString();
        EXPECT_EQ(entriesOf(targetAt(QStringLiteral("ordner"))),
                  (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
        EXPECT_EQ(readFile(targetAt(QStringLiteral("ordner/a.txt"))), QByteArray("neu a"));
        EXPECT_EQ(hiddenIn(targetAt(QString())), QStringList());
    }
}
