// Copies and moves between the panes and within one side against the private sshd, checked on disk: both
// directions with copy and cut, with and without overwrite; failures in the middle; moves that keep a source not
// transferred whole; a move from the server that removes only what arrived; names that differ only in their Unicode
// form; the refusals; duplicates; pastes of the desktop clipboard's files.
#include "Korvane/Platform/Clipboard/ClipboardFileURLs.h"
#include "Korvane/Platform/Clipboard/FileClipboard.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "SFTPLiveFixture.h"
#include "support/LocalTree.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SFTPModelTest;

namespace {

// "relative/path bytes" for every entry below `root` (the first eight bytes in hexadecimal), links as "-> link".
QStringList treeOf(const QString &root)
{
    // Links are tested before anything is read, so a link's line never depends on what it points
    // to. Any other entry gets a space and the start of its bytes in hex; a file holding "a" gives
    // " 61".
    return localTreeOf(root, [](const QFileInfo &info) {
        if (info.isSymLink())
            return QStringLiteral(" -> link");
        // Sixteen hex digits are eight bytes, so the 2 MiB file used below contributes only its
        // first eight bytes. Expected lines for longer contents are cut at the same point.
        return QLatin1Char(' ') + QString::fromLatin1(readFile(info.filePath()).toHex().left(16));
    });
}

// Items come back in the order of `names`, not of the pane. The failure test depends on this when
// it keeps `items.mid(2)` as what did not arrive.
QList<FileItem> listedAll(const QList<FileItem> &items, const QStringList &names)
{
    QList<FileItem> found;
    for (const QString &name : names)
        found << listed(items, name);
    return found;
}

// A desktop clipboard that holds what the test puts there.
class MimeClipboard : public FileClipboard {
public:
    // The old data is cleared before the new format is set, so only the latest format is ever
    // held. Emitting `changed` is what lets the model raise `pasteboardChanged`; the clipboard
    // test counts exactly one such signal per `hold`.
    void hold(const QString &format, const QByteArray &data)
    {
        m_data.clear();
        m_data.setData(format, data);
        Q_EMIT changed();
    }
    // URLs are parsed from whichever format `hold` stored. The same URI bytes held as
    // "text/uri-list" or, after a "copy" line, as "x-special/gnome-copied-files" both yield the
    // two pasted entries.
    QList<QUrl> fileURLs() const override { return localFileURLs(m_data); }

private:
    QMimeData m_data;
};

// A local folder and the fixture's remote folder, each with its own subfolder "ziel" to paste into.
struct Session {
    // Owns the model under test, the connection and the remote folder; `remote()` and `model()`
    // reach everything through it.
    LiveFixture f;
    QTemporaryDir localRoot;

    explicit Session(const SshdEnvironment &sshd)
        : f(sshd, SFTPViewModel::Upkeep{})
    {}
    // An empty relative path gives the root itself, so `showLocal(QString())` would navigate to
    // the session's top folder.
    QString local(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? localRoot.path() : localRoot.filePath(relative);
    }
    // An empty relative path gives the fixture's remote root. `showRemote(QString())` uses this to
    // return to that root.
    QString remote(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? f.remote.path() : f.remotePath(relative);
    }
    // The local pane is pointed at the temporary folder and listed before connecting. Tests
    // therefore write their files before calling this, so both first listings include them; the
    // result is only whether the connection succeeded.
    bool start()
    {
        f.model->setLocalURL(QUrl::fromLocalFile(local()));
        runTask(f.model->refreshLocal());
        return f.connect(f.keyProfile());
    }
    SFTPViewModel &model() { return *f.model; }
    // `runTask` reports nothing, so success is judged by whether the pane's URL ended up at the
    // requested folder.
    bool showLocal(const QString &relative)
    {
        runTask(model().navigateLocal(local(relative)));
        return model().localURL().toLocalFile() == local(relative);
    }
    // Both the task's result and the pane's new path must agree. A navigation that finishes but
    // lands elsewhere counts as a failure.
    bool showRemote(const QString &relative)
    {
        return finish(model().navigateRemote(remote(relative))) && model().remotePath() == remote(relative);
    }
};

// The same tree in a source folder: a file of several chunks, a small file, a folder with a nested file.
void makeSources(const std::function<QString(const QString &)> &at, const QByteArray &large)
{
    // Every path here has folders that do not exist yet, and `writeFile` creates them. The same
    // helper serves both sides because the remote folder is reachable on local disk.
    writeFile(at(QStringLiteral("gross.bin")), large);
    writeFile(at(QStringLiteral("klein.txt")), "klein");
    writeFile(at(QStringLiteral("ordner/unter/tief.txt")), "tief");
    writeFile(at(QStringLiteral("ordner/oben.txt")), "oben");
}

} // namespace

TEST(SFTPViewModelBatch, BothDirectionsCopyAndMoveFilesAndTreesByteForByte)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // Two MiB plus three bytes: the transfer needs several chunks and ends with a three-byte tail.
    // Losing or duplicating any chunk shows in the byte-for-byte comparison below.
    const QByteArray large = randomBytes(2 * 1048576 + 3);
    // `start` is the first status the model emits for the paste and `end` is its final status.
    // Both depend only on direction and on cut versus copy, never on overwrite.
    struct Case {
        bool remoteToLocal;
        bool cut;
        bool overwrite;
        QString start;
        QString end;
    };
    // All eight combinations of direction, cut and overwrite. "3 Elemente" counts the three
    // top-level items, not the four files inside them.
    const QList<Case> cases{
        {true, false, false, QString::fromUtf8("Herunterladen \u2026"), QStringLiteral("Heruntergeladen (3 Elemente)")},
        {true, true, false, QString::fromUtf8("Verschieben (remote \u2192 lokal) \u2026"),
         QString::fromUtf8("Verschoben (remote \u2192 lokal) (3 Elemente)")},
        {true, false, true, QString::fromUtf8("Herunterladen \u2026"), QStringLiteral("Heruntergeladen (3 Elemente)")},
        {true, true, true, QString::fromUtf8("Verschieben (remote \u2192 lokal) \u2026"),
         QString::fromUtf8("Verschoben (remote \u2192 lokal) (3 Elemente)")},
        {false, false, false, QString::fromUtf8("Hochladen \u2026"), QStringLiteral("Hochgeladen (3 Elemente)")},
        {false, true, false, QString::fromUtf8("Verschieben (lokal \u2192 remote) \u2026"),
         QString::fromUtf8("Verschoben (lokal \u2192 remote) (3 Elemente)")},
        {false, false, true, QString::fromUtf8("Hochladen \u2026"), QStringLiteral("Hochgeladen (3 Elemente)")},
        {false, true, true, QString::fromUtf8("Verschieben (lokal \u2192 remote) \u2026"),
         QString::fromUtf8("Verschoben (lokal \u2192 remote) (3 Elemente)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.remoteToLocal ? "remote to local" : "local to remote") +
                     (c.cut ? ", cut" : ", copy") + (c.overwrite ? ", overwrite" : ""));
        // A new session for each case gives a fresh model, local folder and fixture, so no case
        // sees another's files.
        Session s(sshd);
        const auto sourceAt = [&](const QString &relative) {
            return c.remoteToLocal ? s.remote(QStringLiteral("quelle/") + relative)
                                   : s.local(QStringLiteral("quelle/") + relative);
        };
        const auto targetAt = [&](const QString &relative) {
            return c.remoteToLocal ? s.local(QStringLiteral("ziel/") + relative)
                                   : s.remote(QStringLiteral("ziel/") + relative);
        };
        makeSources(sourceAt, large);
        QDir().mkpath(targetAt(QString()));
        // What the target held before: a longer file of the same name, a file in the folder of the same name that
        // the tree does not have, and a file that a folder replaces.
        writeFile(targetAt(QStringLiteral("klein.txt")), "alter, längerer Inhalt");
        // This file exists only in the target's "ordner". Its fate below shows whether a folder is
        // merged into the target or replaces it.
        writeFile(targetAt(QStringLiteral("ordner/anderes.txt")), "anderes");
        ASSERT_TRUE(s.start());
        // The local pane must show the folder being pasted into for a download, and the source for
        // an upload. The remote pane is set the opposite way.
        ASSERT_TRUE(s.showLocal(c.remoteToLocal ? QStringLiteral("ziel") : QStringLiteral("quelle")));
        ASSERT_TRUE(s.showRemote(c.remoteToLocal ? QStringLiteral("quelle") : QStringLiteral("ziel")));
        SFTPViewModel &model = s.model();
        const QStringList names{QStringLiteral("gross.bin"), QStringLiteral("klein.txt"), QStringLiteral("ordner")};
        // Items are taken from the source pane's listing, so they carry the paths the model itself
        // produced.
        const ClipboardEntry entry{listedAll(c.remoteToLocal ? model.remoteItems() : model.localItems(), names),
                                   c.remoteToLocal ? FilePaneSource::remote : FilePaneSource::local,
                                   c.cut ? ClipboardEntry::Operation::cut : ClipboardEntry::Operation::copy};
        model.setClipboardEntry(entry);
        QList<std::optional<QString>> statuses;
        // `context` is declared after the session, so it is destroyed first. That ends the
        // connection before `statuses` and the model go away at the end of each iteration.
        QObject context;
        QObject::connect(&model, &SFTPViewModel::statusMessageChanged, &context,
                         [&] { statuses << model.statusMessage(); });

        // A download is a paste into the local pane and an upload a paste into the remote pane.
        // `overwrite` is passed straight through.
        if (c.remoteToLocal)
            ASSERT_TRUE(finish(model.pasteLocal(c.overwrite)));
        else
            ASSERT_TRUE(finish(model.pasteRemote(c.overwrite)));
        // gtest evaluates the streamed text only when the check fails, so the optional is
        // dereferenced only when it holds a value.
        EXPECT_FALSE(model.lastErrorMessage()) << model.lastErrorMessage()->toStdString();
        EXPECT_EQ(model.statusMessage(), c.end);
        EXPECT_EQ(statuses.first(), c.start);
        // "ordner" holds two files, so its per-file counter runs to 2. Either file may come first
        // because the walk's order is not fixed.
        EXPECT_TRUE(statuses.contains(QStringLiteral("Datei 1/2: oben.txt")) ||
                    statuses.contains(QStringLiteral("Datei 1/2: unter/tief.txt")));
        // The clipboard entry is cleared after a successful paste for copy as well as for cut.
        EXPECT_FALSE(model.clipboardEntry());
        EXPECT_FALSE(model.isBusy());
        EXPECT_FALSE(model.transferProgress());

        EXPECT_EQ(readFile(targetAt(QStringLiteral("gross.bin"))), large);
        EXPECT_EQ(readFile(targetAt(QStringLiteral("klein.txt"))), QByteArray("klein"));
        EXPECT_EQ(readFile(targetAt(QStringLiteral("ordner/unter/tief.txt"))), QByteArray("tief"));
        EXPECT_EQ(readFile(targetAt(QStringLiteral("ordner/oben.txt"))), QByteArray("oben"));
        // A folder goes into the folder of its name, where what only the target had stays; with overwrite it
        // replaces that folder whole.
        EXPECT_EQ(readFile(targetAt(QStringLiteral("ordner/anderes.txt"))),
                  c.overwrite ? QByteArray("<missing>") : QByteArray("anderes"));
        // The source folder ends up empty exactly for a cut. A copy leaves all three items in
        // place.
        EXPECT_EQ(QDir(sourceAt(QString())).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), c.cut);
        // No temporary file is left in either folder.
        for (const QString &name :
             QDir(targetAt(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
        // The target's pane shows the result.
        const QList<FileItem> &targetPane = c.remoteToLocal ? model.localItems() : model.remoteItems();
        // The target pane was listed anew after the paste, so it already shows the new large file.
        EXPECT_TRUE(namesOf(targetPane).contains(QStringLiteral("gross.bin")));
    }
}

// A cut keeps on the clipboard only what did not arrive: the file that failed and those after it.
TEST(SFTPViewModelBatch, AFailureInTheMiddleKeepsWhatWasDoneAndOnTheClipboardWhatDidNotArrive)
{
    KORVANE_REQUIRE_SSHD(sshd);
    for (const bool remoteToLocal : {true, false}) {
        SCOPED_TRACE(remoteToLocal ? "remote to local" : "local to remote");
        Session s(sshd);
        const auto sourceAt = [&](const QString &name) {
            return remoteToLocal ? s.remote(QStringLiteral("quelle/") + name)
                                 : s.local(QStringLiteral("quelle/") + name);
        };
        const auto targetAt = [&](const QString &name) {
            return remoteToLocal ? s.local(QStringLiteral("ziel/") + name) : s.remote(QStringLiteral("ziel/") + name);
        };
        const QStringList names{QStringLiteral("1.txt"), QStringLiteral("2.txt"), QStringLiteral("3.txt"),
                                QStringLiteral("4.txt"), QStringLiteral("5.txt")};
        // Each file holds its own name, so a mixed-up transfer would show as wrong content.
        for (const QString &name : names)
            writeFile(sourceAt(name), name.toUtf8());
        QDir().mkpath(targetAt(QString()));
        ASSERT_TRUE(s.start());
        ASSERT_TRUE(s.showLocal(remoteToLocal ? QStringLiteral("ziel") : QStringLiteral("quelle")));
        ASSERT_TRUE(s.showRemote(remoteToLocal ? QStringLiteral("quelle") : QStringLiteral("ziel")));
        SFTPViewModel &model = s.model();
        // A cut of all five, listed while "3.txt" still existed. The entry therefore still names
        // the file that is removed next.
        const ClipboardEntry entry{listedAll(remoteToLocal ? model.remoteItems() : model.localItems(), names),
                                   remoteToLocal ? FilePaneSource::remote : FilePaneSource::local,
                                   ClipboardEntry::Operation::cut};
        model.setClipboardEntry(entry);
        // The third can no longer be read: it is gone.
        ASSERT_TRUE(QFile::remove(sourceAt(QStringLiteral("3.txt"))));

        if (remoteToLocal)
            ASSERT_TRUE(finish(model.pasteLocal(false)));
        else
            ASSERT_TRUE(finish(model.pasteRemote(false)));
        // After a failure the status is cleared and only the error message is set.
        EXPECT_FALSE(model.statusMessage());
        ASSERT_TRUE(model.lastErrorMessage());
        // The first two arrived and were removed from the source. "3.txt" failed, and the batch
        // stopped there, so "4.txt" and "5.txt" were never tried and stay on the clipboard with
        // it.
        ClipboardEntry left = entry;
        left.items = entry.items.mid(2);
        EXPECT_EQ(model.clipboardEntry(), left);
        EXPECT_FALSE(model.isBusy());
        EXPECT_FALSE(model.transferProgress());
        // Only the two files before the failure reached the target.
        EXPECT_EQ(QDir(targetAt(QString())).entryList(QDir::Files),
                  (QStringList{QStringLiteral("1.txt"), QStringLiteral("2.txt")}));
        // The cut removed only what arrived. "3.txt" was deleted by the test, so the two untried
        // files are all that remain.
        EXPECT_EQ(QDir(sourceAt(QString())).entryList(QDir::Files),
                  (QStringList{QStringLiteral("4.txt"), QStringLiteral("5.txt")}));
    }
}

TEST(SFTPViewModelBatch, AFailedOverwriteKeepsTheOldFile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // The 100000 random bytes make any partial or truncated overwrite show as a content mismatch.
    const QByteArray old = randomBytes(100000);
    // Upload: reading /proc/self/mem fails after the remote side is open.
    writeFile(s.remote(QStringLiteral("mem")), old);
    // Download: the remote file is gone by the time the batch reaches it.
    writeFile(s.remote(QStringLiteral("weg.txt")), "neu");
    writeFile(s.local(QStringLiteral("weg.txt")), old);
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();

    // The item is built by hand because the pane does not list this path. Its name "mem" makes the
    // upload target the remote file that holds `old`.
    FileItem memory;
    memory.name = QStringLiteral("mem");
    memory.path = QStringLiteral("/proc/self/mem");
    memory.kind = FileItemKind::file;
    ASSERT_TRUE(
        finish(model.transferLocalToRemote({{memory}, FilePaneSource::local, ClipboardEntry::Operation::copy}, true)));
    ASSERT_TRUE(model.lastErrorMessage());
    // The remote file still holds its old bytes after the failed overwrite.
    EXPECT_EQ(readFile(s.remote(QStringLiteral("mem"))), old);

    // The item is taken from the listing before the file is removed, so the model still believes
    // it exists.
    const FileItem gone = listed(model.remoteItems(), QStringLiteral("weg.txt"));
    ASSERT_TRUE(QFile::remove(s.remote(QStringLiteral("weg.txt"))));
    ASSERT_TRUE(
        finish(model.transferRemoteToLocal({{gone}, FilePaneSource::remote, ClipboardEntry::Operation::copy}, true)));
    ASSERT_TRUE(model.lastErrorMessage());
    EXPECT_EQ(readFile(s.local(QStringLiteral("weg.txt"))), old);
    // Besides keeping the old content, the failed download leaves nothing else in the local
    // folder.
    EXPECT_EQ(QDir(s.local()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("weg.txt")}));
}

TEST(SFTPViewModelBatch, AMoveKeepsAFolderWhoseLinkWasNotTransferred)
{
    KORVANE_REQUIRE_SSHD(sshd);
    for (const bool remoteToLocal : {true, false}) {
        SCOPED_TRACE(remoteToLocal ? "remote to local" : "local to remote");
        Session s(sshd);
        const auto sourceAt = [&](const QString &name) {
            return remoteToLocal ? s.remote(QStringLiteral("quelle/") + name)
                                 : s.local(QStringLiteral("quelle/") + name);
        };
        const auto targetAt = [&](const QString &name) {
            return remoteToLocal ? s.local(QStringLiteral("ziel/") + name) : s.remote(QStringLiteral("ziel/") + name);
        };
        writeFile(sourceAt(QStringLiteral("mappe/a.txt")), "a");
        // A relative link inside "mappe" pointing at its sibling file. The status below shows it
        // was not transferred, which is why "mappe" is kept.
        ASSERT_EQ(::symlink("a.txt", QFile::encodeName(sourceAt(QStringLiteral("mappe/verweis"))).constData()), 0);
        writeFile(sourceAt(QStringLiteral("lose.txt")), "lose");
        QDir().mkpath(targetAt(QString()));
        ASSERT_TRUE(s.start());
        ASSERT_TRUE(s.showLocal(remoteToLocal ? QStringLiteral("ziel") : QStringLiteral("quelle")));
        ASSERT_TRUE(s.showRemote(remoteToLocal ? QStringLiteral("quelle") : QStringLiteral("ziel")));
        SFTPViewModel &model = s.model();
        const QStringList names{QStringLiteral("mappe"), QStringLiteral("lose.txt")};
        model.setClipboardEntry(ClipboardEntry{
            listedAll(remoteToLocal ? model.remoteItems() : model.localItems(), names),
            remoteToLocal ? FilePaneSource::remote : FilePaneSource::local, ClipboardEntry::Operation::cut});

        if (remoteToLocal)
            ASSERT_TRUE(finish(model.pasteLocal(false)));
        else
            ASSERT_TRUE(finish(model.pasteRemote(false)));
        EXPECT_FALSE(model.lastErrorMessage());
        const QString moved = remoteToLocal ? QString::fromUtf8("Verschoben (remote \u2192 lokal) (2 Elemente)")
                                            : QString::fromUtf8("Verschoben (lokal \u2192 remote) (2 Elemente)");
        // The end text appends the names of the sources kept because they were not transferred
        // whole. Here that is "mappe" alone.
        EXPECT_EQ(model.statusMessage(),
                  moved + QString::fromUtf8(" \u2013 nicht alles \u00fcbertragen, Quelle behalten: mappe"));
        EXPECT_EQ(readFile(targetAt(QStringLiteral("mappe/a.txt"))), QByteArray("a"));
        EXPECT_EQ(readFile(targetAt(QStringLiteral("lose.txt"))), QByteArray("lose"));
        // The folder stays whole where it was; the file that went whole is gone there.
        EXPECT_EQ(treeOf(sourceAt(QString())), (QStringList{QStringLiteral("mappe/"), QStringLiteral("mappe/a.txt 61"),
                                                            QStringLiteral("mappe/verweis -> link")}));
        // The clipboard is cleared even though part of the source stayed behind.
        EXPECT_FALSE(model.clipboardEntry());
    }
}

// A move from the server removes there only the files that arrived whole, as the walk found them, and the folders
// that this empties: a file that appeared meanwhile and one that changed after the walk stay, with the folders that
// hold them, and the end text says so. A tree that arrived whole goes whole.
TEST(SFTPViewModelBatch, AMoveFromTheServerRemovesOnlyWhatArrived)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    writeFile(s.remote(QStringLiteral("quelle/mappe/a.txt")), "a");
    writeFile(s.remote(QStringLiteral("quelle/mappe/b.txt")), "b");
    writeFile(s.remote(QStringLiteral("quelle/mappe/unter/c.txt")), "c");
    writeFile(s.remote(QStringLiteral("quelle/mappe/leer/d.txt")), "d");
    writeFile(s.remote(QStringLiteral("quelle/ganz/e.txt")), "e");
    // A time long past: the change below gives "b.txt" another one even within the second of this write.
    const struct timespec past[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(s.remote(QStringLiteral("quelle/mappe/b.txt"))).constData(), past, 0),
        0);
    QDir().mkpath(s.local(QStringLiteral("ziel")));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.showLocal(QStringLiteral("ziel")));
    ASSERT_TRUE(s.showRemote(QStringLiteral("quelle")));
    SFTPViewModel &model = s.model();
    model.setClipboardEntry(
        ClipboardEntry{listedAll(model.remoteItems(), {QStringLiteral("mappe"), QStringLiteral("ganz")}),
                       FilePaneSource::remote, ClipboardEntry::Operation::cut});
    // Once the walk of "mappe" is done, before its first file is made: one file appears, one changes.
    std::atomic<bool> changed{false};
    // Only the first matching call changes the server, because `exchange` returns the previous
    // value. The test does not depend on which file of "mappe" triggers it.
    LocalRaceHook::install([&](LocalRaceHook::Point point, const QString &path) {
        if (point != LocalRaceHook::Point::downloadedFileCreate || !path.contains(QStringLiteral("/mappe/")) ||
            changed.exchange(true))
            return;
        // This file did not exist when "mappe" was walked, so the move must leave it on the
        // server.
        writeFile(s.remote(QStringLiteral("quelle/mappe/unter/neu.txt")), "neu");
        // `b.txt` now has new content and a new time. Its local copy below has the new bytes, yet
        // the server copy stays because it no longer matches what the walk recorded.
        writeFile(s.remote(QStringLiteral("quelle/mappe/b.txt")), "b, geändert");
    });
    // The hook is reset with an empty function when the test leaves, including after a failed
    // ASSERT. Later tests therefore never run it.
    struct Unhook {
        ~Unhook() { LocalRaceHook::install({}); }
    } unhook;

    ASSERT_TRUE(finish(model.pasteLocal(false)));
    EXPECT_FALSE(model.lastErrorMessage());
    // Only "mappe" is named as kept. "ganz" arrived whole and was removed whole.
    EXPECT_EQ(model.statusMessage(),
              QString::fromUtf8("Verschoben (remote \u2192 lokal) (2 Elemente) \u2013 alles \u00fcbertragen, "
                                "Quelle behalten, da auf dem Server ge\u00e4ndert: mappe"));
    EXPECT_TRUE(changed);
    // Only the changed and the new file stay, with the folders that hold them. "leer" emptied and
    // was removed; "unter" stays because it holds "neu.txt".
    EXPECT_EQ(treeOf(s.remote(QStringLiteral("quelle"))),
              (QStringList{QStringLiteral("mappe/"), QStringLiteral("mappe/b.txt 622c206765c3a46e"),
                           QStringLiteral("mappe/unter/"), QStringLiteral("mappe/unter/neu.txt 6e6575")}));
    // The local copy has `b.txt` in its changed form but no "neu.txt", which appeared only after
    // the walk.
    EXPECT_EQ(treeOf(s.local(QStringLiteral("ziel"))),
              (QStringList{QStringLiteral("ganz/"), QStringLiteral("ganz/e.txt 65"), QStringLiteral("mappe/"),
                           QStringLiteral("mappe/a.txt 61"), QStringLiteral("mappe/b.txt 622c206765c3a46e"),
                           QStringLiteral("mappe/leer/"), QStringLiteral("mappe/leer/d.txt 64"),
                           QStringLiteral("mappe/unter/"), QStringLiteral("mappe/unter/c.txt 63")}));
    EXPECT_FALSE(model.clipboardEntry());
}

TEST(SFTPViewModelBatch, NamesThatDifferOnlyInTheirUnicodeFormAreTwoEntries)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // On Linux these are two names. The decomposed entries are folders: an overwrite that took them for the
    // composed file's name would remove them (an entry of another kind is removed first).
    const QString composed = QString::fromUtf8("\xC3\xA9");
    const QString decomposed = QString::fromUtf8("e\xCC\x81");
    // One source file with the composed name. Each of the three targets below holds a folder with
    // the decomposed name and a file inside it.
    writeFile(s.local(QStringLiteral("quelle/") + composed), "composed, new");
    writeFile(s.remote(QStringLiteral("ziel/") + decomposed + QStringLiteral("/drin.txt")), "remote");
    writeFile(s.remote(QStringLiteral("dort/") + decomposed + QStringLiteral("/drin.txt")), "dort");
    writeFile(s.local(QStringLiteral("hier/") + decomposed + QStringLiteral("/drin.txt")), "hier");
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.showLocal(QStringLiteral("quelle")));
    ASSERT_TRUE(s.showRemote(QStringLiteral("ziel")));
    SFTPViewModel &model = s.model();

    // Local to remote.
    ASSERT_TRUE(finish(model.transferLocalToRemote(
        {{listed(model.localItems(), composed)}, FilePaneSource::local, ClipboardEntry::Operation::copy}, true)));
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(readFile(s.remote(QStringLiteral("ziel/") + composed)), QByteArray("composed, new"));
    EXPECT_EQ(readFile(s.remote(QStringLiteral("ziel/") + decomposed + QStringLiteral("/drin.txt"))),
              QByteArray("remote"));

    // Within the remote side.
    ASSERT_TRUE(s.showRemote(QStringLiteral("dort")));
    // Built by hand because the remote pane now shows "dort" while the file lies in "ziel". Only
    // the name, path and kind are set.
    const FileItem remoteComposed{composed, s.remote(QStringLiteral("ziel/") + composed), FileItemKind::file, 0, {},
                                  {}};
    // A copy within the server into the shown folder "dort", again with overwrite.
    ASSERT_TRUE(finish(
        model.remoteCopyMove({{remoteComposed}, FilePaneSource::remote, ClipboardEntry::Operation::copy}, true)));
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(readFile(s.remote(QStringLiteral("dort/") + composed)), QByteArray("composed, new"));
    EXPECT_EQ(readFile(s.remote(QStringLiteral("dort/") + decomposed + QStringLiteral("/drin.txt"))),
              QByteArray("dort"));

    // Within the local side.
    ASSERT_TRUE(s.showLocal(QStringLiteral("hier")));
    const FileItem localComposed{composed, s.local(QStringLiteral("quelle/") + composed), FileItemKind::file, 0, {},
                                 {}};
    // A cut within the local side from "quelle" into the shown folder "hier".
    ASSERT_TRUE(
        finish(model.localPaste({{localComposed}, FilePaneSource::local, ClipboardEntry::Operation::cut}, true)));
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(readFile(s.local(QStringLiteral("hier/") + composed)), QByteArray("composed, new"));
    EXPECT_EQ(readFile(s.local(QStringLiteral("hier/") + decomposed + QStringLiteral("/drin.txt"))),
              QByteArray("hier"));
}

TEST(SFTPViewModelBatch, PastesThatWouldLoseOrNeverEndAreRefused)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    writeFile(s.local(QStringLiteral("t/a/a/x.txt")), "x");
    writeFile(s.local(QStringLiteral("t/a/y.txt")), "y");
    writeFile(s.remote(QStringLiteral("t/a/a/x.txt")), "x");
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();
    // Snapshots of both sides before any refusal. The end of the test requires that no refusal
    // changed anything on either side.
    const QStringList localBefore = treeOf(s.local());
    const QStringList remoteBefore = treeOf(s.remote());

    // A folder dropped into itself, or into a folder inside it.
    for (const QString &into : {QStringLiteral("t/a"), QStringLiteral("t/a/a")}) {
        ASSERT_TRUE(s.showLocal(into));
        ASSERT_TRUE(finish(model.pasteExternalIntoLocal({QUrl::fromLocalFile(s.local(QStringLiteral("t/a")))})));
        EXPECT_EQ(model.lastErrorMessage(), QStringLiteral("Ein Ordner kann nicht in sich selbst eingefügt werden: a"));
        EXPECT_FALSE(model.isBusy());
    }

    // Overwriting "/t/a" with "/t/a/a" would remove the source's own parent, on either side.
    const FileItem inner{QStringLiteral("a"), s.local(QStringLiteral("t/a/a")), FileItemKind::directory, 0, {}, {}};
    ASSERT_TRUE(s.showLocal(QStringLiteral("t")));
    model.setClipboardEntry(ClipboardEntry{{inner}, FilePaneSource::local, ClipboardEntry::Operation::cut});
    ASSERT_TRUE(finish(model.pasteLocal(true)));
    EXPECT_EQ(model.lastErrorMessage(), QStringLiteral("Überschreiben würde die Quelle löschen: a"));
    // A refused paste keeps the clipboard entry, unlike a completed one.
    EXPECT_TRUE(model.clipboardEntry());

    // The same refusal on the server, reached through a copy within the remote side instead of a
    // cut.
    const FileItem remoteInner{
        QStringLiteral("a"), s.remote(QStringLiteral("t/a/a")), FileItemKind::directory, 0, {}, {}};
    ASSERT_TRUE(s.showRemote(QStringLiteral("t")));
    ASSERT_TRUE(
        finish(model.remoteCopyMove({{remoteInner}, FilePaneSource::remote, ClipboardEntry::Operation::copy}, true)));
    EXPECT_EQ(model.lastErrorMessage(), QStringLiteral("Überschreiben würde die Quelle löschen: a"));

    // A folder pasted into its own subfolder is left out.
    const FileItem outer{QStringLiteral("a"), s.local(QStringLiteral("t/a")), FileItemKind::directory, 0, {}, {}};
    ASSERT_TRUE(s.showLocal(QStringLiteral("t/a/a")));
    model.setClipboardEntry(ClipboardEntry{{outer}, FilePaneSource::local, ClipboardEntry::Operation::copy});
    ASSERT_TRUE(finish(model.pasteLocal(false)));
    EXPECT_EQ(model.statusMessage(), QString::fromUtf8("Quelle und Ziel sind identisch \u2013 nichts zu tun."));
    EXPECT_FALSE(model.clipboardEntry());

    EXPECT_EQ(treeOf(s.local()), localBefore);
    EXPECT_EQ(treeOf(s.remote()), remoteBefore);
}

TEST(SFTPViewModelBatch, DuplicatesAndCopiesWithinOneSideTakeFreeNames)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    writeFile(s.local(QStringLiteral("a.txt")), "a");
    writeFile(s.remote(QStringLiteral("ordner/inhalt.txt")), "inhalt");
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();

    const FileItem a = listed(model.localItems(), QStringLiteral("a.txt"));
    // The copy name goes before the extension. The second duplicate takes the next free number,
    // "Kopie 2".
    ASSERT_TRUE(finish(model.duplicate(a, false)));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Dupliziert: a (Kopie).txt"));
    ASSERT_TRUE(finish(model.duplicate(a, false)));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Dupliziert: a (Kopie 2).txt"));
    EXPECT_EQ(readFile(s.local(QStringLiteral("a (Kopie 2).txt"))), QByteArray("a"));
    EXPECT_TRUE(namesOf(model.localItems()).contains(QStringLiteral("a (Kopie 2).txt")));

    // For a folder the suffix goes at the end, and the copy includes its contents.
    ASSERT_TRUE(finish(model.duplicate(listed(model.remoteItems(), QStringLiteral("ordner")), true)));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Dupliziert: ordner (Kopie)"));
    EXPECT_EQ(readFile(s.remote(QStringLiteral("ordner (Kopie)/inhalt.txt"))), QByteArray("inhalt"));
    EXPECT_TRUE(namesOf(model.remoteItems()).contains(QStringLiteral("ordner (Kopie)")));

    // A copy into its own folder takes a copy name; a move there has nothing to do.
    model.setClipboardEntry(ClipboardEntry{{a}, FilePaneSource::local, ClipboardEntry::Operation::copy});
    // A copy into its own folder finds "Kopie" and "Kopie 2" taken and picks "Kopie 3". The status
    // then names no file.
    ASSERT_TRUE(finish(model.pasteLocal(false)));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Kopiert"));
    EXPECT_EQ(readFile(s.local(QStringLiteral("a (Kopie 3).txt"))), QByteArray("a"));
    model.setClipboardEntry(ClipboardEntry{{a}, FilePaneSource::local, ClipboardEntry::Operation::cut});
    bool wasBusy = false;
    QObject context;
    // `wasBusy` latches any moment the model reports busy. The cut into its own folder must finish
    // without ever becoming busy.
    QObject::connect(&model, &SFTPViewModel::isBusyChanged, &context, [&] { wasBusy = wasBusy || model.isBusy(); });
    ASSERT_TRUE(finish(model.pasteLocal(false)));
    EXPECT_EQ(model.statusMessage(), QString::fromUtf8("Quelle und Ziel sind identisch \u2013 nichts zu tun."));
    EXPECT_FALSE(wasBusy);
    EXPECT_FALSE(model.clipboardEntry());

    // A move with overwrite replaces the entry of the same name; on the server too.
    writeFile(s.local(QStringLiteral("neu/a.txt")), "neu");
    // The local pane is still at the session's root, so this file replaces the root's "a.txt". The
    // source in "neu" is removed.
    model.setClipboardEntry(ClipboardEntry{
        {FileItem{QStringLiteral("a.txt"), s.local(QStringLiteral("neu/a.txt")), FileItemKind::file, 0, {}, {}}},
        FilePaneSource::local,
        ClipboardEntry::Operation::cut});
    ASSERT_TRUE(finish(model.pasteLocal(true)));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Überschrieben: Verschoben"));
    EXPECT_EQ(readFile(s.local(QStringLiteral("a.txt"))), QByteArray("neu"));
    EXPECT_FALSE(QFileInfo::exists(s.local(QStringLiteral("neu/a.txt"))));

    writeFile(s.remote(QStringLiteral("neu/ordner/anderes.txt")), "anderes");
    writeFile(s.remote(QStringLiteral("neu/notiz.txt")), "neue Notiz");
    ASSERT_TRUE(s.showRemote(QStringLiteral("neu")));
    // The items are listed while "neu" is shown. The pane then returns to the remote root, which
    // becomes the paste target.
    const QList<FileItem> moving =
        listedAll(model.remoteItems(), {QStringLiteral("ordner"), QStringLiteral("notiz.txt")});
    ASSERT_TRUE(s.showRemote(QString()));
    model.setClipboardEntry(ClipboardEntry{moving, FilePaneSource::remote, ClipboardEntry::Operation::cut});
    ASSERT_TRUE(finish(model.pasteRemote(true)));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Überschrieben: Verschoben (2 Elemente)"));
    EXPECT_EQ(readFile(s.remote(QStringLiteral("notiz.txt"))), QByteArray("neue Notiz"));
    // With overwrite, the moved "ordner" replaced the old one whole, so "inhalt.txt" is gone.
    EXPECT_EQ(treeOf(s.remote(QStringLiteral("ordner"))), (QStringList{QStringLiteral("anderes.txt 616e6465726573")}));
    // Both moved entries left "neu", which is now empty.
    EXPECT_EQ(treeOf(s.remote(QStringLiteral("neu"))), QStringList());
}

TEST(SFTPViewModelBatch, TheDesktopClipboardsFilesArePastedIntoEitherPane)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("eins.txt")), "eins");
    writeFile(outside.filePath(QStringLiteral("zwei/drin.txt")), "drin");
    // A "text/uri-list" body: one encoded URL per line, each ending in CRLF.
    const QByteArray uris = QUrl::fromLocalFile(outside.filePath(QStringLiteral("eins.txt"))).toEncoded() + "\r\n" +
                            QUrl::fromLocalFile(outside.filePath(QStringLiteral("zwei"))).toEncoded() + "\r\n";
    auto clipboard = std::make_shared<MimeClipboard>();
    // The clipboard is attached before connecting, so the remote pane cannot paste from it yet.
    s.model().setFileClipboard(clipboard);
    int changes = 0;
    QObject context;
    QObject::connect(&s.model(), &SFTPViewModel::pasteboardChanged, &context, [&] { ++changes; });
    // With nothing held there is no local paste.
    EXPECT_FALSE(s.model().canPasteLocal());

    clipboard->hold(QStringLiteral("text/uri-list"), uris);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(s.model().canPasteLocal());
    // Files are held, but the remote pane has no connection, so only the local pane can paste.
    EXPECT_FALSE(s.model().canPasteRemote());
    ASSERT_TRUE(s.start());
    EXPECT_TRUE(s.model().canPasteRemote());
    ASSERT_TRUE(finish(s.model().pasteLocal(false)));
    // The two items are the file and the folder, counted at the top level.
    EXPECT_EQ(s.model().statusMessage(), QStringLiteral("Eingefügt (2 Element(e))"));
    EXPECT_EQ(readFile(s.local(QStringLiteral("eins.txt"))), QByteArray("eins"));
    EXPECT_EQ(readFile(s.local(QStringLiteral("zwei/drin.txt"))), QByteArray("drin"));

    // The same URLs behind a "copy" line. The second `hold` replaces the first format.
    clipboard->hold(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + uris);
    ASSERT_TRUE(finish(s.model().pasteRemote(false)));
    // The upload counts the two files, "eins.txt" and "zwei/drin.txt", and the one folder "zwei".
    EXPECT_EQ(s.model().statusMessage(), QStringLiteral("Upload abgeschlossen (2 Dateien aus 1 Verzeichnis)."));
    EXPECT_EQ(readFile(s.remote(QStringLiteral("eins.txt"))), QByteArray("eins"));
    EXPECT_EQ(readFile(s.remote(QStringLiteral("zwei/drin.txt"))), QByteArray("drin"));

    // Pasted again into the local folder: copy names beside the first copies.
    ASSERT_TRUE(finish(s.model().pasteLocal(false)));
    EXPECT_EQ(readFile(s.local(QStringLiteral("eins (Kopie).txt"))), QByteArray("eins"));
    EXPECT_EQ(readFile(s.local(QStringLiteral("zwei (Kopie)/drin.txt"))), QByteArray("drin"));
}
