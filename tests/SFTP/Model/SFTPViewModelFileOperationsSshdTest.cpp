// Creating, renaming and deleting in both panes against the private sshd, checked on disk: the status texts, the
// clipboard's pruning, bulk deletes that stop or go on, and typed names that would leave their folder.
#include "Korvane/Platform/FileNameBytes.h"
#include "SFTPLiveFixture.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SFTPModelTest;

namespace {

const QString invalidName = QString::fromUtf8(
    "Ungültiger Name: Ein Name darf kein \u201e/\u201c enthalten und nicht \u201e.\u201c oder \u201e..\u201c sein.");

struct Statuses {
    // Ends the connections with the recorder.
    QObject context;
    QList<std::optional<QString>> seen;
    explicit Statuses(SFTPViewModel &model)
    {
        QObject::connect(&model, &SFTPViewModel::statusMessageChanged, &context,
                         [this, &model] { seen << model.statusMessage(); });
    }
    QList<std::optional<QString>> take() { return std::exchange(seen, {}); }
};

using StatusList = QList<std::optional<QString>>;

// The fixture's remote folder below a parent of its own, and a local folder likewise, so that a name leading out
// of either would show up beside it.
struct Session {
    LiveFixture f;
    QTemporaryDir localParent;
    QString local;

    explicit Session(const SshdEnvironment &sshd)
        : f(sshd, SFTPViewModel::Upkeep{})
    {
        QDir(localParent.path()).mkdir(QStringLiteral("lokal"));
        local = localParent.filePath(QStringLiteral("lokal"));
    }
    bool start()
    {
        f.model->setLocalURL(QUrl::fromLocalFile(local));
        runTask(f.model->refreshLocal());
        return f.connect(f.keyProfile());
    }
    SFTPViewModel &model() { return *f.model; }
};

} // namespace

// The selection set before the folder is created shows that creating a folder empties the remote
// selection; the texts are checked in the order they were emitted.
TEST(SFTPViewModelFileOperations, RemoteCreateRenameAndDeleteShowTheirTextsAndChangeTheServer)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();
    // The recorder is attached only after start(), so the texts of connecting and the first
    // listing are not part of any take().
    Statuses statuses(model);

    // Blanks only: nothing.
    ASSERT_TRUE(finish(model.createRemoteFolder(QStringLiteral(" \t\n "))));
    // A name of blanks only emits no status at all, so the model returns before any work begins,
    // and nothing is created.
    EXPECT_TRUE(statuses.take().isEmpty());

    model.setSelectedRemoteItemIDs({s.f.remotePath(QStringLiteral("notiz.txt"))});
    // The name is trimmed before use: "  neu \n" creates the folder "neu", and the selection of
    // notiz.txt set just before must be gone afterwards.
    ASSERT_TRUE(finish(model.createRemoteFolder(QStringLiteral("  neu \n"))));
    EXPECT_TRUE(QFileInfo(s.f.remotePath(QStringLiteral("neu"))).isDir());
    EXPECT_EQ(statuses.take(),
              (StatusList{QStringLiteral("Ordner wird erstellt..."), QStringLiteral("Remote-Ordner aktualisiert")}));
    EXPECT_TRUE(namesOf(model.remoteItems()).contains(QStringLiteral("neu")));
    EXPECT_TRUE(model.selectedRemoteItemIDs().isEmpty());

    // The new name " alt " is trimmed to "alt" as well; the item is taken from the current listing
    // so that its path is the one on the server.
    ASSERT_TRUE(
        finish(model.renameRemote(listed(model.remoteItems(), QStringLiteral("neu")), QStringLiteral(" alt "))));
    EXPECT_TRUE(QFileInfo(s.f.remotePath(QStringLiteral("alt"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(s.f.remotePath(QStringLiteral("neu"))));
    EXPECT_EQ(statuses.take(),
              (StatusList{QStringLiteral("Umbenennen läuft..."), QStringLiteral("Remote-Ordner aktualisiert")}));

    // Renaming onto an existing name fails with a German text and changes nothing.
    ASSERT_TRUE(finish(model.renameRemote(listed(model.remoteItems(), QStringLiteral("alt")), QStringLiteral("eins"))));
    // On failure the second recorded value is nullopt: the status text is cleared and the failure
    // goes to lastErrorMessage() instead. "eins" already exists in the fixture's remote folder.
    EXPECT_EQ(statuses.take(), (StatusList{QStringLiteral("Umbenennen läuft..."), std::nullopt}));
    ASSERT_TRUE(model.lastErrorMessage());
    EXPECT_TRUE(QFileInfo(s.f.remotePath(QStringLiteral("alt"))).isDir());
    // A refused rename must leave the session up and not count as a lost connection.
    EXPECT_TRUE(model.isRemoteConnected());

    // A folder with contents goes whole, and a remote clipboard entry that holds it goes with it.
    writeFile(s.f.remotePath(QStringLiteral("alt/inhalt.txt")), "x");
    // Taken from the listing after the rename, so its path is the one under the new name "alt".
    const FileItem alt = listed(model.remoteItems(), QStringLiteral("alt"));
    // A cut entry of the remote pane whose only item is the folder about to be deleted.
    model.setClipboardEntry(ClipboardEntry{{alt}, FilePaneSource::remote, ClipboardEntry::Operation::cut});
    ASSERT_TRUE(finish(model.deleteRemote(alt)));
    EXPECT_FALSE(QFileInfo::exists(s.f.remotePath(QStringLiteral("alt"))));
    EXPECT_EQ(statuses.take(),
              (StatusList{QString::fromUtf8("Löschen: alt \u2026"), QStringLiteral("Remote-Ordner aktualisiert")}));
    // The entry is dropped because its item was deleted; the deletion itself must also leave no
    // error behind.
    EXPECT_FALSE(model.clipboardEntry());
    EXPECT_FALSE(model.lastErrorMessage());
}

TEST(SFTPViewModelFileOperations, ARemoteBulkDeleteStopsAtTheFirstFailureAndPrunesTheClipboard)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // The files exist before start(), so the first remote listing already holds all three.
    for (const char *name : {"a", "b", "c"})
        writeFile(s.f.remotePath(QString::fromLatin1(name)), "x");
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();
    const QList<FileItem> items{listed(model.remoteItems(), QStringLiteral("a")),
                                listed(model.remoteItems(), QStringLiteral("b")),
                                listed(model.remoteItems(), QStringLiteral("c"))};
    // b is gone behind the browser's back: its delete fails.
    ASSERT_TRUE(QFile::remove(s.f.remotePath(QStringLiteral("b"))));
    // The entry holds only c, which the stopped delete never reaches, yet the checks below expect
    // it dropped while c is still on the server.
    model.setClipboardEntry(ClipboardEntry{{items.at(2)}, FilePaneSource::remote, ClipboardEntry::Operation::copy});
    // Both selected items, a which goes and c which stays, are expected to be deselected
    // afterwards.
    model.setSelectedRemoteItemIDs({items.at(0).path, items.at(2).path});
    Statuses statuses(model);

    ASSERT_TRUE(finish(model.deleteRemoteItems(items)));
    // First comes a count without a name, then one text per item with its name, and nullopt after
    // b fails; no text for c shows that the loop stopped at b.
    EXPECT_EQ(statuses.take(),
              (StatusList{QString::fromUtf8("Löschen (1/3) \u2026"), QString::fromUtf8("Löschen (1/3): a \u2026"),
                          QString::fromUtf8("Löschen (2/3): b \u2026"), std::nullopt}));
    ASSERT_TRUE(model.lastErrorMessage());
    EXPECT_FALSE(QFileInfo::exists(s.f.remotePath(QStringLiteral("a"))));
    EXPECT_TRUE(QFileInfo::exists(s.f.remotePath(QStringLiteral("c"))));
    EXPECT_FALSE(model.clipboardEntry());
    EXPECT_TRUE(model.selectedRemoteItemIDs().isEmpty());
    EXPECT_TRUE(model.isRemoteConnected());
    // The model must not stay busy after a bulk delete that ended with a failure.
    EXPECT_FALSE(model.isBusy());

    // A clipboard entry of the other pane stays, even with an equal path.
    const FileItem c = items.at(2);
    // Same FileItem as c, but the entry belongs to the local pane, so a remote delete must not
    // prune it.
    model.setClipboardEntry(ClipboardEntry{{c}, FilePaneSource::local, ClipboardEntry::Operation::copy});
    ASSERT_TRUE(finish(model.deleteRemoteItems({c})));
    EXPECT_FALSE(QFileInfo::exists(s.f.remotePath(QStringLiteral("c"))));
    EXPECT_TRUE(model.clipboardEntry());
    // Only the last text is checked here, since the earlier ones were checked in the bulk case
    // above.
    EXPECT_EQ(statuses.take().last(), QStringLiteral("Remote-Ordner aktualisiert"));
}

TEST(SFTPViewModelFileOperations, LocalCreateRenameAndDeleteShowTheirTextsAndChangeTheDisk)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();
    Statuses statuses(model);
    // Joins a name onto the local folder, giving the path the model should have touched on disk.
    const auto local = [&](const QString &name) { return s.local + QLatin1Char('/') + name; };

    // " docs " is trimmed to "docs", and the closing text names the folder that was created.
    ASSERT_TRUE(finish(model.createLocalFolder(QStringLiteral(" docs "))));
    EXPECT_TRUE(QFileInfo(local(QStringLiteral("docs"))).isDir());
    EXPECT_EQ(statuses.take(), (StatusList{QString::fromUtf8("Lokalen Ordner erstellen \u2026"),
                                           QStringLiteral("Ordner erstellt: docs")}));
    EXPECT_TRUE(namesOf(model.localItems()).contains(QStringLiteral("docs")));

    // Its own name, with or without blanks, is no rename.
    const FileItem docs = listed(model.localItems(), QStringLiteral("docs"));
    // Both renames emit nothing, so the trimmed new name is compared with the current one before
    // any work; a rename onto itself is no error.
    ASSERT_TRUE(finish(model.renameLocal(docs, QStringLiteral("docs"))));
    ASSERT_TRUE(finish(model.renameLocal(docs, QStringLiteral("  docs "))));
    EXPECT_TRUE(statuses.take().isEmpty());

    ASSERT_TRUE(finish(model.renameLocal(docs, QStringLiteral("akten"))));
    EXPECT_TRUE(QFileInfo(local(QStringLiteral("akten"))).isDir());
    EXPECT_EQ(statuses.take(), (StatusList{QString::fromUtf8("Umbenennen \u2026"), QStringLiteral("Umbenannt")}));

    // A failed delete keeps a local clipboard entry; a successful one drops it.
    const FileItem akten = listed(model.localItems(), QStringLiteral("akten"));
    // The folder gets nesting three levels deep, so deleting it must remove a whole tree and not
    // just an empty folder.
    QDir(local(QStringLiteral("akten"))).mkpath(QStringLiteral("tief/tiefer"));
    writeFile(local(QStringLiteral("akten/tief/tiefer/x.txt")), "x");
    // A copy of akten under the name and path of "weg", which does not exist on disk, so its
    // delete must fail.
    FileItem gone = akten;
    gone.name = QStringLiteral("weg");
    gone.path = local(QStringLiteral("weg"));
    // The entry holds both the missing item and akten; the failed delete must keep it, and
    // deleting akten must drop it.
    model.setClipboardEntry(ClipboardEntry{{gone, akten}, FilePaneSource::local, ClipboardEntry::Operation::copy});
    ASSERT_TRUE(finish(model.deleteLocal(gone)));
    EXPECT_EQ(statuses.take(), (StatusList{QString::fromUtf8("Löschen: weg \u2026"), std::nullopt}));
    ASSERT_TRUE(model.lastErrorMessage());
    // The failure text must not carry the system's English wording.
    EXPECT_FALSE(model.lastErrorMessage()->contains(QStringLiteral("No such file")));
    EXPECT_TRUE(model.clipboardEntry());

    ASSERT_TRUE(finish(model.deleteLocal(akten)));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("akten"))));
    EXPECT_EQ(statuses.take(), (StatusList{QString::fromUtf8("Löschen: akten \u2026"), QStringLiteral("Gelöscht")}));
    EXPECT_FALSE(model.clipboardEntry());
    // After a successful delete the model must not stay busy.
    EXPECT_FALSE(model.isBusy());
}

TEST(SFTPViewModelFileOperations, ALocalBulkDeleteGoesOnPastAFailureAndNamesItInGerman)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // The local folder gets a file, a folder with a subfolder and a second file before start(), so
    // all of them are listed.
    writeFile(s.local + QStringLiteral("/eins.txt"), "1");
    QDir(s.local).mkpath(QStringLiteral("zwei/drin"));
    writeFile(s.local + QStringLiteral("/drei.txt"), "3");
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();
    // A copy of the eins.txt item under a name and path that do not exist, so deleting it fails
    // between two that succeed.
    FileItem missing = listed(model.localItems(), QStringLiteral("eins.txt"));
    missing.name = QStringLiteral("fehlt.txt");
    missing.path = s.local + QStringLiteral("/fehlt.txt");
    // drei.txt is left out of the batch and must be the only entry left afterwards.
    const QList<FileItem> items{listed(model.localItems(), QStringLiteral("eins.txt")), missing,
                                listed(model.localItems(), QStringLiteral("zwei"))};
    model.setSelectedLocalItemIDs({items.at(0).path});
    Statuses statuses(model);

    ASSERT_TRUE(finish(model.deleteLocalItems(items)));
    // zwei is gone together with its subfolder drin, so the batch went on after fehlt.txt failed.
    EXPECT_EQ(entriesOf(s.local), (QStringList{QStringLiteral("drei.txt")}));
    // Unlike the remote batch there is no count without a name first: each of the three items has
    // its own text, and the last value is nullopt because one of them failed.
    EXPECT_EQ(statuses.take(), (StatusList{QString::fromUtf8("Löschen (1/3): eins.txt \u2026"),
                                           QString::fromUtf8("Löschen (2/3): fehlt.txt \u2026"),
                                           QString::fromUtf8("Löschen (3/3): zwei \u2026"), std::nullopt}));
    ASSERT_TRUE(model.lastErrorMessage());
    // The error starts with the name of the entry that failed, followed by a reason.
    const QString prefix = QStringLiteral("Teilweise fehlgeschlagen: fehlt.txt: ");
    EXPECT_TRUE(model.lastErrorMessage()->startsWith(prefix)) << model.lastErrorMessage()->toStdString();
    // The system's English text never reaches the user.
    EXPECT_FALSE(model.lastErrorMessage()->contains(QStringLiteral("No such file")));
    // Something must follow the prefix, so the reason is never left empty.
    EXPECT_GT(model.lastErrorMessage()->size(), prefix.size());
    EXPECT_EQ(namesOf(model.localItems()), (QStringList{QStringLiteral("drei.txt")}));
    EXPECT_TRUE(model.selectedLocalItemIDs().isEmpty());

    // The plural stays for one entry.
    ASSERT_TRUE(finish(model.deleteLocalItems({listed(model.localItems(), QStringLiteral("drei.txt"))})));
    // Only the final status is read after finish(), so the texts shown along the way are not
    // checked here.
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Gelöscht (1 Einträge)"));
    EXPECT_FALSE(model.lastErrorMessage());
}

TEST(SFTPViewModelFileOperations, NamesThatWouldLeaveTheirFolderAreRefused)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Session s(sshd);
    // "ort" exists before start(), so the local listing holds a folder to rename.
    QDir(s.local).mkdir(QStringLiteral("ort"));
    ASSERT_TRUE(s.start());
    SFTPViewModel &model = s.model();
    // Inside "zwei", so that its parent is the fixture's own folder.
    const QString remoteDirectory = s.f.remotePath(QStringLiteral("zwei"));
    ASSERT_TRUE(finish(model.navigateRemote(remoteDirectory)));
    // "drei" is a folder that the fixture's "zwei" already holds.
    const FileItem remoteFolder = listed(model.remoteItems(), QStringLiteral("drei"));
    const FileItem localFolder = listed(model.localItems(), QStringLiteral("ort"));
    const QString remoteParent = s.f.remote.path();
    // Snapshots of both remote folders and both local folders; after every attempt each one must
    // list exactly what it listed before.
    const QStringList remoteParentBefore = entriesOf(remoteParent);
    const QStringList remoteBefore = entriesOf(remoteDirectory);
    const QStringList localParentBefore = entriesOf(s.localParent.path());
    const QStringList localBefore = entriesOf(s.local);

    // what labels the trace; run starts one operation with the given name and returns its task.
    struct Action {
        const char *what;
        std::function<QCoro::Task<>(const QString &)> run;
    };
    const QList<Action> actions{
        {"new remote folder", [&](const QString &name) { return model.createRemoteFolder(name); }},
        {"remote rename", [&](const QString &name) { return model.renameRemote(remoteFolder, name); }},
        {"new local folder", [&](const QString &name) { return model.createLocalFolder(name); }},
        {"local rename", [&](const QString &name) { return model.renameLocal(localFolder, name); }},
    };
    // Names with a separator, the dot names, ".." padded with blanks that trimming turns into
    // "..", and one holding a NUL character that the length 3 keeps inside the string.
    const QStringList names{QStringLiteral("../x"), QStringLiteral("a/b"),  QStringLiteral("."),
                            QStringLiteral(".."),   QStringLiteral(" .. "), QString::fromUtf16(u"x\0y", 3)};
    for (const Action &action : actions) {
        for (const QString &name : names) {
            // The trace names the action and the name, so a failure shows which pair caused it.
            SCOPED_TRACE(std::string(action.what) + ": " + FileNameBytes::encode(name).toStdString());
            // A new recorder for each pair: each one sees only its own texts and is disconnected
            // when it is destroyed at the end of the pass.
            Statuses statuses(model);
            ASSERT_TRUE(finish(action.run(name)));
            EXPECT_EQ(model.lastErrorMessage(), invalidName);
            // No status at all: the name is refused before any work starts, and the model is not
            // left busy.
            EXPECT_TRUE(statuses.take().isEmpty());
            EXPECT_FALSE(model.isBusy());
        }
    }
    EXPECT_EQ(entriesOf(remoteParent), remoteParentBefore);
    EXPECT_EQ(entriesOf(remoteDirectory), remoteBefore);
    EXPECT_EQ(entriesOf(s.localParent.path()), localParentBefore);
    EXPECT_EQ(entriesOf(s.local), localBefore);

    // A name the server lists is checked before a download writes it into the local folder.
    FileItem hostile = remoteFolder;
    hostile.kind = FileItemKind::file;
    hostile.path = s.f.remotePath(QStringLiteral("notiz.txt"));
    hostile.name = QStringLiteral("../notiz.txt");
    auto download = [&] { return model.downloadFile(hostile); };
    // The download runs through performTransfer, the same path a transfer started from the browser
    // takes.
    ASSERT_TRUE(finish(model.performTransfer(QStringLiteral("Download läuft..."), download)));
    EXPECT_EQ(model.lastErrorMessage(), invalidName);
    // Nothing was written beside the local folder.
    EXPECT_EQ(entriesOf(s.localParent.path()), localParentBefore);
}
