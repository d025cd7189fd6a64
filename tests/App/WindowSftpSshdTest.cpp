// The SFTP tab of the real window against the private sshd, driven as a user drives it: "SFTP verbinden", the
// host key accepted in the window's alert, then work in the two panes, each change checked on the server's disk.
#include "AppTestSupport.h"
#include "Korvane/App/MainView.h"
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"
#include "Korvane/SFTP/Views/NamePromptView.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "support/MessageBoxButtons.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/SshdSessions.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace AppTest;

namespace {

// Lists the names in the pane's display order, so a comparison with a QStringList checks order as
// well as content.
QStringList names(const DisplayedItems &items)
{
    QStringList result;
    for (const FileItem &item : items)
        result << item.name;
    return result;
}

// Clicks the row of `name` in a pane as the user does, with `modifiers` (Ctrl adds to the selection).
bool clickRow(FilePane *pane, const QString &name, Qt::KeyboardModifiers modifiers = {})
{
    // Looks the name up in the items the pane shows, so the row number matches the list view's
    // model index.
    const DisplayedItems &items = pane->items();
    for (int row = 0; row < items.size(); ++row) {
        if (items.at(row).name != name)
            continue;
        QListView *list = pane->listView();
        // Scrolls first: for a row out of view, visualRect lies outside the viewport and the click
        // would miss.
        list->scrollTo(pane->model()->index(row));
        // A real mouse event through the viewport, so the selection follows the same path as a
        // user's click, modifiers included.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualRect(pane->model()->index(row)).center());
        return true;
    }
    // A name not shown yields false, which the callers assert on.
    return false;
}

// Xorshift with a fixed seed: the same `size` gives the same bytes on every run, and the low byte
// of each state becomes one byte of the output.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state);
    }
    return bytes;
}

// True only when the file opened and every byte was written; a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable or missing file reads as empty, so it never compares equal to the non-empty
// contents the tests expect.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A profile of the machine's own user with its private key `key`, starting in `folder`.
SSHProfile keyProfile(const SshdEnvironment &sshd, const QString &name, const QString &key, const QString &folder)
{
    // The creation time is fixed, so the profile does not depend on the clock.
    SSHProfile profile = SSHProfile::make(name, at("2024-01-01T00:00:00Z"));
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = key;
    // Makes the remote pane open in the temporary folder; the first test asserts
    // remotePane()->path() equals it.
    profile.sftpStartDirectory = folder;
    return profile;
}

// The window over stored profiles, on its "SFTP" tab.
struct WindowFixture {
    // The profiles are seeded before makeList, so the list reads them at its start. The window
    // receives only a raw pointer to the list; the member order destroys the window first, then
    // the list, then the profile store.
    explicit WindowFixture(const QList<SSHProfile> &stored)
    {
        profiles.seed(stored);
        list = profiles.makeList();
        window = std::make_unique<MainView>(list.get());
        window->show();
    }

    SFTPView *page() const { return window->sftpView(); }
    SFTPViewModel *browser() const { return window->sftpViewModel(); }

    // Looks the tab up by its title "SFTP" instead of a fixed index.
    void openSFTPTab() const { window->tabs()->setCurrentIndex(tabIndex(window->tabs(), QStringLiteral("SFTP"))); }

    // Waits up to 60 s for the alert to exist and be visible, then clicks its "Akzeptieren"
    // button; false when the alert never shows.
    bool acceptHostKey() const
    {
        if (!waitUntil([this] { return window->hostKeyAlert() && window->hostKeyAlert()->isVisible(); }, 60000))
            return false;
        buttonWithText(window->hostKeyAlert(), QStringLiteral("Akzeptieren"))->click();
        return true;
    }

    // The browser is busy while it connects, lists or transfers; steps that click rows wait for
    // this first, so they work on a finished listing.
    bool waitUntilIdle() const
    {
        return waitUntil([this] { return !browser()->isBusy(); }, 60000);
    }

    ProfileFixture profiles;
    std::unique_ptr<ProfileListViewModel> list;
    std::unique_ptr<MainView> window;
};

} // namespace

// With two profiles, only the connected one gets its count and time recorded, and selecting
// another profile disconnects the browser.
TEST(WindowSftpSshd, SFTPVerbindenConnectsTheSelectedProfileAndASwitchDisconnects)
{
    // Binds `sshd`, whose host, port, users and keys the profiles below use.
    KORVANE_REQUIRE_SSHD(sshd);
    // The remote folder holds exactly one folder and one file, so the expected listing is {"eins",
    // "notiz.txt"}.
    QTemporaryDir remote;
    QDir(remote.path()).mkpath(QStringLiteral("eins"));
    QFile note(remote.filePath(QStringLiteral("notiz.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("Hallo");
    note.close();
    // The key that ssh-keygen makes unless told otherwise.
    const QString key = sshd.clientKeyEd25519;
    const SSHProfile first = keyProfile(sshd, QStringLiteral("Erster"), key, remote.path());
    const SSHProfile second = keyProfile(sshd, QStringLiteral("Zweiter"), key, remote.path());
    WindowFixture f({first, second});
    f.list->setSelectedProfileID(first.id);
    f.openSFTPTab();
    SFTPView *page = f.page();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->profileNameLabel()->text(), QStringLiteral("Erster"));
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Getrennt"));
    // Before any connection, the local pane is at the home folder; the second test's upload source
    // relies on this.
    EXPECT_EQ(page->localPane()->path(), QDir::homePath());
    ASSERT_TRUE(f.window->sftpConnectAction()->isEnabled());

    f.window->sftpConnectAction()->trigger();
    // The action turns off as soon as the connection starts, not only once it is established.
    EXPECT_FALSE(f.window->sftpConnectAction()->isEnabled());
    ASSERT_TRUE(f.acceptHostKey());
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(f.browser()->isRemoteConnected()) << f.browser()->lastErrorMessage().value_or(QString()).toStdString();
    // Accepting the alert stored exactly one host key record.
    EXPECT_EQ(KnownHostsService().loadRecords().size(), 1);
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Verbunden"));
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("SFTP verbunden"));
    EXPECT_EQ(page->remotePane()->path(), remote.path());
    EXPECT_EQ(names(page->remotePane()->items()), QStringList({"eins", "notiz.txt"}));
    EXPECT_EQ(page->connectionButton()->text(), QStringLiteral("Trennen"));
    EXPECT_FALSE(f.window->sftpConnectAction()->isEnabled());
    EXPECT_EQ(f.list->selectedProfile()->connectionCount, 1);
    EXPECT_EQ(f.list->selectedProfile()->lastConnectedAt, f.profiles.now);
    // The second profile, never connected, still has a count of 0.
    EXPECT_EQ(f.list->profiles().at(1).connectionCount, 0);

    // A bookmark of the shown folder lands in profiles.json.
    f.page()->bookmarksMenu()->popup(QPoint());
    // The first entry of the opened bookmarks menu saves the current remote path.
    QAction *save = f.page()->bookmarksMenu()->actions().first();
    ASSERT_EQ(save->text(), QStringLiteral("Aktuellen Pfad speichern"));
    save->trigger();
    f.page()->bookmarksMenu()->hide();
    // Waits up to 5 s for the profile list's write to reach disk before reading stored() back.
    ASSERT_TRUE(f.list->flushAndWait(std::chrono::seconds(5)));
    EXPECT_EQ(f.profiles.stored().first().remoteBookmarks, QStringList({remote.path()}));

    // Another profile: the page disconnects the browser.
    f.list->setSelectedProfileID(second.id);
    EXPECT_EQ(page->profileNameLabel()->text(), QStringLiteral("Zweiter"));
    ASSERT_TRUE(waitUntil([&] { return !f.browser()->isRemoteConnected(); }));
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Getrennt"));
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("SFTP getrennt"));
    // After the disconnect the remote pane shows its empty state instead of the old listing.
    EXPECT_TRUE(page->remotePane()->isShowingEmptyState());
    EXPECT_TRUE(f.window->sftpConnectAction()->isEnabled());
    // Selecting the second profile does not count as connecting it.
    EXPECT_EQ(f.list->profiles().at(1).connectionCount, 0);

    // The page's "Verbinden" records the connection of the profile it shows; the key is known now.
    page->connectionButton()->click();
    // No acceptHostKey here: the key stored during the first connection is already known.
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(f.browser()->isRemoteConnected());
    EXPECT_FALSE(f.window->hostKeyAlert());
    EXPECT_EQ(f.list->profiles().at(1).connectionCount, 1);
    // Each profile now has one connection, counted to the profile the page showed when it
    // connected.
    EXPECT_EQ(f.list->profiles().at(0).connectionCount, 1);
}

// Each operation is done through the page's buttons and prompts and then checked on the server's
// disk, not only in the pane.
TEST(WindowSftpSshd, NewFolderRenameDeleteUploadAndDownloadChangeTheServersDisk)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir remote;
    QTemporaryDir keys;
    // Each file holds its own name as its contents, so after the rename, neu.txt holding "alt.txt"
    // shows that the same file was moved.
    for (const char *name : {"alt.txt", "a.txt", "b.txt", "c.txt"})
        ASSERT_TRUE(writeFile(remote.filePath(QString::fromLatin1(name)), name));
    // Large enough for several progress steps.
    const QByteArray upBytes = randomBytes(6 * 1024 * 1024 + 17);
    // 5 MiB + 3 bytes in Base64 is 4 × ceil(5242883 / 3) = 6990512 bytes; neither size is a round
    // number of MiB.
    const QByteArray downBytes = randomBytes(5 * 1024 * 1024 + 3).toBase64();
    // Placed in the home folder because the local pane starts there.
    ASSERT_TRUE(writeFile(QDir::home().filePath(QStringLiteral("hoch.bin")), upBytes));
    ASSERT_TRUE(writeFile(remote.filePath(QStringLiteral("runter.bin")), downBytes));
    const SSHProfile profile =
        keyProfile(sshd, QStringLiteral("Server"), SshTestPeers::openSSHFormatRSAKey(sshd, keys), remote.path());
    WindowFixture f({profile});
    f.list->setSelectedProfileID(profile.id);
    f.openSFTPTab();
    SFTPView *page = f.page();
    f.window->sftpConnectAction()->trigger();
    ASSERT_TRUE(f.acceptHostKey());
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(f.browser()->isRemoteConnected());
    // Reads the pane again on each call, so waitUntil sees the listing as it changes.
    const auto remoteNames = [&] { return names(page->remotePane()->items()); };

    // "Neuer Ordner": the name prompt, a name with blanks at its ends.
    page->newFolderButton()->click();
    ASSERT_TRUE(page->namePromptView());
    EXPECT_EQ(page->namePromptView()->titleLabel()->text(), QStringLiteral("Neuer Ordner"));
    // The typed name has blanks at both ends; the folder expected on disk is "Neuer Ordner",
    // without them.
    QTest::keyClicks(page->namePromptView()->nameField(), QStringLiteral("  Neuer Ordner "));
    QTest::keyClick(page->namePromptView()->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return remoteNames().contains(QStringLiteral("Neuer Ordner")); }, 60000))
        << f.browser()->lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(QFileInfo(remote.filePath(QStringLiteral("Neuer Ordner"))).isDir());
    // The prompt closes once the folder is made.
    EXPECT_FALSE(page->namePromptView());

    // "Umbenennen" of the clicked entry.
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(clickRow(page->remotePane(), QStringLiteral("alt.txt")));
    // Rename is enabled only once a row is selected.
    ASSERT_TRUE(page->renameButton()->isEnabled());
    page->renameButton()->click();
    ASSERT_TRUE(page->namePromptView());
    // The prompt opens filled with the selected entry's current name.
    EXPECT_EQ(page->namePromptView()->nameField()->text(), QStringLiteral("alt.txt"));
    page->namePromptView()->nameField()->setText(QStringLiteral("neu.txt"));
    page->namePromptView()->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return remoteNames().contains(QStringLiteral("neu.txt")); }, 60000));
    EXPECT_FALSE(QFileInfo::exists(remote.filePath(QStringLiteral("alt.txt"))));
    EXPECT_EQ(readFile(remote.filePath(QStringLiteral("neu.txt"))), QByteArray("alt.txt"));

    // "Löschen" of one entry, confirmed.
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(clickRow(page->remotePane(), QStringLiteral("neu.txt")));
    page->deleteButton()->click();
    ASSERT_TRUE(page->deleteAlert());
    // With one entry selected, the single-delete alert names it in its informative text.
    EXPECT_EQ(page->deleteAlert()->informativeText(), QStringLiteral("neu.txt"));
    buttonWithText(page->deleteAlert(), QStringLiteral("Löschen"))->click();
    EXPECT_FALSE(page->deleteAlert());
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(remote.filePath(QStringLiteral("neu.txt"))); }, 60000));

    // Two entries: "Alle löschen" removes both, and only them.
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(clickRow(page->remotePane(), QStringLiteral("a.txt")));
    // Ctrl-click adds b.txt to the selection, so two entries are selected and the bulk dialog
    // appears instead of the single alert.
    ASSERT_TRUE(clickRow(page->remotePane(), QStringLiteral("b.txt"), Qt::ControlModifier));
    page->deleteButton()->click();
    ASSERT_TRUE(page->bulkDeleteDialog());
    // The dialog lists the selected names, one per line.
    EXPECT_EQ(page->bulkDeleteDialog()->detailedText(), QStringLiteral("a.txt\nb.txt"));
    buttonWithText(page->bulkDeleteDialog(), QStringLiteral("Alle löschen"))->click();
    ASSERT_TRUE(waitUntil([&] { return !remoteNames().contains(QStringLiteral("b.txt")); }, 60000));
    EXPECT_FALSE(QFileInfo::exists(remote.filePath(QStringLiteral("a.txt"))));
    EXPECT_FALSE(QFileInfo::exists(remote.filePath(QStringLiteral("b.txt"))));
    // c.txt, never selected, is still on disk.
    EXPECT_TRUE(QFileInfo::exists(remote.filePath(QStringLiteral("c.txt"))));
    ASSERT_TRUE(f.waitUntilIdle());

    // Upload and download, with the progress bar in view while they run.
    QList<int> shownProgress;
    // The page is the connection's context object, so the lambda is disconnected once the page is
    // destroyed. Only values shown while a transfer runs and its row is visible are recorded.
    QObject::connect(f.browser(), &SFTPViewModel::transferProgressChanged, page, [&] {
        if (f.browser()->transferProgress() && page->progressRow()->isVisible())
            shownProgress << page->progressBar()->value();
    });
    ASSERT_TRUE(clickRow(page->localPane(), QStringLiteral("hoch.bin")));
    ASSERT_TRUE(page->uploadButton()->isEnabled());
    page->uploadButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return f.browser()->statusMessage() == QStringLiteral("Upload abgeschlossen"); }, 120000))
        << f.browser()->lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(readFile(remote.filePath(QStringLiteral("hoch.bin"))), upBytes);
    ASSERT_FALSE(shownProgress.isEmpty());
    // The last value seen is the bar's maximum, so the bar reached its end before it was hidden.
    EXPECT_EQ(shownProgress.last(), page->progressBar()->maximum());
    // The progress row is hidden again once the upload is done.
    EXPECT_FALSE(page->progressRow()->isVisible());
    // The uploaded file appears in the remote listing without a manual refresh.
    ASSERT_TRUE(waitUntil([&] { return remoteNames().contains(QStringLiteral("hoch.bin")); }));

    // Cleared so that the download's checks see only its own progress values.
    shownProgress.clear();
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(clickRow(page->remotePane(), QStringLiteral("runter.bin")));
    ASSERT_TRUE(page->downloadButton()->isEnabled());
    page->downloadButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return f.browser()->statusMessage() == QStringLiteral("Download abgeschlossen"); }, 120000))
        << f.browser()->lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(readFile(QDir::home().filePath(QStringLiteral("runter.bin"))), downBytes);
    ASSERT_FALSE(shownProgress.isEmpty());
    EXPECT_FALSE(page->progressRow()->isVisible());
    // The local pane lists the downloaded file.
    EXPECT_TRUE(names(page->localPane()->items()).contains(QStringLiteral("runter.bin")));
}

// A connection is lost only when an action finds it gone, here "Aktualisieren" after the server
// side was killed. A later refresh or a failed connect shows "Getrennt" instead of the lost state.
TEST(WindowSftpSshd, AServerThatDiesShowsVerbindungVerlorenOnAktualisieren)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir remote;
    QTemporaryDir keys;
    const SSHProfile profile =
        keyProfile(sshd, QStringLiteral("Server"), SshTestPeers::openSSHFormatRSAKey(sshd, keys), remote.path());
    WindowFixture f({profile});
    f.list->setSelectedProfileID(profile.id);
    f.openSFTPTab();
    SFTPView *page = f.page();
    f.window->sftpConnectAction()->trigger();
    ASSERT_TRUE(f.acceptHostKey());
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(f.browser()->isRemoteConnected());

    // Kills the server's end of the sessions on this port; a count of 0 would mean nothing was cut
    // and the rest would test nothing.
    ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);
    // Nothing reports the dead connection until the refresh tries to use it.
    page->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !f.browser()->isRemoteConnected(); }, 60000));
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Verbindung verloren"));
    EXPECT_TRUE(page->errorLabel()->isVisible());
    // After the loss the button offers "Verbinden" again, and the window's SFTP action is enabled.
    EXPECT_EQ(page->connectionButton()->text(), QStringLiteral("Verbinden"));
    EXPECT_TRUE(f.window->sftpConnectAction()->isEnabled());

    // The next "Aktualisieren" finds nothing connected: the error goes, and with it the lost state.
    page->refreshButton()->click();
    ASSERT_TRUE(f.waitUntilIdle());
    // The second refresh, with nothing connected, clears the error and the lost state.
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Getrennt"));

    // Connecting again works.
    page->connectionButton()->click();
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(f.browser()->isRemoteConnected());
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Verbunden"));

    // Lost once more, then a connect that fails (the key is gone): an error, but no lost connection.
    ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);
    page->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !f.browser()->isRemoteConnected(); }, 60000));
    ASSERT_EQ(page->indicatorText()->text(), QStringLiteral("Verbindung verloren"));
    // Deleting the private key makes the next connect fail during authentication.
    ASSERT_TRUE(QFile::remove(profile.privateKeyPath));
    page->connectionButton()->click();
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_FALSE(f.browser()->isRemoteConnected());
    EXPECT_TRUE(f.browser()->lastErrorMessage());
    EXPECT_TRUE(page->errorLabel()->isVisible());
    // A failed connect shows "Getrennt", not "Verbindung verloren", even though the previous state
    // was lost.
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Getrennt"));
}
