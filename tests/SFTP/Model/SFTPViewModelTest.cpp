// The browser model without a server: its panes over real local folders, and the connect paths that end before
// an SFTP session exists.
#include "Korvane/SFTP/Model/SFTPViewModel.h"

#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/ProgressThrottler.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "SFTPModelTestSupport.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace SFTPModelTest;

namespace {

// Writes `size` bytes of 'x' and then sets both the access and the modification time to
// `modifiedAt` through utime(). This gives every sample entry a fixed size and date to sort by. A
// failed ASSERT here returns only from this helper, not from the calling test.
void writeFile(const QString &path, qint64 size, qint64 modifiedAt)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    file.close();
    const utimbuf times{modifiedAt, modifiedAt};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Builds service dependencies that never need a server. The known-hosts file lies in the folder
// QDir::home() reports, and authentication is a password for the profile's user name.
SFTPService::Dependencies offlineDependencies()
{
    SFTPService::Dependencies dependencies;
    dependencies.knownHostsPath = QDir::home().filePath(QStringLiteral("known_hosts"));
    // The path is captured by value, so the lambda does not refer back to `dependencies` after
    // that object is returned. Opening in Append mode creates the file if it is missing and leaves
    // an existing file's content in place.
    dependencies.prepareKnownHosts = [path = dependencies.knownHostsPath] {
        QFile file(path);
        file.open(QIODevice::Append);
    };
    dependencies.makeAuthentication = [](const SSHProfile &profile) {
        return SSHClientAuthMethod::password(profile.username, QStringLiteral("geheim"));
    };
    return dependencies;
}

// Only the host and port vary between tests; the name, creation time and user name are the same
// for every profile this helper makes.
SSHProfile profileFor(const QString &host, int port = 22)
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Server"), QDateTime::currentDateTime());
    profile.host = host;
    profile.port = port;
    profile.username = QStringLiteral("anna");
    return profile;
}

// Members are built in declaration order, so `trust` exists before `coordinator` is built from it.
// They are destroyed in reverse, so `model`, which holds a raw pointer to `coordinator`, goes
// first.
struct Fixture {
    std::shared_ptr<SteeredTrust> trust = std::make_shared<SteeredTrust>();
    HostKeyConfirmationCoordinator coordinator{trust};
    std::shared_ptr<CountingInhibitor> inhibitor = std::make_shared<CountingInhibitor>();
    std::shared_ptr<ManualWakeMonitor> wakeMonitor = std::make_shared<ManualWakeMonitor>();
    std::unique_ptr<SFTPViewModel> model;

    Fixture()
    {
        SFTPViewModel::Upkeep upkeep;
        // A short interval means a keepalive would tick quickly if one were started; the tests
        // here check that none starts without a connection.
        upkeep.keepaliveInterval = std::chrono::milliseconds(20);
        upkeep.idleSleepInhibitor = inhibitor;
        upkeep.wakeMonitor = wakeMonitor;
        // The coordinator is passed by address, so it must outlive the model; the member order
        // above ensures this.
        model = std::make_unique<SFTPViewModel>(std::make_shared<SFTPService>(offlineDependencies()), &coordinator,
                                                std::move(upkeep));
    }

    // Answers every host-key question of this fixture with "cancel", as the user closing the prompt.
    void cancelEveryPrompt()
    {
        // The `if` skips the change signal sent when the prompt is cleared again. The cancel is
        // queued rather than called here, so it runs after the coordinator has finished emitting,
        // not inside its own signal.
        QObject::connect(&coordinator, &HostKeyConfirmationCoordinator::pendingPromptChanged, &coordinator, [this] {
            if (coordinator.pendingPrompt())
                QMetaObject::invokeMethod(
                    &coordinator, [this] { coordinator.cancelPending(); }, Qt::QueuedConnection);
        });
    }
};

// A folder with files of known sizes and dates, two folders, a hidden file and a link.
struct SampleFolder {
    // The folder and everything written into it are deleted when the SampleFolder is destroyed.
    QTemporaryDir dir;

    // This gives 8 entries: five files, two folders and the link. Only `.hidden` is hidden. The
    // sizes ascending are zlink 5, A.txt 10, c10.log 20, b.txt 30 and c9.log 40, which the
    // size-sort steps below rely on. The mkdir results are not checked.
    SampleFolder()
    {
        writeFile(dir.filePath(QStringLiteral("b.txt")), 30, 1700000300);
        writeFile(dir.filePath(QStringLiteral("A.txt")), 10, 1700000100);
        writeFile(dir.filePath(QStringLiteral("c10.log")), 20, 1700000200);
        writeFile(dir.filePath(QStringLiteral("c9.log")), 40, 1700000400);
        writeFile(dir.filePath(QStringLiteral(".hidden")), 5, 1700000500);
        QDir(dir.path()).mkdir(QStringLiteral("Docs"));
        QDir(dir.path()).mkdir(QStringLiteral("alpha"));
        // A relative target: the link's own size is that of its text, 5.
        ::symlink("b.txt", QFile::encodeName(dir.filePath(QStringLiteral("zlink"))).constData());
    }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
};

// Counts the calls queued on the object it watches.
class QueuedCalls : public QObject {
public:
    // Counts QEvent::MetaCall events, the event through which Qt delivers queued slot calls and
    // queued invokeMethod calls to an object.
    int count = 0;

protected:
    // Returning false lets every event go on to the watched object; the filter only observes.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

} // namespace

TEST(SFTPViewModel, AFreshModelShowsTheHomeFolderAndAnEmptyRemotePane)
{
    // The home folder gets a visible file and a hidden file, so the first listing is not empty and
    // has something for the hidden filter to hide.
    writeFile(QDir::home().filePath(QStringLiteral("notes.txt")), 3, 1700000000);
    writeFile(QDir::home().filePath(QStringLiteral(".bashrc")), 3, 1700000000);
    Fixture f;
    const SFTPViewModel &model = *f.model;
    // The first listing runs on its own thread.
    ASSERT_TRUE(waitUntil([&] { return !model.localItems().isEmpty(); }));
    EXPECT_EQ(model.localURL(), QUrl::fromLocalFile(QDir::homePath()));
    // localItems() is the whole listing, hidden entries included; only displayedLocalItems()
    // applies the hidden filter.
    EXPECT_TRUE(namesOf(model.localItems()).contains(QStringLiteral(".bashrc")));
    EXPECT_TRUE(namesOf(model.displayedLocalItems()).contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(namesOf(model.displayedLocalItems()).contains(QStringLiteral(".bashrc")));
    EXPECT_EQ(model.remotePath(), QStringLiteral("/"));
    EXPECT_TRUE(model.remoteItems().isEmpty());
    EXPECT_TRUE(model.displayedRemoteItems().isEmpty());
    EXPECT_EQ(model.localSortKey(), FileSortKey::name);
    EXPECT_TRUE(model.localSortAscending());
    EXPECT_EQ(model.remoteSortKey(), FileSortKey::name);
    EXPECT_TRUE(model.remoteSortAscending());
    EXPECT_FALSE(model.showHiddenLocal());
    EXPECT_FALSE(model.showHiddenRemote());
    EXPECT_FALSE(model.isRemoteConnected());
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(model.statusMessage());
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_FALSE(model.transferProgress());
    EXPECT_FALSE(model.clipboardEntry());
    EXPECT_FALSE(model.isKeepaliveRunning());
    // No connection was made, so no idle-sleep inhibition was acquired.
    EXPECT_EQ(f.inhibitor->acquired, 0);
}

TEST(SFTPViewModel, TheLocalPaneShowsItsListingFilteredAndSorted)
{
    SampleFolder folder;
    Fixture f;
    SFTPViewModel &model = *f.model;
    runTask(model.navigateLocal(folder.path()));
    // All 8 sample entries are in the raw listing, `.hidden` included, even though hidden entries
    // are not displayed.
    ASSERT_EQ(model.localItems().size(), 8);

    enum Step { search, hidden, sort };
    const struct {
        Step step;
        QString query;
        bool showHidden;
        FileSortKey key;
        QStringList shown;
    } steps[] = {
        {search,
         QString(),
         false,
         FileSortKey::name,
         {"alpha", "Docs", "A.txt", "b.txt", "c9.log", "c10.log", "zlink"}},
        {hidden,
         QString(),
         true,
         FileSortKey::name,
         {"alpha", "Docs", ".hidden", "A.txt", "b.txt", "c9.log", "c10.log", "zlink"}},
        {search, QStringLiteral(" C1\t"), true, FileSortKey::name, {"c10.log"}},
        {search, QStringLiteral("d"), true, FileSortKey::name, {"Docs", ".hidden"}},
        {hidden, QStringLiteral("d"), false, FileSortKey::name, {"Docs"}},
        {search,
         QString(),
         false,
         FileSortKey::name,
         {"alpha", "Docs", "A.txt", "b.txt", "c9.log", "c10.log", "zlink"}},
        // Folders stay on top in every order.
        {sort, QString(), false, FileSortKey::size, {"alpha", "Docs", "zlink", "A.txt", "c10.log", "b.txt", "c9.log"}},
        {sort, QString(), false, FileSortKey::size, {"alpha", "Docs", "c9.log", "b.txt", "c10.log", "A.txt", "zlink"}},
        {sort, QString(), false, FileSortKey::kind, {"alpha", "Docs", "A.txt", "b.txt", "c9.log", "c10.log", "zlink"}},
    };
    // Each step changes one input and keeps the others from earlier steps, so the expected lists
    // are cumulative. Take the size steps: the first click on size sorts ascending, giving zlink 5
    // before A.txt 10. The second click on the same key reverses only the files, and alpha stays
    // before Docs. With these entries, switching to kind gives the same order as name.
    for (const auto &s : steps) {
        switch (s.step) {
        case search:
            model.setLocalSearchQuery(s.query);
            break;
        case hidden:
            model.setShowHiddenLocal(s.showHidden);
            break;
        case sort:
            model.toggleLocalSort(s.key);
            break;
        }
        // On failure, the query and the sort key are printed to show which step broke.
        EXPECT_EQ(namesOf(model.displayedLocalItems()), s.shown) << s.query.toStdString() << int(s.key);
    }
    // The remote pane has its own inputs.
    EXPECT_TRUE(model.remoteSearchQuery().isEmpty());
    EXPECT_EQ(model.remoteSortKey(), FileSortKey::name);
}

TEST(SFTPViewModel, AnEqualValueChangesNothingAndAClickFlipsOrSwitchesTheSort)
{
    SampleFolder folder;
    Fixture f;
    SFTPViewModel &model = *f.model;
    runTask(model.navigateLocal(folder.path()));
    int queryChanges = 0;
    int displayChanges = 0;
    int keyChanges = 0;
    int directionChanges = 0;
    int itemChanges = 0;
    // Each counter records how often one signal fired, so the test can check that equal values
    // emit nothing.
    QObject::connect(&model, &SFTPViewModel::localSearchQueryChanged, [&] { ++queryChanges; });
    QObject::connect(&model, &SFTPViewModel::displayedLocalItemsChanged, [&] { ++displayChanges; });
    QObject::connect(&model, &SFTPViewModel::localSortKeyChanged, [&] { ++keyChanges; });
    QObject::connect(&model, &SFTPViewModel::localSortAscendingChanged, [&] { ++directionChanges; });
    QObject::connect(&model, &SFTPViewModel::localItemsChanged, [&] { ++itemChanges; });

    model.setLocalSearchQuery(QStringLiteral("log"));
    // The second call sets the same value, so neither the query signal nor the display signal
    // fires again.
    model.setLocalSearchQuery(QStringLiteral("log"));
    EXPECT_EQ(queryChanges, 1);
    EXPECT_EQ(displayChanges, 1);
    // false is already the default, so the displayed list does not change.
    model.setShowHiddenLocal(false);
    // The folder has not changed, so the refreshed listing is equal to the old one and
    // localItemsChanged stays silent.
    runTask(model.refreshLocal());
    EXPECT_EQ(itemChanges, 0);
    EXPECT_EQ(displayChanges, 1);

    // Clicking the current key flips only the direction. Descending by name with natural number
    // order puts c10.log before c9.log.
    model.toggleLocalSort(FileSortKey::name);
    EXPECT_EQ(model.localSortKey(), FileSortKey::name);
    EXPECT_FALSE(model.localSortAscending());
    EXPECT_EQ(namesOf(model.displayedLocalItems()), (QStringList{"c10.log", "c9.log"}));
    model.toggleLocalSort(FileSortKey::name);
    EXPECT_TRUE(model.localSortAscending());
    model.toggleLocalSort(FileSortKey::name);
    // The two calls before this leave name descending. Switching to a new key resets to ascending,
    // which counts as a direction change. That makes four direction changes (three flips and this
    // reset) and one key change. By size, c10.log (20) comes before c9.log (40).
    model.toggleLocalSort(FileSortKey::size);
    EXPECT_EQ(model.localSortKey(), FileSortKey::size);
    EXPECT_TRUE(model.localSortAscending());
    EXPECT_EQ(keyChanges, 1);
    EXPECT_EQ(directionChanges, 4);
    EXPECT_EQ(namesOf(model.displayedLocalItems()), (QStringList{"c10.log", "c9.log"}));
}

TEST(SFTPViewModel, SelectionQueriesTakeTheFirstSelectedEntryOfTheListing)
{
    SampleFolder folder;
    Fixture f;
    SFTPViewModel &model = *f.model;
    runTask(model.navigateLocal(folder.path()));
    model.setLocalSearchQuery(QStringLiteral("zlink"));
    const QString docs = folder.filePath(QStringLiteral("Docs"));
    const QString link = folder.filePath(QStringLiteral("zlink"));
    const QString text = folder.filePath(QStringLiteral("b.txt"));
    // Whatever the set's own order, the listing decides; entries the filter hides still count.
    model.setSelectedLocalItemIDs({link, text, docs});
    ASSERT_TRUE(model.selectedLocalItem());
    EXPECT_EQ(model.selectedLocalItem()->name, QStringLiteral("Docs"));
    EXPECT_EQ(namesOf(model.selectedLocalItems()), (QStringList{"Docs", "b.txt", "zlink"}));
    model.setSelectedLocalItemIDs({link, text});
    EXPECT_EQ(model.selectedLocalItem()->name, QStringLiteral("b.txt"));
    // Not connected: nothing can be uploaded.
    EXPECT_FALSE(model.canUpload());
    EXPECT_FALSE(model.canDownload());
    EXPECT_FALSE(model.canActOnRemoteSelection());
}

TEST(SFTPViewModel, TypedLocalPathsAreTakenAsTheyStand)
{
    SampleFolder folder;
    // A folder literally named "~" and one with a space in its name test that typed text is not
    // expanded or split.
    QDir(folder.path()).mkdir(QStringLiteral("~"));
    QDir(folder.path()).mkdir(QStringLiteral("mit Leerzeichen"));
    QFile::link(folder.filePath(QStringLiteral("Docs")), folder.filePath(QStringLiteral("docs-link")));
    const QString previousWorkingFolder = QDir::currentPath();
    // The working folder is changed so that a relative "~" resolves inside the sample folder; the
    // old one is restored at the end of the test.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    Fixture f;
    SFTPViewModel &model = *f.model;
    const QUrl home = model.localURL();

    const struct {
        QString typed;
        std::optional<QString> arrives;
    } cases[] = {
        {QStringLiteral("  ") + folder.path() + QStringLiteral("\t"), folder.path()},
        {folder.filePath(QStringLiteral("b.txt")), std::nullopt},
        {folder.filePath(QStringLiteral("fehlt")), std::nullopt},
        {folder.path() + QStringLiteral("\n"), std::nullopt},
        {QStringLiteral(" \t "), std::nullopt},
        {folder.filePath(QStringLiteral("mit Leerzeichen")), folder.filePath(QStringLiteral("mit Leerzeichen"))},
        // "~" is a name here, not the home folder.
        {QStringLiteral("~"), folder.filePath(QStringLiteral("~"))},
        // A link to a folder is entered as the link, not its target.
        {folder.filePath(QStringLiteral("docs-link")), folder.filePath(QStringLiteral("docs-link"))},
        {folder.filePath(QStringLiteral("zlink")), std::nullopt},
        {folder.filePath(QStringLiteral("alpha/../Docs")), folder.filePath(QStringLiteral("Docs"))},
    };
    for (const auto &c : cases) {
        // Each case starts from home with a fresh listing and a dummy selection. A navigation that
        // arrives clears the selection, and one that is refused keeps it, so the selection shows
        // the outcome as well as the URL does.
        model.setLocalURL(home);
        runTask(model.refreshLocal());
        model.setSelectedLocalItemIDs({QStringLiteral("/x")});
        runTask(model.navigateLocal(c.typed));
        if (c.arrives) {
            EXPECT_EQ(model.localURL(), QUrl::fromLocalFile(*c.arrives)) << c.typed.toStdString();
            EXPECT_TRUE(model.selectedLocalItemIDs().isEmpty()) << c.typed.toStdString();
        } else {
            EXPECT_EQ(model.localURL(), home) << c.typed.toStdString();
            EXPECT_FALSE(model.selectedLocalItemIDs().isEmpty()) << c.typed.toStdString();
        }
    }
    runTask(model.navigateLocal(folder.filePath(QStringLiteral("mit Leerzeichen"))));
    EXPECT_TRUE(model.localItems().isEmpty());
    runTask(model.navigateLocal(folder.path()));
    // The 8 sample entries plus "~", "mit Leerzeichen" and "docs-link" make 11.
    EXPECT_EQ(model.localItems().size(), 11);
    QDir::setCurrent(previousWorkingFolder);
}

TEST(SFTPViewModel, GoingUpLocallyStopsAtTheRoot)
{
    SampleFolder folder;
    Fixture f;
    SFTPViewModel &model = *f.model;
    runTask(model.navigateLocal(folder.filePath(QStringLiteral("Docs"))));
    // The dummy ID need not exist; going up clears the selection either way.
    model.setSelectedLocalItemIDs({QStringLiteral("/x")});
    runTask(model.goUpLocal());
    EXPECT_EQ(model.localURL(), QUrl::fromLocalFile(folder.path()));
    EXPECT_TRUE(model.selectedLocalItemIDs().isEmpty());
    // The parent is the sample folder with its 8 entries.
    EXPECT_EQ(model.localItems().size(), 8);

    runTask(model.navigateLocal(QStringLiteral("/")));
    model.setSelectedLocalItemIDs({QStringLiteral("/x")});
    int changes = 0;
    QObject::connect(&*f.model, &SFTPViewModel::localURLChanged, [&] { ++changes; });
    // "/" has no parent, so going up changes nothing: no URL signal fires and the selection stays.
    runTask(model.goUpLocal());
    EXPECT_EQ(model.localURL(), QUrl::fromLocalFile(QStringLiteral("/")));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(model.selectedLocalItemIDs().isEmpty());
}

TEST(SFTPViewModel, ALocalListingFailureEmptiesThePaneUntilAListingSucceeds)
{
    SampleFolder folder;
    Fixture f;
    SFTPViewModel &model = *f.model;
    const QString locked = folder.filePath(QStringLiteral("Docs"));
    runTask(model.navigateLocal(locked));
    model.setSelectedLocalItemIDs({locked + QStringLiteral("/x")});
    // The folder disappears after it was entered, so the next refresh of that URL fails.
    QDir(locked).removeRecursively();
    runTask(model.refreshLocal());
    // A failed listing empties the pane instead of keeping the stale entries, but it leaves the
    // selection alone and sets no status text.
    EXPECT_TRUE(model.localItems().isEmpty());
    ASSERT_TRUE(model.lastErrorMessage());
    EXPECT_EQ(*model.lastErrorMessage(), QStringLiteral("Datei oder Pfad wurde nicht gefunden."))
        << model.lastErrorMessage()->toStdString();
    EXPECT_FALSE(model.selectedLocalItemIDs().isEmpty());
    EXPECT_FALSE(model.statusMessage());

    // The parent lists without error, which clears the message. It now has 7 entries because Docs
    // was removed.
    runTask(model.goUpLocal());
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(model.localItems().size(), 7);
}

TEST(SFTPViewModel, RemoteNavigationWaitsForAConnection)
{
    Fixture f;
    SFTPViewModel &model = *f.model;
    FileItem folder;
    folder.name = QStringLiteral("etc");
    folder.path = QStringLiteral("/etc");
    folder.kind = FileItemKind::directory;
    FileItem link = folder;
    // The link is a copy of the folder entry with only its kind changed; that is enough for
    // openRemote to treat it differently.
    link.kind = FileItemKind::symbolicLink;

    // Without a connection, these three calls end without moving the path or setting an error.
    ASSERT_TRUE(finish(model.navigateRemote(QStringLiteral("/etc"))));
    ASSERT_TRUE(finish(model.goUpRemote()));
    ASSERT_TRUE(finish(model.openRemote(link)));
    EXPECT_EQ(model.remotePath(), QStringLiteral("/"));
    EXPECT_FALSE(model.lastErrorMessage());

    // Entering a folder entry does not ask for the connection first: its listing fails instead. Nothing was
    // connected, so nothing counts as lost.
    ASSERT_TRUE(finish(model.openRemote(folder)));
    EXPECT_EQ(model.remotePath(), QStringLiteral("/etc"));
    EXPECT_EQ(model.lastErrorMessage(), QStringLiteral("Es besteht keine SFTP-Verbindung."));
    EXPECT_FALSE(model.isRemoteConnected());
    EXPECT_FALSE(model.wasConnectionLost());

    // "Aktualisieren" while disconnected empties the pane and clears the text.
    ASSERT_TRUE(finish(model.refreshRemote()));
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_TRUE(model.remoteItems().isEmpty());
}

TEST(SFTPViewModel, AHostKeyThatIsNotAcceptedEndsTheConnect)
{
    Fixture f;
    f.cancelEveryPrompt();
    SFTPViewModel &model = *f.model;
    QList<bool> busy;
    QObject::connect(&model, &SFTPViewModel::isBusyChanged, [&] { busy << model.isBusy(); });
    QList<std::optional<QString>> statuses;
    QObject::connect(&model, &SFTPViewModel::statusMessageChanged, [&] { statuses << model.statusMessage(); });

    ASSERT_TRUE(finish(model.connect(profileFor(QStringLiteral("new.example")))));
    EXPECT_EQ(model.lastErrorMessage(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
    EXPECT_FALSE(model.isRemoteConnected());
    EXPECT_TRUE(model.remoteItems().isEmpty());
    EXPECT_FALSE(model.statusMessage());
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_EQ(statuses, (QList<std::optional<QString>>{QStringLiteral("SFTP verbindet..."), std::nullopt}));

    // A failed check shows the check's own text.
    ASSERT_TRUE(finish(model.connect(profileFor(QStringLiteral("down.example")))));
    EXPECT_EQ(model.lastErrorMessage(),
              QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an."));
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(f.inhibitor->acquired, 0);
    EXPECT_FALSE(model.isKeepaliveRunning());
}

// While the first connect is busy, each of the following calls returns at once and leaves path,
// status, selection and error as they were. The trust check count staying at 1 shows that the
// second connect never reached the host check.
TEST(SFTPViewModel, ActionsThatStartRemoteWorkRefuseWhileBusy)
{
    Fixture f;
    SFTPViewModel &model = *f.model;
    // The first connect waits at the host-key question.
    Running first(model.connect(profileFor(QStringLiteral("new.example"))));
    // Without cancelEveryPrompt, the prompt stays open, which keeps the first connect running and
    // the model busy.
    ASSERT_TRUE(waitUntil([&] { return f.coordinator.pendingPrompt().has_value(); }));
    ASSERT_TRUE(model.isBusy());
    EXPECT_EQ(f.trust->verifications, 1);
    model.setSelectedRemoteItemIDs({QStringLiteral("/x")});

    FileItem folder;
    folder.path = QStringLiteral("/etc");
    folder.kind = FileItemKind::directory;
    EXPECT_TRUE(finish(model.connect(profileFor(QStringLiteral("other.example")))));
    EXPECT_TRUE(finish(model.disconnect()));
    EXPECT_TRUE(finish(model.openRemote(folder)));
    EXPECT_TRUE(finish(model.refreshRemote()));
    EXPECT_EQ(f.trust->verifications, 1);
    EXPECT_EQ(model.statusMessage(), QStringLiteral("SFTP verbindet..."));
    EXPECT_EQ(model.remotePath(), QStringLiteral("/"));
    EXPECT_FALSE(model.selectedRemoteItemIDs().isEmpty());
    EXPECT_FALSE(model.lastErrorMessage());

    // Answering the prompt lets the first connect finish, after which the model is no longer busy.
    f.coordinator.cancelPending();
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_FALSE(model.isBusy());
}

TEST(SFTPViewModel, AServiceThatCannotConnectLeavesTheRemoteSideAsItWas)
{
    Fixture f;
    SFTPViewModel &model = *f.model;
    // A loopback port that refuses connections ends the connect before any session exists.
    ASSERT_TRUE(finish(model.connect(profileFor(QStringLiteral("127.0.0.1"), SshTestPeers::refusingPort()))));
    EXPECT_EQ(model.lastErrorMessage(),
              QStringLiteral("Host erreichbar, aber der Port nimmt keine SSH-Verbindung an."));
    EXPECT_FALSE(model.isRemoteConnected());
    EXPECT_FALSE(model.statusMessage());
    EXPECT_FALSE(model.isBusy());
    // A failed connect records no profile, so there is nothing a later wake-up could reconnect to.
    EXPECT_FALSE(model.lastConnectedProfile());
    EXPECT_FALSE(model.isKeepaliveRunning());
    EXPECT_EQ(f.inhibitor->acquired, 0);

    // A wake-up without a connection checks nothing.
    f.wakeMonitor->wake();
    // The condition is never true, so this only runs the event loop for 50 ms, giving any wake
    // handling time to act.
    waitUntil([] { return false; }, 50);
    // The single check is the one made during the connect; the wake-up added none.
    EXPECT_EQ(f.trust->verifications, 1);
    EXPECT_FALSE(model.isBusy());
}

TEST(SFTPViewModel, ALocalListingThatHangsLeavesTheWindowFreeAndLandsInTheOrderAsked)
{
    QTemporaryDir slow;
    QTemporaryDir quick;
    writeFile(slow.filePath(QStringLiteral("langsam.txt")), 1, 1700000000);
    writeFile(quick.filePath(QStringLiteral("schnell.txt")), 1, 1700000000);
    Fixture f;
    SFTPViewModel &model = *f.model;
    // The first home listing is waited for, so it cannot finish in the middle of the steps below.
    ASSERT_TRUE(waitUntil([&] { return !model.localItems().isEmpty(); }));
    // The slow folder's listing waits, as on a network mount that hangs, until the test lets it go (or 10 s pass).
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool timedOut = false;
    // The hook runs on the listing thread. It blocks only when an entry under the slow folder is
    // read, and then waits on the shared flags. `timedOut` records whether the 10 s ran out before
    // the test released it.
    LocalRaceHook::install([&](LocalRaceHook::Point point, const QString &path) {
        if (point != LocalRaceHook::Point::listedEntryRead || !path.startsWith(slow.path()))
            return;
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        timedOut = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    });
    // The guard removes the hook when the test ends, including when an ASSERT returns early.
    const auto done = qScopeGuard([] { LocalRaceHook::install({}); });

    model.setLocalURL(QUrl::fromLocalFile(slow.path()));
    RunningTask slowListing(model.refreshLocal());
    {
        std::unique_lock lock(mutex);
        // Waits until the listing thread is actually blocked inside the hook before checking the
        // GUI thread.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
        // The call came back while the listing waits: the GUI thread is free.
        EXPECT_FALSE(timedOut);
    }
    bool fired = false;
    // A zero-delay timer fires only if the event loop is running, which shows the GUI thread is
    // not held by the blocked listing.
    QTimer::singleShot(0, [&] { fired = true; });
    EXPECT_TRUE(waitUntil([&] { return fired; }));

    // A folder opened meanwhile shows, and the slow listing that ends after it does not replace it.
    ASSERT_TRUE(finish(model.navigateLocal(quick.path())));
    EXPECT_EQ(namesOf(model.localItems()), QStringList{QStringLiteral("schnell.txt")});
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // After release, the slow listing ends but is not applied, because a later request already
    // landed.
    EXPECT_TRUE(slowListing.waitForEnd());
    EXPECT_EQ(namesOf(model.localItems()), QStringList{QStringLiteral("schnell.txt")});
    EXPECT_FALSE(timedOut);

    // A listing that lands late leaves alone an error shown meanwhile.
    {
        std::lock_guard lock(mutex);
        entered = false;
        released = false;
    }
    // The URL is set back to the slow folder, so this time the late listing is the latest request
    // and its result is shown.
    model.setLocalURL(QUrl::fromLocalFile(slow.path()));
    RunningTask lateListing(model.refreshLocal());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    // A folder name containing a slash fails; the test needs only an error to be on screen while
    // the listing is blocked.
    ASSERT_TRUE(finish(model.createLocalFolder(QStringLiteral("a/b"))));
    const std::optional<QString> shown = model.lastErrorMessage();
    ASSERT_TRUE(shown);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(lateListing.waitForEnd());
    // The late listing's entries appear, but the error set meanwhile is left in place.
    EXPECT_EQ(namesOf(model.localItems()), QStringList{QStringLiteral("langsam.txt")});
    EXPECT_EQ(model.lastErrorMessage(), shown);
}

// The status of a tree transfer comes from the transfer's thread, where the model may be destroyed at any moment:
// that thread never looks at the model, not even at its guarded pointer, and queues the text on the application
// object; the GUI thread, where the model dies, decides whether it is still there.
TEST(SFTPViewModel, ATreeTransfersStatusLooksAtTheModelOnlyOnTheGUIThread)
{
    Fixture f;
    QueuedCalls onModel;
    // The filter counts queued calls delivered to the model itself, so a count of 0 shows the
    // status was queued elsewhere.
    f.model->installEventFilter(&onModel);
    ProgressThrottler throttler(std::chrono::milliseconds(0), 0, f.model.get(), [](double) {});
    std::optional<QString> lastStatus;
    // Each report runs the handler on a fresh thread with its own QPointer copy, and joins that
    // thread before returning. Only delivery of the text is left for the GUI thread.
    const auto report = [&](const DirectoryTransferProgress &progress) {
        std::thread transfer([&, model = QPointer<SFTPViewModel>(f.model.get())] {
            SFTPViewModel::transferStatusHandler(progress, throttler, lastStatus, model);
        });
        transfer.join();
    };

    report({QStringLiteral("a/b.txt"), 1, 2, 0.5});
    // The text is built from the progress's file number, file count and relative path.
    ASSERT_TRUE(waitUntil([&] { return f.model->statusMessage() == QStringLiteral("Datei 1/2: a/b.txt"); }));
    EXPECT_EQ(onModel.count, 0);

    // The model closes with the next text still queued: the text finds it gone and is dropped.
    report({QStringLiteral("c.txt"), 2, 2, 1.0});
    // The filter is removed before the model is destroyed.
    f.model->removeEventFilter(&onModel);
    f.model.reset();
    // Runs the event loop so the queued second text is delivered after the model is gone.
    spin();
}
