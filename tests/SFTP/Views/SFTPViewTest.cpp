// The SFTP page without a server: its rules as tables, and the page over a browser model whose connections end
// before an SFTP session exists.
#include "Korvane/SFTP/Views/SFTPView.h"

#include "App/AppTestSupport.h"
#include "FilePaneTestSupport.h"
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/DropOverlay.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"
#include "Korvane/SFTP/Views/NamePromptView.h"
#include "Korvane/SFTP/Views/RemotePathMimeData.h"
#include "Korvane/SFTP/Views/SFTPDropHandler.h"
#include "Korvane/SFTP/Views/SFTPPaneActions.h"
#include "SFTP/Model/SFTPModelTestSupport.h"
#include "support/LogCapture.h"
#include "support/MessageBoxButtons.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace SFTPPagePresentation;
using namespace SFTPModelTest;

namespace {

// Builds a listing entry from a name: the path is the folder plus "/" plus the name, so entry("a")
// is the file "/srv/a". Cut marks, selections and pending deletes compare these paths.
FileItem entry(const QString &name, FileItemKind kind = FileItemKind::file, const QString &folder = "/srv")
{
    FileItem item;
    item.name = name;
    item.path = folder + QLatin1Char('/') + name;
    item.kind = kind;
    return item;
}

// A profile with the given name and host and the user "anna". Each call makes a profile of its
// own, and the profile-switch test treats two calls as two different profiles; an empty host gives
// an invalid one.
SSHProfile profileFor(const QString &name, const QString &host)
{
    SSHProfile profile = SSHProfile::make(name, QDateTime::currentDateTime());
    profile.host = host;
    profile.username = QStringLiteral("anna");
    return profile;
}

// The same lookup by text as in the live tests, over the menu's top-level actions; nullptr when no
// text matches exactly.
QAction *menuEntry(const QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Leaves an empty file at `path`; the file closes when `file` leaves scope.
void touch(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// A drop as the window system delivers it: an enter over `where`, then the drop. Returns whether the enter and the
// drop were accepted, and the action the drop was answered with.
struct DropOutcome {
    bool entered = false;
    bool dropped = false;
    // Stays IgnoreAction when the enter was refused and no drop was sent.
    Qt::DropAction action = Qt::IgnoreAction;
};

DropOutcome dropOnto(QWidget *where, QMimeData *data, Qt::KeyboardModifiers modifiers = {})
{
    DropOutcome outcome;
    const QPoint point(30, 30);
    // Copy and move are both offered, so a pane that answers Copy to a Shift drop has chosen Copy,
    // not been limited to it.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(point, offered, data, Qt::LeftButton, modifiers);
    // Shift proposes Move, as the window system does for a move drag; the drop below proposes the
    // same.
    enter.setDropAction(modifiers & Qt::ShiftModifier ? Qt::MoveAction : Qt::CopyAction);
    QCoreApplication::sendEvent(where, &enter);
    outcome.entered = enter.isAccepted();
    if (!outcome.entered)
        return outcome;
    QDropEvent drop(QPointF(point), offered, data, Qt::LeftButton, modifiers);
    drop.setDropAction(modifiers & Qt::ShiftModifier ? Qt::MoveAction : Qt::CopyAction);
    QCoreApplication::sendEvent(where, &drop);
    outcome.dropped = drop.isAccepted();
    outcome.action = drop.dropAction();
    return outcome;
}

// The widget a drop lands on: the empty state when it stands in for the list, else the list's
// viewport.
QWidget *dropArea(FilePane *pane)
{
    return pane->isShowingEmptyState() ? static_cast<QWidget *>(pane->emptyState()) : pane->listView()->viewport();
}

// The page over a browser model that no server answers: "down…" hosts fail their host-key check.
class SFTPViewTest : public ::testing::Test {
protected:
    // With storeProfile false the store stays as it was, so the list need not hold the page's
    // profile.
    void open(const SSHProfile &profile, bool storeProfile = true)
    {
        if (storeProfile)
            m_profiles.seed({profile});
        m_list = m_profiles.makeList();
        m_page = std::make_unique<SFTPView>(m_model.get(), m_list.get(), profile);
        m_page->resize(1600, 600);
        m_page->show();
    }

    // Waits as long as waitUntil's default timeout allows; false if the browser is still busy
    // then.
    bool waitUntilIdle() const
    {
        return waitUntil([this] { return !m_model->isBusy(); });
    }

    AppTest::ProfileFixture m_profiles;
    // Declaration order matters: the coordinator is built from m_trust, and the model from the
    // service and the coordinator. Members are destroyed in reverse order, so the page goes before
    // the list and the model it points to.
    std::shared_ptr<SteeredTrust> m_trust = std::make_shared<SteeredTrust>();
    HostKeyConfirmationCoordinator m_coordinator{m_trust};
    // A service with default dependencies; every connect here fails before an SFTP session exists.
    std::shared_ptr<SFTPService> m_service = std::make_shared<SFTPService>(SFTPService::Dependencies{});
    std::unique_ptr<SFTPViewModel> m_model =
        std::make_unique<SFTPViewModel>(m_service, &m_coordinator, SFTPViewModel::Upkeep{});
    std::unique_ptr<ProfileListViewModel> m_list;
    std::unique_ptr<SFTPView> m_page;
};

} // namespace

TEST(SFTPPagePresentation, VerbindungVerlorenOnlyForAConnectionThatWasLostWhileItsErrorIsShown)
{
    // Each case: whether connected, whether the connection was lost, whether an error is shown,
    // and the state expected.
    struct Case {
        const char *what;
        bool connected, lost, error;
        IndicatorState expected;
    };
    const Case cases[] = {
        {"connected", true, false, false, IndicatorState::connected},
        {"connected with an error (a failed rename)", true, false, true, IndicatorState::connected},
        {"never connected", false, false, false, IndicatorState::disconnected},
        {"a failed connect or local listing", false, false, true, IndicatorState::disconnected},
        {"a lost connection", false, true, true, IndicatorState::lost},
        {"a lost connection whose error was cleared (Aktualisieren)", false, true, false, IndicatorState::disconnected},
    };
    // Reading "lost" needs all three: not connected, lost, and its error still shown; clearing the
    // error with Aktualisieren makes a lost connection read disconnected. A connected browser
    // reads connected even while an error from a failed rename is shown.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(indicatorState(c.connected, c.lost, c.error), c.expected);
    }

    // A default palette, so the disconnected colour is compared against the palette it derives
    // from.
    const QPalette palette;
    // The connected and lost looks use fixed colours; the disconnected one is whatever
    // indicatorColor derives from the palette, which the checks after the loop pin down.
    const struct {
        IndicatorState state;
        QString title, symbol;
        QColor colour;
    } looks[] = {
        {IndicatorState::connected, "Verbunden", "checkmark.circle.fill", QColor(0x28, 0xCD, 0x41)},
        {IndicatorState::lost, "Verbindung verloren", "exclamationmark.circle.fill", QColor(0xFF, 0x95, 0x00)},
        {IndicatorState::disconnected, "Getrennt", "circle", indicatorColor(IndicatorState::disconnected, palette)},
    };
    for (const auto &look : looks) {
        EXPECT_EQ(indicatorLabel(look.state).title, look.title);
        EXPECT_EQ(indicatorLabel(look.state).systemImage, look.symbol);
        EXPECT_EQ(indicatorColor(look.state, palette), look.colour);
    }
    // Secondary: the text colour at half strength.
    EXPECT_EQ(indicatorColor(IndicatorState::disconnected, palette).rgb(), palette.color(QPalette::WindowText).rgb());
    EXPECT_LT(indicatorColor(IndicatorState::disconnected, palette).alphaF(), 1.0);
}

TEST(SFTPPagePresentation, ToolbarEnablingFollowsTheBrowsersState)
{
    struct Case {
        const char *what;
        ToolbarFacts facts;
        ToolbarEnabling expected;
    };
    // facts: connected, busy, profile valid, canUpload, canDownload, canActOnRemoteSelection
    // expected: connection, refresh, bookmarks, upload, download, newFolder, rename, remove
    const Case cases[] = {
        {"not connected, valid profile",
         {false, false, true, false, false, false},
         {true, true, false, false, false, false, false, false}},
        {"not connected, invalid profile: no Verbinden",
         {false, false, false, false, false, false},
         {false, true, false, false, false, false, false, false}},
        {"connected, invalid profile: Trennen stays",
         {true, false, false, false, false, false},
         {true, true, true, false, false, true, false, false}},
        {"connected, nothing selected",
         {true, false, true, false, false, false},
         {true, true, true, false, false, true, false, false}},
        {"connected, a local file and a remote file selected",
         {true, false, true, true, true, true},
         {true, true, true, true, true, true, true, true}},
        {"connected, a remote folder selected",
         {true, false, true, false, false, true},
         {true, true, true, false, false, true, true, true}},
        {"busy while connected: only the Bookmarks menu",
         {true, true, true, false, false, false},
         {false, false, true, false, false, false, false, false}},
        {"busy while connecting",
         {false, true, true, false, false, false},
         {false, false, false, false, false, false, false, false}},
    };
    // The table's rules: busy turns off everything but Bookmarks, which stays on only while
    // connected. Verbinden needs a valid profile, Trennen does not. Aktualisieren is on whenever
    // idle, Neuer Ordner whenever connected and idle. Rename and delete follow the remote
    // selection; upload and download follow their own facts.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToolbarEnabling::from(c.facts), c.expected);
    }
    // The connection button's title and symbol depend only on whether the browser is connected.
    EXPECT_EQ(connectionButtonLabel(false).title, QStringLiteral("Verbinden"));
    EXPECT_EQ(connectionButtonLabel(false).systemImage, QStringLiteral("bolt.horizontal.circle"));
    EXPECT_EQ(connectionButtonLabel(true).title, QStringLiteral("Trennen"));
    EXPECT_EQ(connectionButtonLabel(true).systemImage, QStringLiteral("xmark.circle"));
}

TEST(SFTPPagePresentation, BookmarksComeFromTheStoredProfileAndWorkWithoutOne)
{
    SSHProfile stored = profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org"));
    stored.remoteBookmarks = {QStringLiteral("/var/www"), QStringLiteral("/etc")};
    // The same profile, same id, without bookmarks.
    SSHProfile bare = stored;
    bare.remoteBookmarks.clear();

    struct Case {
        const char *what;
        bool connected;
        // The profile as the list currently holds it, or none when the list no longer has one with
        // the page's id.
        std::optional<SSHProfile> live;
        QString path;
        bool canSave;
        QStringList saved;
    };
    const QList<Case> cases = {
        {"not connected", false, stored, "/srv", false, stored.remoteBookmarks},
        {"a new path", true, stored, "/srv", true, stored.remoteBookmarks},
        {"the path is saved already", true, stored, "/etc", false, stored.remoteBookmarks},
        {"only an exact match counts", true, stored, "/etc/", true, stored.remoteBookmarks},
        {"no bookmarks: only the save entry", true, bare, "/srv", true, {}},
        {"the list no longer holds the profile", true, std::nullopt, "/etc", true, {}},
    };
    // Saving needs a connection and a path not yet saved character for character, so "/etc/"
    // counts as new next to "/etc". Without a live profile saving is still offered and no paths
    // are listed. Saved paths show even while not connected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(canSaveCurrentPath(c.connected, c.live, c.path), c.canSave);
        EXPECT_EQ(savedPaths(c.live), c.saved);
    }

    SSHProfile other = profileFor(QStringLiteral("Anderer"), QStringLiteral("other.example.org"));
    SSHProfile duplicateID = stored;
    duplicateID.name = QStringLiteral("Zweite Kopie");
    // The first match by id in list order wins, so the copy under another name is passed over; no
    // match gives none.
    EXPECT_EQ(liveProfile({other, stored, duplicateID}, stored.id)->name, QStringLiteral("Server"));
    EXPECT_FALSE(liveProfile({other}, stored.id));
}

TEST(SFTPPagePresentation, ClipboardSummaryAndCutMarks)
{
    using Operation = ClipboardEntry::Operation;
    const QList<FileItem> three = {entry("a"), entry("b"), entry("c")};
    struct Case {
        ClipboardEntry entry;
        QString summary;
        QSet<QString> localCut, remoteCut;
    };
    const QList<Case> cases = {
        {{{entry("bericht.pdf")}, FilePaneSource::local, Operation::cut},
         "\"bericht.pdf\" ausgeschnitten (lokal)",
         {"/srv/bericht.pdf"},
         {}},
        {{{entry("bericht.pdf")}, FilePaneSource::remote, Operation::copy}, "\"bericht.pdf\" kopiert (remote)", {}, {}},
        {{three, FilePaneSource::remote, Operation::cut},
         "3 Einträge ausgeschnitten (remote)",
         {},
         {"/srv/a", "/srv/b", "/srv/c"}},
        {{three, FilePaneSource::local, Operation::copy}, "3 Einträge kopiert (lokal)", {}, {}},
        {{{}, FilePaneSource::local, Operation::copy}, "0 Einträge kopiert (lokal)", {}, {}},
    };
    // One item is named in quotes; any other count, zero included, reads as "N Einträge". The
    // source follows in brackets. Cut marks are the items' paths, only for a cut and only on the
    // pane of its source; a copy marks nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        EXPECT_EQ(clipboardSummary(c.entry), c.summary);
        EXPECT_EQ(cutItemIDs(c.entry, FilePaneSource::local), c.localCut);
        EXPECT_EQ(cutItemIDs(c.entry, FilePaneSource::remote), c.remoteCut);
    }
    // No clipboard entry marks nothing on either pane.
    EXPECT_TRUE(cutItemIDs(std::nullopt, FilePaneSource::local).isEmpty());
}

TEST(SFTPPagePresentation, DeleteConfirmationTexts)
{
    EXPECT_EQ(deleteAlertTitle(FilePaneSource::local), QStringLiteral("Lokalen Eintrag löschen?"));
    EXPECT_EQ(deleteAlertTitle(FilePaneSource::remote), QStringLiteral("Remote-Eintrag löschen?"));
    EXPECT_EQ(bulkDeleteTitle(FilePaneSource::local), QStringLiteral("Lokal löschen?"));
    EXPECT_EQ(bulkDeleteTitle(FilePaneSource::remote), QStringLiteral("Remote löschen?"));
    EXPECT_EQ(bulkDeleteMessage(3),
              QStringLiteral("3 Einträge werden gelöscht. Bei Verzeichnissen wird rekursiv gelöscht."));
    // Every name on a line of its own, even one that holds a line break.
    EXPECT_EQ(bulkDeleteDetails({entry("a"), entry("zwei\nZeilen"), entry("%d.txt")}).split(QLatin1Char('\n')).size(),
              3);
    // A "%d" in a name stays as written, and the last name comes after a line break like the
    // others.
    EXPECT_TRUE(bulkDeleteDetails({entry("a"), entry("%d.txt")}).endsWith(QStringLiteral("\n%d.txt")));
}

TEST(SFTPPagePresentation, AConnectionOfAnotherProfileIsEndedOnceTheBrowserIsIdle)
{
    const QUuid shown = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    // Arguments: busy, the connected profile's id, the shown profile's id. Only an idle browser
    // connected under another id must disconnect; while busy the answer waits, and the same id or
    // no connection needs nothing.
    EXPECT_TRUE(mustDisconnectForShownProfile(false, other, shown));
    EXPECT_FALSE(mustDisconnectForShownProfile(true, other, shown));
    EXPECT_FALSE(mustDisconnectForShownProfile(false, shown, shown));
    EXPECT_FALSE(mustDisconnectForShownProfile(false, std::nullopt, shown));
}

TEST_F(SFTPViewTest, ThePageShowsItsToolbarAndPanesAndListsTheLocalFolderWithoutConnecting)
{
    // Made before the page opens, so the first local listing holds it.
    QFile note(QDir::home().filePath(QStringLiteral("notiz.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    open(profileFor(QStringLiteral("Web & Co"), QStringLiteral("host.example.org")));

    EXPECT_EQ(m_page->profileNameLabel()->text(), QStringLiteral("Web & Co"));
    // Plain text, so a profile name with "&" or markup shows as typed.
    EXPECT_EQ(m_page->profileNameLabel()->textFormat(), Qt::PlainText);
    QStringList buttons;
    for (QToolButton *button :
         {m_page->connectionButton(), m_page->refreshButton(), m_page->bookmarksButton(), m_page->uploadButton(),
          m_page->downloadButton(), m_page->newFolderButton(), m_page->renameButton(), m_page->deleteButton()})
        buttons << button->text();
    EXPECT_EQ(buttons, QStringList({"Verbinden", "Aktualisieren", "Bookmarks", "Upload", "Download", "Neuer Ordner",
                                    "Umbenennen", "Löschen"}));
    // Unconnected with a valid profile, only Verbinden and Aktualisieren are on, as the tool bar
    // table says.
    EXPECT_TRUE(m_page->connectionButton()->isEnabled());
    EXPECT_TRUE(m_page->refreshButton()->isEnabled());
    // At 1600 pixels wide the buttons show their titles beside their symbols.
    EXPECT_EQ(m_page->refreshButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    for (QToolButton *button : {m_page->bookmarksButton(), m_page->uploadButton(), m_page->downloadButton(),
                                m_page->newFolderButton(), m_page->renameButton(), m_page->deleteButton()})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_EQ(m_page->indicatorText()->text(), QStringLiteral("Getrennt"));
    // Nothing to show yet: no status, error, clipboard or progress.
    EXPECT_FALSE(m_page->statusLabel()->isVisible());
    EXPECT_FALSE(m_page->errorLabel()->isVisible());
    EXPECT_FALSE(m_page->clipboardBanner()->isVisible());
    EXPECT_FALSE(m_page->progressRow()->isVisible());

    EXPECT_EQ(m_page->localPane()->title(), QStringLiteral("Lokal"));
    EXPECT_EQ(m_page->remotePane()->title(), QStringLiteral("Remote"));
    EXPECT_FALSE(m_page->localPane()->isRemote());
    EXPECT_TRUE(m_page->remotePane()->isRemote());
    // The local pane is on the left and starts in the home folder; the remote one starts at "/"
    // with its empty state.
    EXPECT_LT(m_page->localPane()->x(), m_page->remotePane()->x());
    EXPECT_EQ(m_page->localPane()->path(), QDir::homePath());
    EXPECT_EQ(m_page->remotePane()->path(), QStringLiteral("/"));
    EXPECT_TRUE(m_page->remotePane()->isShowingEmptyState());
    EXPECT_EQ(m_page->remotePane()->emptyState()->title(), QStringLiteral("Keine SFTP-Verbindung"));
    // No host-key check ran: opening the page does not connect.
    EXPECT_EQ(m_trust->verifications, 0);

    // A narrow page shows the buttons' symbols only, with their titles as tooltips: the tool bar row never needs
    // more room than the two panes.
    EXPECT_LE(m_page->minimumSizeHint().width(), 2 * FilePane::minimumPaneWidth + 40);
    // At exactly the minimum width the buttons switch to symbols only, and the switch is awaited;
    // widening again brings the titles back.
    m_page->resize(2 * FilePane::minimumPaneWidth + 40, 600);
    ASSERT_TRUE(waitUntil([&] { return m_page->refreshButton()->toolButtonStyle() == Qt::ToolButtonIconOnly; }));
    EXPECT_TRUE(m_page->deleteButton()->toolTip().contains(QStringLiteral("Löschen")));
    EXPECT_LE(m_page->deleteButton()->geometry().right(), m_page->width());
    m_page->resize(1600, 600);
    ASSERT_TRUE(waitUntil([&] { return m_page->refreshButton()->toolButtonStyle() == Qt::ToolButtonTextBesideIcon; }));

    // Appearing lists the local folder again: a file made since shows.
    QFile later(QDir::home().filePath(QStringLiteral("neu.txt")));
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
    later.close();
    m_page->hide();
    // Hiding and showing the page again lists the local folder anew.
    m_page->show();
    QStringList names;
    // The listing runs on its own thread.
    ASSERT_TRUE(waitUntil([&] {
        names.clear();
        for (const FileItem &item : m_page->localPane()->items())
            names << item.name;
        return names.contains(QStringLiteral("neu.txt"));
    }));
    EXPECT_TRUE(names.contains(QStringLiteral("notiz.txt")));
    // Listing again still made no connection attempt.
    EXPECT_EQ(m_trust->verifications, 0);

    // An empty folder shows its own title.
    QDir::home().mkpath(QStringLiteral("leer"));
    // Opening a folder changes the pane's path at once; the empty state follows when its listing
    // arrives.
    m_page->openLocalItem(entry("leer", FileItemKind::directory, QDir::homePath()));
    EXPECT_EQ(m_page->localPane()->path(), QDir::home().filePath(QStringLiteral("leer")));
    EXPECT_TRUE(waitUntil([&] { return m_page->localPane()->isShowingEmptyState(); }));
    EXPECT_EQ(m_page->localPane()->emptyState()->title(), QStringLiteral("Ordner ist leer"));
    // A file is not opened.
    m_page->openLocalItem(entry("notiz.txt", FileItemKind::file, QDir::homePath()));
    EXPECT_EQ(m_page->localPane()->path(), QDir::home().filePath(QStringLiteral("leer")));
}

TEST_F(SFTPViewTest, AnInvalidProfileCannotConnect)
{
    // An empty host makes the profile invalid, so Verbinden is off.
    SSHProfile invalid = profileFor(QStringLiteral("Ohne Host"), QString());
    open(invalid);
    EXPECT_FALSE(m_page->connectionButton()->isEnabled());
    // A copy keeps the id, so setProfile treats it as the same profile edited, and the button
    // follows its new validity.
    SSHProfile valid = invalid;
    valid.host = QStringLiteral("host.example.org");
    m_page->setProfile(valid);
    EXPECT_TRUE(m_page->connectionButton()->isEnabled());
}

TEST_F(SFTPViewTest, AnErrorWithoutALostConnectionReadsGetrennt)
{
    open(profileFor(QStringLiteral("Unerreichbar"), QStringLiteral("down.example.org")));

    // A connect that fails before any connection existed.
    m_page->connectionButton()->click();
    ASSERT_TRUE(waitUntilIdle());
    // The failed connect leaves its message in the model; the page shows that same text in the
    // error colour.
    ASSERT_TRUE(m_model->lastErrorMessage());
    EXPECT_TRUE(m_page->errorLabel()->isVisible());
    EXPECT_EQ(m_page->errorLabel()->text(), *m_model->lastErrorMessage());
    EXPECT_EQ(m_page->errorLabel()->palette().color(QPalette::WindowText), errorColor());
    // No connection ever existed, so the indicator reads disconnected despite the error, the
    // table's case of a failed connect.
    EXPECT_EQ(m_page->indicatorState(), IndicatorState::disconnected);
    EXPECT_EQ(m_page->indicatorText()->text(), QStringLiteral("Getrennt"));

    // "Aktualisieren" clears it.
    m_page->refreshButton()->click();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(m_model->lastErrorMessage());
    EXPECT_FALSE(m_page->errorLabel()->isVisible());

    // A local folder that cannot be listed.
    m_model->setLocalURL(QUrl::fromLocalFile(QDir::home().filePath(QStringLiteral("fehlt"))));
    // A folder under home that was never made: listing it fails and sets the model's error.
    m_page->localPane()->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return m_model->lastErrorMessage().has_value(); }));
    EXPECT_TRUE(m_page->errorLabel()->isVisible());
    // A local error does not read as a lost connection either.
    EXPECT_EQ(m_page->indicatorText()->text(), QStringLiteral("Getrennt"));
}

TEST_F(SFTPViewTest, TheBannerShowsTheClipboardAndVerwerfenEmptiesIt)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    QFile file(QDir::home().filePath(QStringLiteral("bericht.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Lists home again so the entry on the clipboard is a row of the local pane.
    runTask(m_model->refreshLocal());
    const FileItem report = entry("bericht.pdf", FileItemKind::file, QDir::homePath());

    // A cut: the banner shows the summary in plain text with the scissors symbol, and only the
    // local pane marks the item as cut.
    m_model->setClipboardEntry(ClipboardEntry{{report}, FilePaneSource::local, ClipboardEntry::Operation::cut});
    EXPECT_TRUE(m_page->clipboardBanner()->isVisible());
    EXPECT_EQ(m_page->clipboardSummaryLabel()->text(), QStringLiteral("\"bericht.pdf\" ausgeschnitten (lokal)"));
    EXPECT_EQ(m_page->clipboardSummaryLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(m_page->clipboardIcon()->property("symbol").toString(), QStringLiteral("scissors"));
    EXPECT_EQ(m_page->discardButton()->text(), QStringLiteral("Verwerfen"));
    EXPECT_EQ(m_page->localPane()->model()->cutItemIDs(), QSet<QString>{report.path});
    EXPECT_TRUE(m_page->remotePane()->model()->cutItemIDs().isEmpty());

    // A copy of three: the count summary, the copy symbol, and the marks of the earlier cut are
    // gone.
    m_model->setClipboardEntry(
        ClipboardEntry{{report, entry("b"), entry("c")}, FilePaneSource::local, ClipboardEntry::Operation::copy});
    EXPECT_EQ(m_page->clipboardSummaryLabel()->text(), QStringLiteral("3 Einträge kopiert (lokal)"));
    EXPECT_EQ(m_page->clipboardIcon()->property("symbol").toString(), QStringLiteral("doc.on.doc"));
    EXPECT_TRUE(m_page->localPane()->model()->cutItemIDs().isEmpty());

    m_model->setClipboardEntry(ClipboardEntry{{report}, FilePaneSource::local, ClipboardEntry::Operation::cut});
    // Verwerfen empties the model's clipboard, which hides the banner and clears the marks.
    m_page->discardButton()->click();
    EXPECT_FALSE(m_model->clipboardEntry());
    EXPECT_FALSE(m_page->clipboardBanner()->isVisible());
    EXPECT_TRUE(m_page->localPane()->model()->cutItemIDs().isEmpty());
}

TEST_F(SFTPViewTest, AnotherProfileDisconnectsAndAnEditedOneDoesNot)
{
    const SSHProfile first = profileFor(QStringLiteral("Erster"), QStringLiteral("host.example.org"));
    open(first);
    // Same id, new name: an edit, so the label follows and no disconnect happens, which leaves no
    // status message.
    SSHProfile edited = first;
    edited.name = QStringLiteral("Erster, umbenannt");
    m_page->setProfile(edited);
    EXPECT_EQ(m_page->profileNameLabel()->text(), QStringLiteral("Erster, umbenannt"));
    EXPECT_FALSE(m_model->statusMessage());

    // A profile made anew is another profile: switching to it disconnects though nothing was
    // connected, and the status label says so.
    m_page->setProfile(profileFor(QStringLiteral("Zweiter"), QStringLiteral("other.example.org")));
    EXPECT_EQ(m_model->statusMessage(), QStringLiteral("SFTP getrennt"));
    EXPECT_EQ(m_page->statusLabel()->text(), QStringLiteral("SFTP getrennt"));
    EXPECT_TRUE(m_page->statusLabel()->isVisible());
}

TEST(NamePromptView, TheFieldStartsWithTheInitialValueAndOKHandsOnTheTrimmedName)
{
    const struct {
        NamePrompt prompt;
        QString title, initial;
    } openers[] = {
        {NamePrompt::newFolder("Neuer Ordner"), "Neuer Ordner", ""},
        {NamePrompt::newFolder("Neuer Remote-Ordner"), "Neuer Remote-Ordner", ""},
        {NamePrompt::newLocalFolder("Neuer lokaler Ordner"), "Neuer lokaler Ordner", ""},
        {NamePrompt::rename(entry("alt.txt"), "Umbenennen"), "Umbenennen", "alt.txt"},
        {NamePrompt::renameLocal(entry("<b>fett</b>"), "Umbenennen"), "Umbenennen", "<b>fett</b>"},
    };
    // Each opener: the title in plain text, so "<b>fett</b>" shows literally; the field prefilled
    // with the renamed item's name, or empty for a new folder, and 320 pixels wide; OK enabled
    // only when that start value is not empty.
    for (const auto &opener : openers) {
        NamePromptView view(opener.prompt, {});
        EXPECT_EQ(view.titleLabel()->text(), opener.title);
        EXPECT_EQ(view.titleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(view.nameField()->text(), opener.initial);
        EXPECT_EQ(view.nameField()->placeholderText(), QStringLiteral("Name"));
        EXPECT_EQ(view.nameField()->width(), 320);
        EXPECT_EQ(view.cancelButton()->text(), QStringLiteral("Abbrechen"));
        EXPECT_EQ(view.okButton()->text(), QStringLiteral("OK"));
        EXPECT_EQ(view.okButton()->isEnabled(), !opener.initial.isEmpty());
        EXPECT_EQ(view.windowModality(), Qt::WindowModal);
    }
    // Each prompt gets its own id, even with the same title.
    EXPECT_NE(NamePrompt::newFolder("Neuer Ordner").id, NamePrompt::newFolder("Neuer Ordner").id);

    // Leading and trailing white space, line breaks and tabs included, is trimmed, while inside
    // the name it stays; nothing but white space submits nothing.
    const struct {
        QString typed;
        std::optional<QString> submitted;
    } names[] = {
        {"  Neuer Ordner \n", "Neuer Ordner"},
        {"\tmit  Leerzeichen\tinnen ", "mit  Leerzeichen\tinnen"},
        {" \n\t ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &name : names) {
        SCOPED_TRACE(name.typed.toStdString());
        std::optional<QString> submitted;
        // A shown parent gives the window-modal prompt a window to belong to.
        QWidget parent;
        parent.show();
        auto *view = new NamePromptView(
            NamePrompt::newFolder("Neuer Ordner"), [&](const QString &value) { submitted = value; }, &parent);
        // Watches the prompt, which the test never deletes; the wait at the end expects it gone
        // after OK or Abbrechen.
        QPointer<NamePromptView> alive(view);
        view->open();
        view->nameField()->setText(name.typed);
        EXPECT_EQ(view->okButton()->isEnabled(), name.submitted.has_value());
        // Return presses OK only when it is enabled.
        QTest::keyClick(view->nameField(), Qt::Key_Return);
        EXPECT_EQ(submitted, name.submitted);
        // OK closes the dialog; Return on a disabled OK leaves it open.
        EXPECT_EQ(!view->isVisible(), name.submitted.has_value());
        if (view->isVisible())
            view->cancelButton()->click();
        EXPECT_TRUE(waitUntil([&] { return !alive; }));
    }

    // Abbrechen hands on nothing and hides the prompt, whatever was typed.
    std::optional<QString> submitted;
    NamePromptView cancelled(NamePrompt::rename(entry("alt.txt"), "Umbenennen"),
                             [&](const QString &value) { submitted = value; });
    cancelled.show();
    cancelled.nameField()->setText(QStringLiteral("neu.txt"));
    cancelled.cancelButton()->click();
    EXPECT_FALSE(submitted);
    EXPECT_FALSE(cancelled.isVisible());
}

TEST_F(SFTPViewTest, EachNamePromptHasItsOwnTitleAndClosingItClearsIt)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    // The page holds one prompt at a time, as a description and a view.
    m_page->promptNewFolder();
    ASSERT_TRUE(m_page->namePromptView());
    EXPECT_EQ(m_page->namePrompt()->mode, NamePrompt::Mode::newFolder);
    EXPECT_EQ(m_page->namePromptView()->titleLabel()->text(), QStringLiteral("Neuer Ordner"));
    QPointer<NamePromptView> first = m_page->namePromptView();
    first->nameField()->setText(QStringLiteral("bleibt"));
    // Cancelling clears both, even with a name typed.
    first->cancelButton()->click();
    EXPECT_FALSE(m_page->namePrompt());
    EXPECT_FALSE(m_page->namePromptView());

    const FileItem item = entry("alt.txt");
    m_page->openNamePrompt(NamePrompt::renameLocal(item, "Umbenennen"));
    ASSERT_TRUE(m_page->namePromptView());
    EXPECT_EQ(m_page->namePromptView()->nameField()->text(), QStringLiteral("alt.txt"));
    EXPECT_EQ(m_page->namePrompt()->item, item);
    // Without a selected remote entry the tool bar's "Umbenennen" opens nothing new.
    const QUuid shown = m_page->namePrompt()->id;
    // Unconnected there is no remote selection, so this opens nothing and the rename prompt keeps
    // its id.
    m_page->promptRenameSelection();
    EXPECT_EQ(m_page->namePrompt()->id, shown);
    // A new prompt replaces the open one, with a new id and an empty field.
    m_page->promptNewFolder();
    EXPECT_NE(m_page->namePrompt()->id, shown);
    EXPECT_EQ(m_page->namePromptView()->nameField()->text(), QString());
    // The cancelled first view is deleted in time.
    EXPECT_TRUE(waitUntil([&] { return !first; }));
}

TEST_F(SFTPViewTest, DeleteConfirmationsAnswerReturnAndEscapeWithAbbrechen)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    QFile file(QDir::home().filePath(QStringLiteral("%d.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const FileItem item = entry("%d.txt", FileItemKind::file, QDir::homePath());

    // Return and Escape both end in Abbrechen: Return because Abbrechen is the default button.
    // Either way the pending delete and the alert are cleared at once, and the file stays.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        // A name with "%d" shows as written.
        m_page->setPendingDelete(PendingDelete{QUuid::createUuid(), item, FilePaneSource::local});
        QMessageBox *alert = m_page->deleteAlert();
        ASSERT_TRUE(alert);
        ASSERT_TRUE(waitUntil([&] { return alert->isVisible(); }));
        EXPECT_EQ(alert->text(), QStringLiteral("Lokalen Eintrag löschen?"));
        EXPECT_EQ(alert->informativeText(), QStringLiteral("%d.txt"));
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        ASSERT_TRUE(buttonWithText(alert, QStringLiteral("Löschen")));
        EXPECT_EQ(alert->defaultButton(), buttonWithText(alert, QStringLiteral("Abbrechen")));
        // Löschen carries the destructive role and is not the default.
        EXPECT_EQ(alert->buttonRole(buttonWithText(alert, QStringLiteral("Löschen"))), QMessageBox::DestructiveRole);
        QTest::keyClick(alert, key);
        EXPECT_FALSE(m_page->pendingDelete());
        EXPECT_FALSE(m_page->deleteAlert());
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_TRUE(file.exists());
    }

    // A name from the server shows on one line, as the rows and the bulk list show it.
    FileItem twoLines = entry("x");
    twoLines.name = QStringLiteral("erste\nzweite\tZeile");
    m_page->setPendingDelete(PendingDelete{QUuid::createUuid(), twoLines, FilePaneSource::remote});
    ASSERT_TRUE(m_page->deleteAlert());
    EXPECT_EQ(m_page->deleteAlert()->text(), QStringLiteral("Remote-Eintrag löschen?"));
    // U+240A and U+2409 are the Unicode symbols for line feed and tab, so the name's control
    // characters show without breaking the line.
    EXPECT_EQ(m_page->deleteAlert()->informativeText(), QStringLiteral("erste\u240Azweite\u2409Zeile"));
    buttonWithText(m_page->deleteAlert(), QStringLiteral("Abbrechen"))->click();
    EXPECT_FALSE(m_page->pendingDelete());

    const QList<FileItem> items = {entry("a"), entry("versteckt"), entry("c")};
    // The bulk dialog lists each item on its own line in the details, offers "Alle löschen" with
    // Abbrechen as default, and either key cancels it as with the single alert.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        m_page->setPendingBulkDelete(PendingBulkDelete{QUuid::createUuid(), items, FilePaneSource::remote});
        QMessageBox *dialog = m_page->bulkDeleteDialog();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        EXPECT_EQ(dialog->text(), QStringLiteral("Remote löschen?"));
        EXPECT_EQ(dialog->informativeText(),
                  QStringLiteral("3 Einträge werden gelöscht. Bei Verzeichnissen wird rekursiv gelöscht."));
        EXPECT_EQ(dialog->detailedText(), QStringLiteral("a\nversteckt\nc"));
        ASSERT_TRUE(buttonWithText(dialog, QStringLiteral("Alle löschen")));
        EXPECT_EQ(dialog->defaultButton(), buttonWithText(dialog, QStringLiteral("Abbrechen")));
        QTest::keyClick(dialog, key);
        EXPECT_FALSE(m_page->pendingBulkDelete());
        EXPECT_FALSE(m_page->bulkDeleteDialog());
    }
    // The title follows the source.
    m_page->setPendingBulkDelete(PendingBulkDelete{QUuid::createUuid(), items, FilePaneSource::local});
    EXPECT_EQ(m_page->bulkDeleteDialog()->text(), QStringLiteral("Lokal löschen?"));
    // Set to none from outside: the dialog closes and deletes nothing.
    m_page->setPendingBulkDelete(std::nullopt);
    EXPECT_FALSE(m_page->bulkDeleteDialog());
}

TEST_F(SFTPViewTest, ConfirmedLocalDeletesRemoveTheEntriesAndTheAlertClosesAtOnce)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    QDir home = QDir::home();
    ASSERT_TRUE(home.mkpath(QStringLiteral("ordner/innen")));
    for (const char *name : {"einzeln.txt", "a.txt", "ordner/innen/b.txt", "bleibt.txt"}) {
        QFile file(home.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    runTask(m_model->refreshLocal());

    // Confirming closes the alert before the delete is done; the file is gone once the browser is
    // idle.
    m_page->setPendingDelete(PendingDelete{QUuid::createUuid(), entry("einzeln.txt", FileItemKind::file, home.path()),
                                           FilePaneSource::local});
    QPushButton *remove = buttonWithText(m_page->deleteAlert(), QStringLiteral("Löschen"));
    ASSERT_TRUE(remove);
    remove->click();
    EXPECT_FALSE(m_page->deleteAlert());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(home.exists(QStringLiteral("einzeln.txt")));
    EXPECT_EQ(m_model->statusMessage(), QStringLiteral("Gelöscht"));

    // A file and a folder holding a subfolder with a file: the folder goes with everything in it.
    m_page->setPendingBulkDelete(PendingBulkDelete{
        QUuid::createUuid(),
        {entry("a.txt", FileItemKind::file, home.path()), entry("ordner", FileItemKind::directory, home.path())},
        FilePaneSource::local});
    buttonWithText(m_page->bulkDeleteDialog(), QStringLiteral("Alle löschen"))->click();
    EXPECT_FALSE(m_page->bulkDeleteDialog());
    ASSERT_TRUE(waitUntil([&] { return !home.exists(QStringLiteral("ordner")); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(home.exists(QStringLiteral("a.txt")));
    EXPECT_TRUE(home.exists(QStringLiteral("bleibt.txt")));
    // The count is of the two entries confirmed, not of the files inside the folder.
    EXPECT_EQ(m_model->statusMessage(), QStringLiteral("Gelöscht (2 Einträge)"));
    // "bleibt.txt" is still listed, so the pane does not fall back to its empty state.
    EXPECT_FALSE(m_page->localPane()->items().isEmpty());
}

TEST_F(SFTPViewTest, RowAndBackgroundMenusActOnTheRowOrTheSelection)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    const QDir home = QDir::home();
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        touch(home.filePath(QString::fromLatin1(name)));
    runTask(m_model->refreshLocal());
    const FileItem a = entry("a.txt", FileItemKind::file, home.path());
    const FileItem b = entry("b.txt", FileItemKind::file, home.path());
    const FileItem c = entry("c.txt", FileItemKind::file, home.path());
    // a and b are selected; c is outside the selection.
    m_model->setSelectedLocalItemIDs({a.path, b.path});
    SFTPPaneActions *actions = m_page->localActions();

    QMenu copyMenu;
    // A row outside the selection: Kopieren takes just that row, and the selection stays as it
    // was.
    actions->fillRowMenu(&copyMenu, c);
    EXPECT_EQ(menuEntry(copyMenu, QStringLiteral("Kopieren"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    menuEntry(copyMenu, QStringLiteral("Kopieren"))->trigger();
    ASSERT_TRUE(m_model->clipboardEntry());
    EXPECT_EQ(namesOf(m_model->clipboardEntry()->items), QStringList{"c.txt"});
    EXPECT_EQ(m_model->clipboardEntry()->operation, ClipboardEntry::Operation::copy);
    EXPECT_EQ(m_model->selectedLocalItemIDs(), (QSet<QString>{a.path, b.path}));

    QMenu cutMenu;
    // A row inside the selection: Ausschneiden takes the whole selection in listing order and
    // marks it cut in the local pane only.
    actions->fillRowMenu(&cutMenu, a);
    menuEntry(cutMenu, QStringLiteral("Ausschneiden"))->trigger();
    EXPECT_EQ(namesOf(m_model->clipboardEntry()->items), QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(m_model->clipboardEntry()->source, FilePaneSource::local);
    EXPECT_EQ(m_page->localPane()->model()->cutItemIDs(), (QSet<QString>{a.path, b.path}));
    EXPECT_TRUE(m_page->remotePane()->model()->cutItemIDs().isEmpty());
    // Something is on the browser's clipboard: both paste entries are offered.
    EXPECT_TRUE(menuEntry(cutMenu, QStringLiteral("Einfügen"))->isEnabled());

    // "Löschen" on a row of the selection asks about the selection; on another row about that row.
    QMenu deleteMenu;
    actions->fillRowMenu(&deleteMenu, a);
    menuEntry(deleteMenu, QStringLiteral("Löschen"))->trigger();
    EXPECT_FALSE(m_page->deleteAlert());
    ASSERT_TRUE(m_page->pendingBulkDelete());
    EXPECT_EQ(namesOf(m_page->pendingBulkDelete()->items), QStringList({"a.txt", "b.txt"}));
    m_page->setPendingBulkDelete(std::nullopt);
    QMenu deleteOtherMenu;
    actions->fillRowMenu(&deleteOtherMenu, c);
    menuEntry(deleteOtherMenu, QStringLiteral("Löschen"))->trigger();
    ASSERT_TRUE(m_page->deleteAlert());
    EXPECT_EQ(m_page->deleteAlert()->text(), QStringLiteral("Lokalen Eintrag löschen?"));
    EXPECT_EQ(m_page->pendingDelete()->item.path, c.path);
    m_page->setPendingDelete(std::nullopt);

    // Umbenennen on a row opens the local rename prompt for that row.
    QMenu renameMenu;
    actions->fillRowMenu(&renameMenu, b);
    menuEntry(renameMenu, QStringLiteral("Umbenennen"))->trigger();
    ASSERT_TRUE(m_page->namePromptView());
    EXPECT_EQ(m_page->namePrompt()->mode, NamePrompt::Mode::renameLocal);
    EXPECT_EQ(m_page->namePromptView()->nameField()->text(), QStringLiteral("b.txt"));
    m_page->namePromptView()->cancelButton()->click();

    // "Pfad kopieren": the path as text and nothing else; the browser's clipboard stays.
    QMenu pathMenu;
    actions->fillRowMenu(&pathMenu, c);
    menuEntry(pathMenu, QStringLiteral("Pfad kopieren"))->trigger();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(copied->text(), c.path);
    EXPECT_EQ(namesOf(m_model->clipboardEntry()->items), QStringList({"a.txt", "b.txt"}));

    // "Hochladen" without a connection: the row becomes the selection, nothing else happens.
    QMenu uploadMenu;
    actions->fillRowMenu(&uploadMenu, c);
    menuEntry(uploadMenu, QStringLiteral("Hochladen"))->trigger();
    EXPECT_EQ(m_model->selectedLocalItemIDs(), QSet<QString>{c.path});
    EXPECT_FALSE(m_model->isBusy());

    // The background: a new local folder.
    QMenu background;
    actions->fillBackgroundMenu(&background);
    // The background menu's Aktualisieren answers both F5 and Ctrl+R.
    EXPECT_EQ(menuEntry(background, QStringLiteral("Aktualisieren"))->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}));
    // From the local background the new folder prompt has the local title; OK with a name creates
    // the folder in home.
    menuEntry(background, QStringLiteral("Neuer Ordner"))->trigger();
    ASSERT_TRUE(m_page->namePromptView());
    EXPECT_EQ(m_page->namePromptView()->titleLabel()->text(), QStringLiteral("Neuer lokaler Ordner"));
    m_page->namePromptView()->nameField()->setText(QStringLiteral("Neu"));
    m_page->namePromptView()->okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return home.exists(QStringLiteral("Neu")); }));
    ASSERT_TRUE(waitUntilIdle());

    // The remote background while not connected: nothing but what the Part allows.
    QMenu remoteBackground;
    m_page->remoteActions()->fillBackgroundMenu(&remoteBackground);
    // Unconnected, the remote background still lists Neuer Ordner and Aktualisieren, both off.
    EXPECT_FALSE(menuEntry(remoteBackground, QStringLiteral("Neuer Ordner"))->isEnabled());
    EXPECT_FALSE(menuEntry(remoteBackground, QStringLiteral("Aktualisieren"))->isEnabled());
}

TEST_F(SFTPViewTest, ShortcutsActOnTheFocusedListWithoutAMenuAndLeaveTheSearchFieldAlone)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    const QDir home = QDir::home();
    for (const char *name : {"a.txt", "b.txt"})
        touch(home.filePath(QString::fromLatin1(name)));
    runTask(m_model->refreshLocal());
    m_page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_page.get()));
    FilePane *pane = m_page->localPane();
    FileListView *list = pane->listView();
    // Finds the row of "b.txt" in the pane's current order.
    int row = -1;
    for (int i = 0; i < pane->items().size(); ++i) {
        if (pane->items().at(i).name == QStringLiteral("b.txt"))
            row = i;
    }
    ASSERT_GE(row, 0);
    list->setFocus();
    // Nothing is selected in this test, so the keys below act on the current row.
    list->setCurrentIndex(pane->model()->index(row));
    ASSERT_TRUE(list->hasFocus());

    // Ctrl+C on the focused list copies to the browser's clipboard without any menu open.
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(m_model->clipboardEntry());
    EXPECT_EQ(m_model->clipboardEntry()->items.first().name, QStringLiteral("b.txt"));
    EXPECT_EQ(m_model->clipboardEntry()->operation, ClipboardEntry::Operation::copy);

    // Entf on one row asks the single question.
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(m_page->pendingDelete());
    EXPECT_EQ(m_page->pendingDelete()->item.name, QStringLiteral("b.txt"));
    m_page->setPendingDelete(std::nullopt);

    // A file made behind the pane's back shows only once F5 reads the folder again.
    const auto shown = [&](const QString &name) {
        return std::any_of(pane->items().cbegin(), pane->items().cend(),
                           [&](const FileItem &item) { return item.name == name; });
    };
    touch(home.filePath(QStringLiteral("neu.txt")));
    // Due timers fire first, and the pane still lacks the new file, so here nothing but F5 brings
    // it in.
    ASSERT_TRUE(waitPastTimers(0));
    ASSERT_FALSE(shown(QStringLiteral("neu.txt")));
    // The delete alert took the window's activation with it.
    m_page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_page.get()));
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    // F5 reads the folder again; the new file shows within 5000 ms.
    QTest::keyClick(list, Qt::Key_F5);
    EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("neu.txt")); }, 5000));

    // The search field keeps its own keys.
    m_model->setClipboardEntry(std::nullopt);
    // Ctrl+C and Entf in the search field work on the field's text: the browser's clipboard stays
    // empty, nothing is asked, and the field ends empty.
    pane->searchField()->setFocus();
    QTest::keyClicks(pane->searchField(), QStringLiteral("b"));
    pane->searchField()->selectAll();
    QTest::keyClick(pane->searchField(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(pane->searchField(), Qt::Key_Delete);
    EXPECT_FALSE(m_model->clipboardEntry());
    EXPECT_FALSE(m_page->pendingDelete());
    EXPECT_TRUE(pane->searchField()->text().isEmpty());
}

TEST_F(SFTPViewTest, BackspaceAndAltUpGoUpFromAnEmptyLocalFolder)
{
    const QDir home = QDir::home();
    // Made before the page opens and listed, so "leer" is a row to open by Return.
    home.mkpath(QStringLiteral("leer"));
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    runTask(m_model->refreshLocal());
    m_page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_page.get()));
    FilePane *pane = m_page->localPane();
    for (const FilePaneTest::UpKey &key : FilePaneTest::upKeys) {
        SCOPED_TRACE(key.name);
        ASSERT_TRUE(
            FilePaneTest::openEmptyFolderByReturn(pane, QStringLiteral("leer"), home.filePath(QStringLiteral("leer"))));
        EXPECT_EQ(pane->emptyState()->title(), QStringLiteral("Ordner ist leer"));
        ASSERT_TRUE(FilePaneTest::pressOnFocus(pane, key));
        // Back in home, with the list shown again.
        EXPECT_TRUE(waitUntil([&] { return pane->path() == home.path() && !pane->isShowingEmptyState(); }));
        // Back in the list, the focus with it: the next key acts there.
        EXPECT_TRUE(pane->listView()->hasFocus());
    }
}

TEST_F(SFTPViewTest, TheRowMenuAndTheKeysActOnTheSelectionAsTheToolbarDoes)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    const QDir home = QDir::home();
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        touch(home.filePath(QString::fromLatin1(name)));
    runTask(m_model->refreshLocal());
    m_page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_page.get()));
    FilePane *pane = m_page->localPane();
    FileListView *list = pane->listView();
    // The model index of the row named `name`, or an invalid index when no row has it.
    const auto rowOf = [&](const QString &name) {
        for (int i = 0; i < pane->items().size(); ++i) {
            if (pane->items().at(i).name == name)
                return pane->model()->index(i);
        }
        return QModelIndex();
    };
    const auto pathOf = [&](const char *name) { return home.filePath(QString::fromLatin1(name)); };
    // Press, context menu event, release, in that order, the menu event sent explicitly at the
    // row's centre. Returns the menu open as the active popup, or nullptr.
    const auto rightPress = [&](const QString &name) {
        QWidget *viewport = list->viewport();
        const QPoint position = list->visualRect(rowOf(name)).center();
        QTest::mousePress(viewport, Qt::RightButton, {}, position);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, position, viewport->mapToGlobal(position));
        QCoreApplication::sendEvent(viewport, &menuEvent);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, position);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    };

    // Entf with several rows selected asks the tool bar's question about all of them.
    m_model->setSelectedLocalItemIDs({pathOf("a.txt"), pathOf("b.txt")});
    list->setFocus();
    // NoUpdate moves the current row without touching the selection.
    list->selectionModel()->setCurrentIndex(rowOf(QStringLiteral("b.txt")), QItemSelectionModel::NoUpdate);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_FALSE(m_page->pendingDelete());
    ASSERT_TRUE(m_page->pendingBulkDelete());
    EXPECT_EQ(namesOf(m_page->pendingBulkDelete()->items), QStringList({"a.txt", "b.txt"}));
    ASSERT_TRUE(m_page->bulkDeleteDialog());
    EXPECT_EQ(m_page->bulkDeleteDialog()->text(), QStringLiteral("Lokal löschen?"));
    m_page->setPendingBulkDelete(std::nullopt);

    // A key never acts on a current row that the user took out of the selection.
    list->selectionModel()->setCurrentIndex(rowOf(QStringLiteral("c.txt")), QItemSelectionModel::NoUpdate);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(m_model->clipboardEntry());
    EXPECT_EQ(namesOf(m_model->clipboardEntry()->items), QStringList({"a.txt", "b.txt"}));
    m_model->setClipboardEntry(std::nullopt);

    // A right press on a row outside the selection makes it the selection; while its menu is open, the menu's
    // shortcut acts on it.
    QMenu *menu = rightPress(QStringLiteral("c.txt"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(m_model->selectedLocalItemIDs(), QSet<QString>{pathOf("c.txt")});
    QTest::keyClick(menu, Qt::Key_X, Qt::ControlModifier);
    ASSERT_TRUE(m_model->clipboardEntry());
    EXPECT_EQ(namesOf(m_model->clipboardEntry()->items), QStringList{"c.txt"});
    EXPECT_EQ(m_model->clipboardEntry()->operation, ClipboardEntry::Operation::cut);
    EXPECT_TRUE(waitUntil([] { return !QApplication::activePopupWidget(); }));

    // On a row of a selection of several, the selection stays and the menu's "Löschen" asks about all of them.
    m_model->setSelectedLocalItemIDs({pathOf("a.txt"), pathOf("c.txt")});
    menu = rightPress(QStringLiteral("a.txt"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(m_model->selectedLocalItemIDs(), (QSet<QString>{pathOf("a.txt"), pathOf("c.txt")}));
    menuEntry(*menu, QStringLiteral("Löschen"))->trigger();
    ASSERT_TRUE(m_page->pendingBulkDelete());
    EXPECT_EQ(namesOf(m_page->pendingBulkDelete()->items), QStringList({"a.txt", "c.txt"}));
    m_page->setPendingBulkDelete(std::nullopt);
    menu->close();

    // The same from the menu's key.
    menu = rightPress(QStringLiteral("c.txt"));
    ASSERT_TRUE(menu);
    QTest::keyClick(menu, Qt::Key_Delete);
    ASSERT_TRUE(m_page->pendingBulkDelete());
    EXPECT_EQ(namesOf(m_page->pendingBulkDelete()->items), QStringList({"a.txt", "c.txt"}));
    m_page->setPendingBulkDelete(std::nullopt);
    // Every question was dismissed by clearing it, so nothing was deleted.
    EXPECT_TRUE(home.exists(QStringLiteral("a.txt")));
}

TEST_F(SFTPViewTest, DropsOnThePanes)
{
    open(profileFor(QStringLiteral("Server"), QStringLiteral("host.example.org")));
    LogCapture log;
    const QDir home = QDir::home();
    QTemporaryDir elsewhere;
    touch(home.filePath(QStringLiteral("hier.txt")));
    touch(elsewhere.filePath(QStringLiteral("fremd.txt")));
    runTask(m_model->refreshLocal());
    // True once at least one captured record has exactly this message.
    const auto logged = [&](const QString &message) {
        return log.count([&](const LogRecord &record) { return record.message == message; }) > 0;
    };
    // Raw uri-list bytes, lines ending in CR LF as that format has them; the caller owns the
    // returned data.
    const auto urls = [](const QByteArray &list) {
        auto *data = new QMimeData;
        data->setData(QStringLiteral("text/uri-list"), list);
        return data;
    };

    // Text alone is no file: the pane shows nothing and takes nothing.
    QMimeData text;
    text.setText(QStringLiteral("/etc/passwd"));
    EXPECT_FALSE(dropOnto(dropArea(m_page->localPane()), &text).entered);
    // A refused enter leaves the pane without its drop highlight.
    EXPECT_FALSE(m_page->localPane()->isDropTargeted());

    // A file of the current folder is skipped.
    std::unique_ptr<QMimeData> same(urls(QUrl::fromLocalFile(home.filePath("hier.txt")).toEncoded() + "\r\n"));
    DropOutcome outcome = dropOnto(dropArea(m_page->localPane()), same.get());
    EXPECT_TRUE(outcome.dropped);
    EXPECT_TRUE(logged(QStringLiteral("LocalDrop: 1 provider(s) received")));
    EXPECT_TRUE(
        logged(QString::fromUtf8("LocalDrop: alle Finder-URLs kommen aus dem aktuellen Verzeichnis – uebersprungen")));
    EXPECT_FALSE(logged(QString::fromUtf8("LocalDrop: keine verwertbaren Items – Drop verworfen")));
    // The overlay names the folder the drop would copy into.
    EXPECT_EQ(m_page->localPane()->dropOverlay()->hint(),
              QStringLiteral("Hier loslassen, um nach ") + home.path() + QStringLiteral(" zu kopieren"));

    // A file of another host, and one from elsewhere with Shift held: only the local one is copied, and the drop
    // answers Copy, so the source keeps its original.
    std::unique_ptr<QMimeData> mixed(urls("file://fremdhost/etc/hosts\r\n" +
                                          QUrl::fromLocalFile(elsewhere.filePath("fremd.txt")).toEncoded() + "\r\n"));
    // Shift proposes a move; the pane still answers Copy.
    outcome = dropOnto(dropArea(m_page->localPane()), mixed.get(), Qt::ShiftModifier);
    EXPECT_TRUE(outcome.dropped);
    EXPECT_EQ(outcome.action, Qt::CopyAction);
    ASSERT_TRUE(waitUntil([&] { return home.exists(QStringLiteral("fremd.txt")); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("fremd.txt"))));
    // The other host's URL is logged as unusable and left out; the local file is item #1.
    EXPECT_TRUE(logged(QString::fromUtf8("Drop[#0] kein verwertbarer item-Typ – Drop verworfen")));
    EXPECT_TRUE(logged(QStringLiteral("Drop[#1] item is URL -> ") + elsewhere.filePath(QStringLiteral("fremd.txt"))));
    // Nothing named after the other host's file appeared.
    EXPECT_FALSE(home.exists(QStringLiteral("hosts")));

    // A list without a file of this computer (web addresses, another host's files) lights neither pane.
    std::unique_ptr<QMimeData> foreign(urls("file://fremdhost/etc/hosts\r\nhttps://example.org/x\r\n"));
    EXPECT_FALSE(dropOnto(dropArea(m_page->localPane()), foreign.get()).entered);
    EXPECT_FALSE(dropOnto(dropArea(m_page->remotePane()), foreign.get()).entered);
    EXPECT_FALSE(m_page->localPane()->isDropTargeted());

    // A folder's URL with its closing "/" is the folder: one of the current folder is skipped, one from elsewhere
    // is copied under its own name.
    ASSERT_TRUE(home.mkpath(QStringLiteral("hierordner")));
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath(QStringLiteral("mappe")));
    touch(elsewhere.filePath(QStringLiteral("mappe/innen.txt")));
    runTask(m_model->refreshLocal());
    // Counts the skip message, so each drop of the current folder's own entries adds one.
    const auto skips = [&] {
        return log.count([](const LogRecord &record) {
            return record.message ==
                   QString::fromUtf8(
                       "LocalDrop: alle Finder-URLs kommen aus dem aktuellen Verzeichnis – uebersprungen");
        });
    };
    const qsizetype skipsBefore = skips();
    // The folder URL ends in "/"; the pane still sees it as "hierordner" in home and skips it.
    std::unique_ptr<QMimeData> sameFolder(urls(QUrl::fromLocalFile(home.filePath("hierordner")).toEncoded() + "/\r\n"));
    EXPECT_TRUE(dropOnto(dropArea(m_page->localPane()), sameFolder.get()).dropped);
    EXPECT_EQ(skips(), skipsBefore + 1);
    ASSERT_TRUE(waitUntilIdle());
    std::unique_ptr<QMimeData> folder(urls(QUrl::fromLocalFile(elsewhere.filePath("mappe")).toEncoded() + "/\r\n"));
    EXPECT_TRUE(dropOnto(dropArea(m_page->localPane()), folder.get()).dropped);
    ASSERT_TRUE(waitUntil([&] { return home.exists(QStringLiteral("mappe/innen.txt")); }));
    ASSERT_TRUE(waitUntilIdle());
    // Neither folder drop set an error.
    EXPECT_FALSE(m_model->lastErrorMessage());

    // A remote row whose path is not in the listing.
    RemotePathMimeData remoteRow(QStringLiteral("/srv/weg.txt"), QStringLiteral("weg.txt"));
    // Accepted, read and logged, but with no matching remote row nothing is downloaded.
    EXPECT_TRUE(dropOnto(dropArea(m_page->localPane()), &remoteRow).dropped);
    EXPECT_TRUE(logged(QStringLiteral("LocalDrop[#0] sftpRemotePath -> /srv/weg.txt")));
    EXPECT_TRUE(logged(QString::fromUtf8("LocalDrop[#0] kein passendes RemoteItem für Pfad gefunden")));
    // The remote pane takes file URLs only, and nothing while not connected.
    EXPECT_FALSE(dropOnto(dropArea(m_page->remotePane()), &remoteRow).entered);
    std::unique_ptr<QMimeData> upload(urls(QUrl::fromLocalFile(elsewhere.filePath("fremd.txt")).toEncoded()));
    outcome = dropOnto(dropArea(m_page->remotePane()), upload.get());
    // The remote pane takes the enter and shows its hint for "/", but refuses the drop while
    // unconnected.
    EXPECT_TRUE(outcome.entered);
    EXPECT_FALSE(outcome.dropped);
    EXPECT_EQ(m_page->remotePane()->dropOverlay()->hint(), QStringLiteral("Hier loslassen, um in / hochzuladen"));

    // A folder that holds the current local folder is refused: it would copy into itself without end.
    ASSERT_TRUE(home.mkpath(QStringLiteral("innen")));
    // The local pane now shows home/innen; dropping home would copy home into a folder inside
    // itself.
    m_page->openLocalItem(entry("innen", FileItemKind::directory, home.path()));
    std::unique_ptr<QMimeData> parent(urls(QUrl::fromLocalFile(home.path()).toEncoded()));
    // The drop event is accepted; the refusal comes as the model's error, and "innen" stays empty.
    EXPECT_TRUE(dropOnto(dropArea(m_page->localPane()), parent.get()).dropped);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(m_model->lastErrorMessage());
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral("innen"))).isEmpty());

    // While busy both panes refuse at once: neither takes the files nor reads them. (Unconnected, the remote pane
    // refuses for want of a connection before it looks at being busy; SFTPViewSshd checks it busy while connected.)
    m_trust->hold = OneShot<bool>();
    // The hold armed above keeps the connect busy at the host-key check.
    m_page->connectionButton()->click();
    ASSERT_TRUE(m_model->isBusy());
    // Any log line after this count would mean a pane read the drop.
    const qsizetype before = log.records().size();
    for (FilePane *pane : {m_page->localPane(), m_page->remotePane()}) {
        SCOPED_TRACE(pane == m_page->localPane() ? "local pane" : "remote pane");
        outcome = dropOnto(dropArea(pane), upload.get());
        EXPECT_FALSE(outcome.dropped);
        EXPECT_EQ(log.records().size(), before);
    }
    // Releases the held check and waits, so the connect has ended before the test is torn down.
    OneShot<bool>(*m_trust->hold).resume(true);
    m_trust->hold.reset();
    ASSERT_TRUE(waitUntilIdle());
}
