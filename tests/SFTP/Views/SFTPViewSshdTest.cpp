// The SFTP page over the browser model against the private sshd: what the page asks before it acts on the remote
// selection, its bookmarks, and a profile switch while the browser is busy.
#include "App/AppTestSupport.h"
#include "FilePaneTestSupport.h"
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/NamePromptView.h"
#include "Korvane/SFTP/Views/RemotePathMimeData.h"
#include "Korvane/SFTP/Views/SFTPPaneActions.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "SFTP/Model/SFTPLiveFixture.h"
#include "support/LogCapture.h"
#include "support/MessageBoxButtons.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace SFTPModelTest;

namespace {

// Looks only at the menu's own top-level actions, not into submenus, and returns the first whose
// text equals `text` exactly, or nullptr when none matches; a submenu is reached through its
// entry's menu().
QAction *actionWithText(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Turns a menu into the list the expectations compare against. A separator without text becomes
// "—", so the breaks in a menu show in those lists. A separator that carries text keeps its text
// and reads like any entry. A submenu counts once, under its entry's text.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("—") : action->text());
    return texts;
}

// Returns the path of the first item named `name`, or an empty QString when the listing has no
// such name; the tests select remote entries by name without knowing the server's absolute folder.
QString pathOf(const QList<FileItem> &items, const QString &name)
{
    for (const FileItem &item : items) {
        if (item.name == name)
            return item.path;
    }
    return {};
}

// An enter, then the drop, as the window system delivers them; whether the drop was taken.
bool dropOnto(FilePane *pane, QMimeData *data)
{
    // The target follows what the pane shows: with an empty folder or no connection the
    // empty-state widget stands in for the list, so the events go to whichever of the two is on
    // screen.
    QWidget *where =
        pane->isShowingEmptyState() ? static_cast<QWidget *>(pane->emptyState()) : pane->listView()->viewport();
    const QPoint point(30, 30);
    QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(where, &enter);
    // A refused enter ends it here, as a window system sends no drop to a widget that refused the
    // enter; the result is then false without any drop event being built.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(point), Qt::CopyAction, data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(where, &drop);
    return drop.isAccepted();
}

// One page over the live browser model. Members are destroyed in reverse order of declaration, so
// the page goes first, then the list and the profile store, and the live fixture whose model the
// page points into goes last.
struct PageFixture {
    explicit PageFixture(const SshdEnvironment &sshd)
        : live(sshd, SFTPViewModel::Upkeep{})
    {}

    // The store is seeded before the list is made from it, so the list holds exactly `stored`.
    // `profile` is what the page shows, and it need not be among `stored`. The page gets raw
    // pointers to the model and the list, both owned by this fixture.
    void open(const SSHProfile &profile, const QList<SSHProfile> &stored)
    {
        profiles.seed(stored);
        list = profiles.makeList();
        page = std::make_unique<SFTPView>(live.model.get(), list.get(), profile);
        page->resize(1200, 700);
        page->show();
    }

    // Clicks the page's button rather than calling the model, so the page's own connect path runs.
    // True only if the model turned idle within 60000 ms and is connected then; a timeout and a
    // failed connect both give false.
    bool connectByButton()
    {
        page->connectionButton()->click();
        return waitUntil([this] { return !live.model->isBusy(); }, 60000) && live.model->isRemoteConnected();
    }

    LiveFixture live;
    AppTest::ProfileFixture profiles;
    std::unique_ptr<ProfileListViewModel> list;
    std::unique_ptr<SFTPView> page;
};

} // namespace

TEST(SFTPViewSshd, AProfileSwitchWhileTheBrowserIsBusyDisconnectsOnceItIsIdle)
{
    KORVANE_REQUIRE_SSHD(sshd);
    PageFixture f(sshd);
    const SSHProfile first = f.live.keyProfile(QStringLiteral("Erster"));
    const SSHProfile second = f.live.keyProfile(QStringLiteral("Zweiter"));
    f.open(first, {first, second});

    // The connect waits at the host-key check while the user selects another profile.
    f.live.trust->hold = OneShot<bool>();
    // The hold armed just above makes the host-key check wait for an answer, so the connect is
    // still busy when the profile changes.
    f.page->connectionButton()->click();
    ASSERT_TRUE(f.live.model->isBusy());
    // Switched while busy: the label follows at once, but the running connect is not cancelled, as
    // the check after it shows.
    f.page->setProfile(second);
    EXPECT_EQ(f.page->profileNameLabel()->text(), QStringLiteral("Zweiter"));
    EXPECT_TRUE(f.live.model->isBusy());
    // Answers the held check with trust, then clears the hold so that the later connect by button
    // is not held a second time.
    OneShot<bool>(*f.live.trust->hold).resume(true);
    f.live.trust->hold.reset();

    // The connection of the first profile comes up, and is ended as soon as the browser is idle: nothing goes to
    // the first profile's host under the second one's name.
    ASSERT_TRUE(waitUntil([&] { return !f.live.model->isBusy() && !f.live.model->isRemoteConnected(); }, 60000));
    // The status is the one a disconnect leaves, and the model forgets the first profile and its
    // listing.
    EXPECT_EQ(f.live.model->statusMessage(), QStringLiteral("SFTP getrennt"));
    EXPECT_FALSE(f.live.model->lastConnectedProfile());
    EXPECT_TRUE(f.live.model->remoteItems().isEmpty());
    EXPECT_EQ(f.page->indicatorText()->text(), QStringLiteral("Getrennt"));
    EXPECT_EQ(f.page->connectionButton()->text(), QStringLiteral("Verbinden"));

    // The page's own profile stays connected after its operations.
    ASSERT_TRUE(f.connectByButton());
    // This time the connection belongs to the shown profile, so the page has no reason to end it.
    EXPECT_EQ(f.live.model->lastConnectedProfile()->id, second.id);
    f.page->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !f.live.model->isBusy(); }));
    // Lets timers that were due fire first, so a disconnect scheduled for the moment the browser
    // turned idle would already have happened before the checks below.
    ASSERT_TRUE(waitPastTimers(0));
    EXPECT_TRUE(f.live.model->isRemoteConnected());
    EXPECT_EQ(f.page->indicatorText()->text(), QStringLiteral("Verbunden"));
    EXPECT_EQ(f.page->connectionButton()->text(), QStringLiteral("Trennen"));
}

TEST(SFTPViewSshd, RenameAndDeleteAskAboutTheSelectedRemoteEntriesHiddenOnesIncluded)
{
    KORVANE_REQUIRE_SSHD(sshd);
    PageFixture f(sshd);
    const SSHProfile profile = f.live.keyProfile();
    f.open(profile, {profile});
    ASSERT_TRUE(f.connectByButton());
    // After connecting, the remote pane opens the fixture's remote folder and lists its three
    // entries in this order.
    EXPECT_EQ(f.page->remotePane()->path(), f.live.remote.path());
    EXPECT_EQ(namesOf(f.page->remotePane()->items()), QStringList({"eins", "zwei", "notiz.txt"}));
    // Nothing selected yet: rename and delete are off, while a new folder and the bookmarks need
    // only the connection.
    EXPECT_FALSE(f.page->renameButton()->isEnabled());
    EXPECT_FALSE(f.page->deleteButton()->isEnabled());
    EXPECT_TRUE(f.page->newFolderButton()->isEnabled());
    EXPECT_TRUE(f.page->bookmarksButton()->isEnabled());

    const QList<FileItem> &items = f.live.model->remoteItems();
    // The selection is set on the model; the pane mirrors it and the tool bar enables from it.
    f.live.model->setSelectedRemoteItemIDs({pathOf(items, "notiz.txt")});
    EXPECT_EQ(f.page->remotePane()->selection(), QSet<QString>{pathOf(items, "notiz.txt")});
    EXPECT_TRUE(f.page->renameButton()->isEnabled());
    EXPECT_TRUE(f.page->deleteButton()->isEnabled());
    EXPECT_TRUE(f.page->downloadButton()->isEnabled());

    // One selected entry: the prompt starts with its name, and cancelling leaves the server
    // untouched.
    f.page->renameButton()->click();
    ASSERT_TRUE(f.page->namePromptView());
    EXPECT_EQ(f.page->namePromptView()->titleLabel()->text(), QStringLiteral("Umbenennen"));
    EXPECT_EQ(f.page->namePromptView()->nameField()->text(), QStringLiteral("notiz.txt"));
    f.page->namePromptView()->cancelButton()->click();

    // A single entry gets the single alert, never the bulk dialog, and Abbrechen clears the
    // pending delete.
    f.page->deleteButton()->click();
    ASSERT_TRUE(f.page->deleteAlert());
    EXPECT_EQ(f.page->deleteAlert()->text(), QStringLiteral("Remote-Eintrag löschen?"));
    EXPECT_EQ(f.page->deleteAlert()->informativeText(), QStringLiteral("notiz.txt"));
    EXPECT_FALSE(f.page->bulkDeleteDialog());
    buttonWithText(f.page->deleteAlert(), QStringLiteral("Abbrechen"))->click();
    EXPECT_FALSE(f.page->pendingDelete());

    // Three selected, one of them hidden by the search: the dialog counts and names all three, in listing order.
    f.live.model->setSelectedRemoteItemIDs({pathOf(items, "notiz.txt"), pathOf(items, "eins"), pathOf(items, "zwei")});
    // Emptied first, then typed key by key, so the field's own edit signals carry the query into
    // the model.
    f.page->remotePane()->searchField()->setText(QString());
    QTest::keyClicks(f.page->remotePane()->searchField(), QStringLiteral("ei"));
    EXPECT_EQ(f.live.model->remoteSearchQuery(), QStringLiteral("ei"));
    EXPECT_EQ(namesOf(f.page->remotePane()->items()), QStringList({"eins", "zwei"}));
    f.page->deleteButton()->click();
    ASSERT_TRUE(f.page->bulkDeleteDialog());
    EXPECT_FALSE(f.page->deleteAlert());
    EXPECT_EQ(f.page->bulkDeleteDialog()->text(), QStringLiteral("Remote löschen?"));
    EXPECT_EQ(f.page->bulkDeleteDialog()->informativeText(),
              QStringLiteral("3 Einträge werden gelöscht. Bei Verzeichnissen wird rekursiv gelöscht."));
    EXPECT_EQ(f.page->bulkDeleteDialog()->detailedText(), QStringLiteral("eins\nzwei\nnotiz.txt"));
    // The pending bulk delete holds the same three items in listing order, not in the order the
    // selection was set.
    EXPECT_EQ(namesOf(f.page->pendingBulkDelete()->items), QStringList({"eins", "zwei", "notiz.txt"}));
    buttonWithText(f.page->bulkDeleteDialog(), QStringLiteral("Abbrechen"))->click();
    EXPECT_FALSE(f.page->pendingBulkDelete());

    // "Umbenennen" with several selected asks about the first of them in listing order.
    f.page->renameButton()->click();
    // Only one prompt opens, for "eins", with its name and path.
    ASSERT_TRUE(f.page->namePromptView());
    ASSERT_TRUE(f.page->namePrompt()->item);
    EXPECT_EQ(f.page->namePrompt()->item->name, QStringLiteral("eins"));
    EXPECT_EQ(f.page->namePrompt()->item->path, pathOf(items, "eins"));
    EXPECT_EQ(f.page->namePromptView()->nameField()->text(), QStringLiteral("eins"));
    f.page->namePromptView()->cancelButton()->click();

    // Every question was cancelled, so all three entries still exist on the server; the name goes
    // into the failure message.
    for (const QString &name : {QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("notiz.txt")})
        EXPECT_TRUE(QFileInfo::exists(f.live.remotePath(name))) << name.toStdString();
}

TEST(SFTPViewSshd, BackspaceAndAltUpGoUpFromAnEmptyRemoteFolder)
{
    KORVANE_REQUIRE_SSHD(sshd);
    PageFixture f(sshd);
    const SSHProfile profile = f.live.keyProfile();
    f.open(profile, {profile});
    ASSERT_TRUE(f.connectByButton());
    // Key presses reach the focused widget only in an active window, hence the wait for
    // activation.
    f.page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.page.get()));
    FilePane *pane = f.page->remotePane();
    // Each key starts from the remote root: open "eins", which shows the empty state, then press
    // the key wherever the focus is.
    for (const FilePaneTest::UpKey &key : FilePaneTest::upKeys) {
        SCOPED_TRACE(key.name);
        ASSERT_TRUE(FilePaneTest::openEmptyFolderByReturn(pane, QStringLiteral("eins"),
                                                          f.live.remotePath(QStringLiteral("eins"))));
        EXPECT_EQ(pane->emptyState()->title(), QStringLiteral("Remote-Ordner ist leer"));
        ASSERT_TRUE(FilePaneTest::pressOnFocus(pane, key));
        // Back at the remote root with the list shown again; the listing comes from the server,
        // hence the wait of up to 30000 ms.
        EXPECT_TRUE(
            waitUntil([&] { return pane->path() == f.live.remote.path() && !pane->isShowingEmptyState(); }, 30000));
        EXPECT_TRUE(pane->listView()->hasFocus());
    }
}

TEST(SFTPViewSshd, BookmarksAreSavedOnTheStoredProfileAndWorkWithoutOne)
{
    KORVANE_REQUIRE_SSHD(sshd);
    PageFixture f(sshd);
    const SSHProfile profile = f.live.keyProfile();
    f.open(profile, {profile});
    // Before connecting, the bookmarks button is off.
    EXPECT_FALSE(f.page->bookmarksButton()->isEnabled());
    ASSERT_TRUE(f.connectByButton());
    EXPECT_TRUE(f.page->bookmarksButton()->isEnabled());

    QMenu *menu = f.page->bookmarksMenu();
    // The menu is rebuilt before each read, so every check sees it for the current path and
    // profile.
    f.page->rebuildBookmarksMenu();
    EXPECT_EQ(actionTexts(menu), QStringList({"Aktuellen Pfad speichern"}));
    // Saving writes the current remote path to the profile the list holds, which the next check
    // reads from the list.
    actionWithText(menu, QStringLiteral("Aktuellen Pfad speichern"))->trigger();
    EXPECT_EQ(f.list->profiles().first().remoteBookmarks, QStringList({f.live.remote.path()}));

    f.page->rebuildBookmarksMenu();
    // With one saved path: the save entry, a break, "Gespeicherte Pfade", the path itself, a break
    // and the remove entry. The save entry is off because the current path is saved already.
    EXPECT_EQ(actionTexts(menu), QStringList({"Aktuellen Pfad speichern", "—", "Gespeicherte Pfade",
                                              f.live.remote.path(), "—", "Bookmark löschen"}));
    EXPECT_FALSE(actionWithText(menu, QStringLiteral("Aktuellen Pfad speichern"))->isEnabled());

    // A saved path opens that folder.
    ASSERT_TRUE(finish(f.live.model->openRemote(f.live.model->remoteItems().first())));
    // Opening the first remote entry, a folder, moves away from the saved path, which makes saving
    // possible again.
    EXPECT_NE(f.live.model->remotePath(), f.live.remote.path());
    f.page->rebuildBookmarksMenu();
    EXPECT_TRUE(actionWithText(menu, QStringLiteral("Aktuellen Pfad speichern"))->isEnabled());
    // Triggering the path's entry navigates there; the listing arrives through the model, so both
    // the path and the three rows are awaited.
    actionWithText(menu, f.live.remote.path())->trigger();
    ASSERT_TRUE(waitUntil([&] { return f.live.model->remotePath() == f.live.remote.path(); }));
    ASSERT_TRUE(waitUntil([&] { return f.page->remotePane()->items().size() == 3; }));

    // The remove entry holds a submenu with one action per saved path; triggering one removes that
    // path from the stored profile.
    QMenu *removeMenu = actionWithText(menu, QStringLiteral("Bookmark löschen"))->menu();
    ASSERT_TRUE(removeMenu);
    EXPECT_EQ(actionTexts(removeMenu), QStringList({f.live.remote.path()}));
    removeMenu->actions().first()->trigger();
    EXPECT_TRUE(f.list->profiles().first().remoteBookmarks.isEmpty());
    f.page->rebuildBookmarksMenu();
    EXPECT_EQ(actionTexts(menu), QStringList({"Aktuellen Pfad speichern"}));

    // A page whose profile the list no longer holds: saving stays offered, no saved paths are shown.
    const SSHProfile gone = f.live.keyProfile(QStringLiteral("Entfernt"));
    // A profile with a new id makes the page end the connection; it then reconnects as a profile
    // the list does not hold.
    f.page->setProfile(gone);
    ASSERT_TRUE(waitUntil([&] { return !f.live.model->isRemoteConnected(); }));
    ASSERT_TRUE(f.connectByButton());
    f.page->rebuildBookmarksMenu();
    EXPECT_EQ(actionTexts(menu), QStringList({"Aktuellen Pfad speichern"}));
    EXPECT_TRUE(actionWithText(menu, QStringLiteral("Aktuellen Pfad speichern"))->isEnabled());
    // Saving can be triggered, but with no stored profile to write to, the list keeps its one
    // profile without bookmarks.
    actionWithText(menu, QStringLiteral("Aktuellen Pfad speichern"))->trigger();
    EXPECT_EQ(f.list->profiles().size(), 1);
    EXPECT_TRUE(f.list->profiles().first().remoteBookmarks.isEmpty());
}

TEST(SFTPViewSshd, RemoteRowsDroppedOnTheLocalPaneDownloadAndLocalFilesOnTheRemotePaneUpload)
{
    KORVANE_REQUIRE_SSHD(sshd);
    PageFixture f(sshd);
    const SSHProfile profile = f.live.keyProfile();
    f.open(profile, {profile});
    ASSERT_TRUE(f.connectByButton());

    // What a drag of the remote row "notiz.txt" carries; dropped on the local pane, whose folder
    // is the home folder, it downloads there.
    RemotePathMimeData row(f.live.remotePath(QStringLiteral("notiz.txt")), QStringLiteral("notiz.txt"));
    ASSERT_TRUE(dropOnto(f.page->localPane(), &row));
    // On a timeout the model's last error goes into the failure message.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QDir::home().filePath(QStringLiteral("notiz.txt"))); }, 60000))
        << f.live.model->lastErrorMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !f.live.model->isBusy(); }, 60000));
    QFile copy(QDir::home().filePath(QStringLiteral("notiz.txt")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The copy holds the remote file's content byte for byte.
    EXPECT_EQ(copy.readAll(), QByteArray("Hallo"));

    QTemporaryDir outside;
    QFile upload(outside.filePath(QStringLiteral("hoch.txt")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("hoch");
    upload.close();
    // Capture starts before the first drop, so each of its log lines is counted exactly.
    LogCapture log;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(upload.fileName())});
    ASSERT_TRUE(dropOnto(f.page->remotePane(), &files));
    // While that upload runs, both panes refuse at once, connected as they are: neither takes the files nor reads
    // them.
    ASSERT_TRUE(f.live.model->isBusy());
    QFile later(outside.filePath(QStringLiteral("spaeter.txt")));
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
    later.write("spaeter");
    later.close();
    QMimeData laterFiles;
    laterFiles.setUrls({QUrl::fromLocalFile(later.fileName())});
    // Counts the lines a drop handler writes as it reads a drop's contents; an unchanged count
    // means a refused drop read nothing.
    const auto dropsRead = [&] {
        return log.countStartingWith(QStringLiteral("Drop")) + log.countStartingWith(QStringLiteral("LocalDrop"));
    };
    const qsizetype readBefore = dropsRead();
    EXPECT_FALSE(dropOnto(f.page->remotePane(), &laterFiles));
    EXPECT_EQ(dropsRead(), readBefore);
    EXPECT_FALSE(dropOnto(f.page->localPane(), &laterFiles));
    EXPECT_EQ(dropsRead(), readBefore);
    // The first drop was read once: each of its four lines appears exactly once, and the refused
    // drops added none.
    for (const QString &line :
         {QStringLiteral("Drop: 1 provider(s) received"), QStringLiteral("Drop[#0] registeredTypes=[text/uri-list]"),
          QStringLiteral("Drop[#0] item is URL -> ") + upload.fileName(), QStringLiteral("Drop: 1 URL(s) extracted")})
        EXPECT_EQ(log.count([&](const LogRecord &record) { return record.message == line; }), 1) << line.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(f.live.remotePath(QStringLiteral("hoch.txt"))); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !f.live.model->isBusy(); }, 60000));
    // An upload copies: the local source is still there.
    EXPECT_TRUE(upload.exists());
    // Neither refused drop left a copy on either side.
    EXPECT_FALSE(QFileInfo::exists(f.live.remotePath(QStringLiteral("spaeter.txt"))));
    EXPECT_FALSE(QDir::home().exists(QStringLiteral("spaeter.txt")));

    // The remote row menu: a file offers "Herunterladen" first, a folder "Öffnen".
    QMenu fileMenu;
    // A copy, so it still holds the root listing after the folder is opened below and the model's
    // listing changes.
    const QList<FileItem> items = f.live.model->remoteItems();
    // By the listing order the rename test checks, the last entry is the file "notiz.txt" and the
    // first is the folder "eins".
    f.page->remoteActions()->fillRowMenu(&fileMenu, items.at(items.size() - 1));
    EXPECT_EQ(fileMenu.actions().first()->text(), QStringLiteral("Herunterladen"));
    QMenu folderMenu;
    f.page->remoteActions()->fillRowMenu(&folderMenu, items.first());
    EXPECT_EQ(folderMenu.actions().first()->text(), QStringLiteral("Öffnen"));
    folderMenu.actions().first()->trigger();
    ASSERT_TRUE(waitUntil([&] { return f.live.model->remotePath() == items.first().path; }));
}
