// The browser model's connection against the private sshd: connect after the host-key question, the remote pane,
// losses, disconnect, the keepalive and the idle-sleep lock (counted by a stand-in here; the logind one has its
// own test).
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/RemoteTreeLimits.h"
#include "SFTPLiveFixture.h"
#include "support/LogCapture.h"
#include "support/SshTestPeers.h"
#include "support/SshdSessions.h"

#include <gtest/gtest.h>

using namespace SFTPModelTest;
using namespace std::chrono_literals;

namespace {

// Gathers the upkeep objects the tests read back after the model has used them: the lock counter,
// the wake trigger and the probe control. Each is held by shared_ptr, so the Upkeep handed to the
// model and the test's checks of acquired, released, held, started and inFlight reach the same
// objects.
struct Upkept {
    std::shared_ptr<CountingInhibitor> inhibitor = std::make_shared<CountingInhibitor>();
    std::shared_ptr<ManualWakeMonitor> wakeMonitor = std::make_shared<ManualWakeMonitor>();
    // Reached only through probeSession, which upkeep sets only when controlledProbes is true; in
    // the other tests its counters are not read.
    std::shared_ptr<ProbeControl> probes = std::make_shared<ProbeControl>();

    // `controlledProbes`: the keepalive and the wake check go through `probes` instead of the service.
    SFTPViewModel::Upkeep upkeep(std::chrono::milliseconds interval, bool controlledProbes = false) const
    {
        // A new Upkeep is built on each call, but it points to this Upkept's shared objects, so
        // every fixture built from one Upkept counts into the same inhibitor and probes.
        SFTPViewModel::Upkeep made;
        made.keepaliveInterval = interval;
        made.idleSleepInhibitor = inhibitor;
        made.wakeMonitor = wakeMonitor;
        // Without controlledProbes, probeSession keeps its Upkeep default.
        // AFailedKeepaliveProbeIsOnlyLogged needs this, because its failures come from the killed
        // server and not from a gate.
        if (controlledProbes)
            made.probeSession = [probes = probes] { return controlledProbe(probes); };
        return made;
    }
};

// Returns the first item with that exact name.
FileItem entry(const QList<FileItem> &items, const QString &name)
{
    for (const FileItem &item : items) {
        if (item.name == name)
            return item;
    }
    // An unknown name gives a default FileItem instead of failing here, so a misspelt name shows
    // up later as a wrong path or an unchanged folder.
    return FileItem();
}

} // namespace

TEST(SFTPViewModelSshd, ConnectsAfterTheHostKeyIsAcceptedAndListsTheStartFolder)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(30s));
    SFTPViewModel &model = *f.model;
    // Records every status change in order, so the comparison below also proves that no status
    // came between the two that are expected.
    QList<std::optional<QString>> statuses;
    QObject::connect(&model, &SFTPViewModel::statusMessageChanged, [&] { statuses << model.statusMessage(); });
    // This selection exists before the connect; the connect must clear it, as the isEmpty check
    // shows.
    model.setSelectedRemoteItemIDs({QStringLiteral("/x")});

    const SSHProfile profile = f.keyProfile();
    ASSERT_TRUE(f.connect(profile)) << model.lastErrorMessage().value_or(QString()).toStdString();
    // One host-key question for the first connect of this profile; the reconnect below must leave
    // the count at 1.
    EXPECT_EQ(f.prompts, 1);
    EXPECT_EQ(statuses,
              (QList<std::optional<QString>>{QStringLiteral("SFTP verbindet..."), QStringLiteral("SFTP verbunden")}));
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(model.remotePath(), f.remote.path());
    // Both folders come before the file notiz.txt in the expected order.
    EXPECT_EQ(namesOf(model.remoteItems()), (QStringList{"eins", "zwei", "notiz.txt"}));
    EXPECT_EQ(namesOf(model.displayedRemoteItems()), (QStringList{"eins", "zwei", "notiz.txt"}));
    EXPECT_TRUE(model.selectedRemoteItemIDs().isEmpty());
    ASSERT_TRUE(model.lastConnectedProfile());
    EXPECT_EQ(model.lastConnectedProfile()->id, profile.id);
    EXPECT_TRUE(model.isKeepaliveRunning());
    EXPECT_EQ(upkept.inhibitor->acquired, 1);
    EXPECT_EQ(upkept.inhibitor->lastReason, QStringLiteral("Korvane: aktive SFTP-Verbindung"));

    model.setSelectedRemoteItemIDs({f.remotePath(QStringLiteral("notiz.txt"))});
    // canDownload holds for the file and not for the folder eins, while canActOnRemoteSelection
    // holds for both, so downloading is gated apart from the other actions.
    EXPECT_TRUE(model.canDownload());
    EXPECT_TRUE(model.canActOnRemoteSelection());
    model.setSelectedRemoteItemIDs({f.remotePath(QStringLiteral("eins"))});
    EXPECT_FALSE(model.canDownload());
    EXPECT_TRUE(model.canActOnRemoteSelection());

    // Connecting again shows the start folder again, asks nothing and takes no second lock.
    ASSERT_TRUE(finish(model.navigateRemote(f.remotePath(QStringLiteral("zwei")))));
    // The reconnect comes after entering zwei, yet it returns to the start folder. acquired stays
    // 1 and released 0, so the lock is kept across the reconnect, not dropped and taken again.
    ASSERT_TRUE(f.connect(profile));
    EXPECT_EQ(model.remotePath(), f.remote.path());
    EXPECT_EQ(f.prompts, 1);
    EXPECT_EQ(upkept.inhibitor->acquired, 1);
    EXPECT_EQ(upkept.inhibitor->released, 0);
    EXPECT_TRUE(model.isKeepaliveRunning());
}

TEST(SFTPViewModelSshd, NavigatesTheRemoteFoldersAndAFailedListingKeepsTheConnection)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(30s));
    SFTPViewModel &model = *f.model;
    ASSERT_TRUE(f.connect(f.keyProfile()));

    // A stale selection; entering a folder must clear it.
    model.setSelectedRemoteItemIDs({QStringLiteral("/x")});
    ASSERT_TRUE(finish(model.openRemote(entry(model.remoteItems(), QStringLiteral("zwei")))));
    EXPECT_EQ(model.remotePath(), f.remotePath(QStringLiteral("zwei")));
    EXPECT_EQ(namesOf(model.remoteItems()), QStringList{"drei"});
    EXPECT_TRUE(model.selectedRemoteItemIDs().isEmpty());
    // A file entry is not entered.
    ASSERT_TRUE(finish(model.navigateRemote(QStringLiteral(" ") + f.remote.path() + QStringLiteral("\t"))));
    // The path was given with a leading space and a trailing tab; the plain path here shows both
    // were trimmed.
    EXPECT_EQ(model.remotePath(), f.remote.path());
    // Opening a file entry leaves the remote path where it was.
    ASSERT_TRUE(finish(model.openRemote(entry(model.remoteItems(), QStringLiteral("notiz.txt")))));
    EXPECT_EQ(model.remotePath(), f.remote.path());

    ASSERT_TRUE(finish(model.navigateRemote(f.remotePath(QStringLiteral("zwei/drei")))));
    // drei has no entries.
    EXPECT_TRUE(model.remoteItems().isEmpty());
    ASSERT_TRUE(finish(model.goUpRemote()));
    EXPECT_EQ(model.remotePath(), f.remotePath(QStringLiteral("zwei")));
    EXPECT_EQ(namesOf(model.remoteItems()), QStringList{"drei"});

    // The same path again lists nothing anew.
    QDir(f.remotePath(QStringLiteral("zwei"))).mkdir(QStringLiteral("neu"));
    // Going to the current path again does not list it anew, so the newly made "neu" appears only
    // after refreshRemote.
    ASSERT_TRUE(finish(model.navigateRemote(f.remotePath(QStringLiteral("zwei")))));
    EXPECT_EQ(namesOf(model.remoteItems()), QStringList{"drei"});
    ASSERT_TRUE(finish(model.refreshRemote()));
    EXPECT_EQ(namesOf(model.remoteItems()), (QStringList{"drei", "neu"}));

    // A folder that does not exist is the server's answer, not a lost connection.
    const QString missing = f.remotePath(QStringLiteral("fehlt"));
    // The failed listing still moves the path to the missing folder and empties the items. The
    // error is the user message of an sftpStatus error for opendir with SSH_FX_NO_SUCH_FILE, and
    // the connection and keepalive stay up.
    ASSERT_TRUE(finish(model.navigateRemote(missing)));
    EXPECT_EQ(model.remotePath(), missing);
    EXPECT_TRUE(model.remoteItems().isEmpty());
    EXPECT_EQ(model.lastErrorMessage(),
              userFacingMessage(SSHClientError(SSHClientError::Case::sftpStatus, missing, QStringLiteral("opendir"),
                                               SSH_FX_NO_SUCH_FILE)));
    EXPECT_TRUE(model.isRemoteConnected());
    EXPECT_TRUE(model.isKeepaliveRunning());
    // Going up from the missing folder lists the start folder again and clears the error.
    ASSERT_TRUE(finish(model.goUpRemote()));
    EXPECT_EQ(namesOf(model.remoteItems()), (QStringList{"eins", "zwei", "notiz.txt"}));
    EXPECT_FALSE(model.lastErrorMessage());

    // Up to the root and no further.
    for (int step = 0; step < 20 && model.remotePath() != QStringLiteral("/"); ++step)
        ASSERT_TRUE(finish(model.goUpRemote()));
    // The loop above stops after 20 steps, so a goUpRemote that never reaches the root fails here
    // instead of looping forever.
    EXPECT_EQ(model.remotePath(), QStringLiteral("/"));
    EXPECT_TRUE(namesOf(model.remoteItems()).contains(QStringLiteral("etc")));
    // One more step up at the root stays at "/".
    ASSERT_TRUE(finish(model.goUpRemote()));
    EXPECT_EQ(model.remotePath(), QStringLiteral("/"));
}

// A folder that the server lists without end (batches without entries only, as "/leer" of the made-up trees), or
// with more entries or a longer name than a listing takes, fails in itself: the pane says so of the folder, and the
// browser stays connected. The next folder is listed on the same connection, also on a server of one channel per
// connection, where the listing shares its channel with everything else; so is the folder of a removal that fails
// at the listing of the folder removed.
TEST(SFTPViewModelSshd, AListingThatFailsInItselfKeepsTheConnection)
{
    KORVANE_REQUIRE_SSHD(sshd);
    RemoteTreeLimits limits;
    // The made-up server gets listingEntries + 1, so 2001, as its last argument, one past this
    // limit; "/viele" has to trip the entry limit.
    limits.listingEntries = 2000;
    const QString madeUp = QStringLiteral("Subsystem sftp /usr/bin/python3 ") +
                           SshTestPeers::madeUpTreesSftpServer(sshd) + QStringLiteral(" 3 ") +
                           QString::number(limits.listingEntries + 1);
    // The second setup adds MaxSessions 1, which lets sshd open only one session per connection,
    // so the listing and every other request share one channel.
    const struct {
        const char *name;
        QStringList configuration;
    } servers[] = {
        {"a server of several channels per connection", {madeUp}},
        {"a server of one channel per connection", {madeUp, QStringLiteral("MaxSessions 1")}},
    };
    // Each failing folder with the exact text the pane must show. The numbers use German digit
    // grouping, "2.000" for the limit set above.
    const struct {
        QString folder;
        QString text;
    } folders[] = {
        {QStringLiteral("/leer"),
         QStringLiteral("Der Server hat die Auflistung des Remote-Ordners nicht beendet: /leer")},
        {QStringLiteral("/viele"),
         QStringLiteral("Der Remote-Ordner hat mehr als 2.000 Einträge und wird nicht gelesen: /viele")},
        {QStringLiteral("/lang"), QStringLiteral("Der Server nennt im Remote-Ordner einen Namen mit mehr als 4.096 "
                                                 "Bytes; der Ordner wird nicht gelesen: /lang")},
    };
    // A folder the made-up server lists normally; going there after each failure proves that
    // listings still work on the same connection.
    const QString elsewhere = QStringLiteral("/tief/d");
    for (const auto &server : servers) {
        SCOPED_TRACE(server.name);
        // The derived sshd runs with the extra configuration on its own port, and only the
        // profile's port points to it.
        const SshTestPeers::DerivedSshd derived(sshd, server.configuration);
        LiveFixture f(sshd, SFTPViewModel::Upkeep{}, limits);
        SFTPViewModel &model = *f.model;
        SSHProfile profile = f.keyProfile();
        profile.port = derived.port();
        profile.sftpStartDirectory = QStringLiteral("/tief");
        ASSERT_TRUE(f.connect(profile)) << model.lastErrorMessage().value_or(QString()).toStdString();
        for (const auto &row : folders) {
            SCOPED_TRACE(row.folder.toStdString());
            ASSERT_TRUE(finish(model.navigateRemote(row.folder)));
            EXPECT_EQ(model.remotePath(), row.folder);
            EXPECT_TRUE(model.remoteItems().isEmpty());
            EXPECT_EQ(model.lastErrorMessage(), row.text);
            EXPECT_TRUE(model.isRemoteConnected());
            EXPECT_FALSE(model.wasConnectionLost());
            // A refresh meets the same failure and shows the same text again; it does not clear
            // it.
            ASSERT_TRUE(finish(model.refreshRemote()));
            EXPECT_EQ(model.lastErrorMessage(), row.text);

            ASSERT_TRUE(finish(model.navigateRemote(elsewhere)));
            // Moving to another folder clears the error left by the failed one.
            EXPECT_FALSE(model.lastErrorMessage());
            EXPECT_EQ(namesOf(model.remoteItems()), QStringList{"d"});

            // The pane's removal of the folder lists it first; the pane lists its own folder afterwards.
            FileItem removed;
            // Built by hand because the folder is not in the current listing; the name is the path
            // without its slash, so "/leer" gives "leer".
            removed.name = row.folder.mid(1);
            removed.path = row.folder;
            removed.kind = FileItemKind::directory;
            // The removal lists the folder first and fails with the folder's own text. The pane
            // stays on /tief/d with its listing, and the connection is neither closed nor marked
            // lost.
            ASSERT_TRUE(finish(model.deleteRemote(removed)));
            EXPECT_EQ(model.lastErrorMessage(), row.text);
            EXPECT_TRUE(model.isRemoteConnected());
            EXPECT_FALSE(model.wasConnectionLost());
            EXPECT_EQ(namesOf(model.remoteItems()), QStringList{"d"});
            // Going up from /tief/d lists /tief, which clears the error.
            ASSERT_TRUE(finish(model.goUpRemote()));
            EXPECT_FALSE(model.lastErrorMessage());
            EXPECT_EQ(model.remotePath(), QStringLiteral("/tief"));
            EXPECT_EQ(namesOf(model.remoteItems()), QStringList{"d"});
        }
    }
}

TEST(SFTPViewModelSshd, ALostConnectionIsMarkedAndTheNextConnectKeepsOneLock)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(20ms, true));
    SFTPViewModel &model = *f.model;
    const SSHProfile profile = f.keyProfile();
    ASSERT_TRUE(f.connect(profile));
    ASSERT_TRUE(finish(model.navigateRemote(f.remotePath(QStringLiteral("zwei")))));
    // At least one server-side session must have been killed, so that the refresh below meets a
    // dead connection.
    ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);

    // The refresh itself finishes; the loss shows in the model's state, not in finish.
    ASSERT_TRUE(finish(model.refreshRemote()));
    EXPECT_FALSE(model.isRemoteConnected());
    EXPECT_TRUE(model.remoteItems().isEmpty());
    ASSERT_TRUE(model.lastErrorMessage());
    // What stays for the reconnect: the path, the profile, the lock.
    EXPECT_EQ(model.remotePath(), f.remotePath(QStringLiteral("zwei")));
    ASSERT_TRUE(model.lastConnectedProfile());
    EXPECT_TRUE(upkept.inhibitor->held);
    // Once the loss is seen the keepalive stops. The predicate below never holds, so waitUntil
    // waits its full 200 ms, and no probe may start in that time.
    EXPECT_TRUE(waitUntil([&] { return !model.isKeepaliveRunning(); }));
    const int probes = upkept.probes->started;
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(upkept.probes->started, probes);

    ASSERT_TRUE(f.connect(profile)) << model.lastErrorMessage().value_or(QString()).toStdString();
    // The reconnect lists the start folder, not the path kept from before the loss, and the
    // keepalive probes start again.
    EXPECT_EQ(model.remotePath(), f.remote.path());
    EXPECT_TRUE(model.isKeepaliveRunning());
    EXPECT_TRUE(waitUntil([&] { return upkept.probes->started > probes; }));
    // The lock taken at the first connect was kept through the loss, so the reconnect takes no
    // second one.
    EXPECT_EQ(upkept.inhibitor->acquired, 1);
    EXPECT_EQ(upkept.inhibitor->released, 0);
}

TEST(SFTPViewModelSshd, DisconnectResetsTheRemoteSideAndKeepsThePath)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(30s));
    SFTPViewModel &model = *f.model;
    ASSERT_TRUE(f.connect(f.keyProfile()));
    ASSERT_TRUE(finish(model.navigateRemote(f.remotePath(QStringLiteral("zwei")))));
    model.setSelectedRemoteItemIDs({f.remotePath(QStringLiteral("zwei/drei"))});
    // The search query is set so that the checks after the disconnect show it survives.
    model.setRemoteSearchQuery(QStringLiteral("d"));
    const ClipboardEntry local{{FileItem()}, FilePaneSource::local, ClipboardEntry::Operation::cut};
    const ClipboardEntry remote{model.remoteItems(), FilePaneSource::remote, ClipboardEntry::Operation::copy};
    // A remote clipboard entry; the disconnect must drop it.
    model.setClipboardEntry(remote);

    ASSERT_TRUE(finish(model.disconnect()));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("SFTP getrennt"));
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_FALSE(model.isRemoteConnected());
    EXPECT_FALSE(model.isBusy());
    EXPECT_TRUE(model.remoteItems().isEmpty());
    EXPECT_TRUE(model.displayedRemoteItems().isEmpty());
    EXPECT_TRUE(model.selectedRemoteItemIDs().isEmpty());
    EXPECT_FALSE(model.transferProgress());
    EXPECT_FALSE(model.lastConnectedProfile());
    EXPECT_FALSE(model.clipboardEntry());
    EXPECT_FALSE(model.isKeepaliveRunning());
    // The disconnect releases the lock once and leaves it not held. Only the remote path and the
    // search query survive.
    EXPECT_EQ(upkept.inhibitor->released, 1);
    EXPECT_FALSE(upkept.inhibitor->held);
    EXPECT_EQ(model.remotePath(), f.remotePath(QStringLiteral("zwei")));
    EXPECT_EQ(model.remoteSearchQuery(), QStringLiteral("d"));
    // The service holds no SFTP client after the disconnect.
    EXPECT_FALSE(f.service->sftpClient());

    // A local clipboard survives a disconnect; a second disconnect is harmless.
    ASSERT_TRUE(f.connect(f.keyProfile()));
    // 2 because the disconnect released the first lock, so this connect takes a new one.
    EXPECT_EQ(upkept.inhibitor->acquired, 2);
    model.setClipboardEntry(local);
    ASSERT_TRUE(finish(model.disconnect()));
    // The second disconnect releases nothing more (released stays 2) and keeps the local clipboard
    // entry.
    ASSERT_TRUE(finish(model.disconnect()));
    EXPECT_EQ(model.clipboardEntry(), local);
    EXPECT_EQ(upkept.inhibitor->released, 2);

    // A wake-up after the disconnect checks nothing.
    const int verifications = f.trust->verifications;
    upkept.wakeMonitor->wake();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(f.trust->verifications, verifications);
    EXPECT_FALSE(model.isRemoteConnected());
}

TEST(SFTPViewModelSshd, AListingThatEndsAfterItsConnectionChangesNothing)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(30s));
    SFTPViewModel &model = *f.model;
    // Each relayed connection's listing is held up by a server that stops answering.
    SshTestPeers::FreezableRelay first(sshd.port);
    SSHProfile relayed = f.keyProfile(QStringLiteral("Hinter Relay"));
    relayed.port = first.port();
    ASSERT_TRUE(f.connect(relayed));

    // "Trennen" while a listing waits: its failure is not a lost connection, and no error shows.
    first.freeze();
    // Running starts the refresh without waiting for it, so the disconnect happens while the
    // frozen relay holds the listing.
    Running stalled(model.refreshRemote());
    ASSERT_TRUE(finish(model.disconnect()));
    // The stalled listing ends only after the disconnect; its failure must not mark a loss or set
    // an error.
    ASSERT_TRUE(stalled.waitForEnd());
    EXPECT_FALSE(model.wasConnectionLost());
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(model.statusMessage(), QStringLiteral("SFTP getrennt"));
    EXPECT_TRUE(model.remoteItems().isEmpty());

    // Another profile connected right after "Trennen": the old listing's end leaves the new connection alone.
    SshTestPeers::FreezableRelay second(sshd.port);
    relayed.port = second.port();
    ASSERT_TRUE(f.connect(relayed));
    second.freeze();
    Running late(model.refreshRemote());
    ASSERT_TRUE(finish(model.disconnect()));
    const SSHProfile other = f.passwordProfile();
    // The new connect is waited for first, and the old listing ends after it. That listing's
    // failure must leave the password profile's connection, status and path untouched.
    Running connecting(model.connect(other));
    ASSERT_TRUE(connecting.waitForEnd());
    ASSERT_TRUE(late.waitForEnd());
    EXPECT_TRUE(model.isRemoteConnected());
    EXPECT_FALSE(model.wasConnectionLost());
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(model.statusMessage(), QStringLiteral("SFTP verbunden"));
    // The password profile starts in that user's home folder.
    EXPECT_EQ(model.remotePath(), sshd.passwordUserHome);
    ASSERT_TRUE(model.lastConnectedProfile());
    EXPECT_EQ(model.lastConnectedProfile()->id, other.id);
}

TEST(SFTPViewModelSshd, ARemoteClipboardEntryBelongsToTheHostItWasTakenFrom)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(30s));
    SFTPViewModel &model = *f.model;
    const SSHProfile first = f.keyProfile(QStringLiteral("Erster"));
    const SSHProfile second = f.passwordProfile(QStringLiteral("Zweiter"));
    ASSERT_TRUE(f.connect(first));
    // A cut of notiz.txt taken from the first profile's host.
    const ClipboardEntry cut{{entry(model.remoteItems(), QStringLiteral("notiz.txt"))},
                             FilePaneSource::remote,
                             ClipboardEntry::Operation::cut};
    model.setClipboardEntry(cut);

    // Connecting the same profile again keeps it: its paths still name that host's files.
    ASSERT_TRUE(f.connect(first));
    // The same profile again keeps the entry.
    EXPECT_EQ(model.clipboardEntry(), cut);

    // Another profile: the entry's paths would name files of the wrong host.
    ASSERT_TRUE(f.connect(second)) << model.lastErrorMessage().value_or(QString()).toStdString();
    // Connecting a different profile drops the remote entry.
    EXPECT_FALSE(model.clipboardEntry());

    // A local entry is not tied to a host.
    const ClipboardEntry local{{FileItem()}, FilePaneSource::local, ClipboardEntry::Operation::copy};
    model.setClipboardEntry(local);
    // Connecting first while second is connected still keeps a local entry.
    ASSERT_TRUE(f.connect(first));
    EXPECT_EQ(model.clipboardEntry(), local);
}

TEST(SFTPViewModelSshd, TheKeepaliveProbesOneAtATimeAndNotWhileAnActionRuns)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(10ms, true));
    SFTPViewModel &model = *f.model;
    const SSHProfile profile = f.keyProfile();
    ASSERT_TRUE(f.connect(profile));

    // A probe that does not come back holds its loop: a second connect starts no second one.
    upkept.probes->gate = OneShot<bool>();
    ASSERT_TRUE(waitUntil([&] { return upkept.probes->inFlight == 1; }));
    // A reconnect while a probe is stuck; over the next 300 ms mostInFlight stays 1, so no second
    // probe loop starts.
    ASSERT_TRUE(f.connect(profile));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(upkept.probes->mostInFlight, 1);
    const OneShot<bool> stuck = *upkept.probes->gate;
    // The gate is cleared before the stuck probe is answered, so the probes after it run without
    // waiting. started reaching 3 with mostInFlight at 1 shows they still run one at a time.
    upkept.probes->gate.reset();
    OneShot<bool>(stuck).resume(false);
    ASSERT_TRUE(waitUntil([&] { return upkept.probes->started >= 3; }));
    EXPECT_EQ(upkept.probes->mostInFlight, 1);

    // While a connect waits for its host-key check, the ticks pass without a probe.
    f.trust->hold = OneShot<bool>();
    Running reconnect(model.connect(profile));
    ASSERT_TRUE(waitUntil([&] { return upkept.probes->inFlight == 0 && model.isBusy(); }));
    const int before = upkept.probes->started;
    waitUntil([] { return false; }, 300);
    // No probe starts while the connect waits, though the keepalive timer keeps running.
    EXPECT_EQ(upkept.probes->started, before);
    EXPECT_TRUE(model.isKeepaliveRunning());
    // Resuming with true accepts the key; the connect ends and the probes start again.
    OneShot<bool>(*f.trust->hold).resume(true);
    f.trust->hold.reset();
    ASSERT_TRUE(reconnect.waitForEnd());
    EXPECT_TRUE(model.isRemoteConnected());
    EXPECT_TRUE(waitUntil([&] { return upkept.probes->started > before; }));
    EXPECT_EQ(upkept.probes->mostInFlight, 1);
}

TEST(SFTPViewModelSshd, AFailedKeepaliveProbeIsOnlyLogged)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    LiveFixture f(sshd, upkept.upkeep(20ms));
    SFTPViewModel &model = *f.model;
    ASSERT_TRUE(f.connect(f.keyProfile()));
    const QList<FileItem> items = model.remoteItems();
    LogCapture log;
    ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);

    // Counts error records in category SFTP that begin with "Keepalive failed: ".
    const auto keepaliveFailures = [&] {
        return log.count([](const LogRecord &record) {
            return record.level == LogLevel::error && record.category == QStringLiteral("SFTP") &&
                   record.message.startsWith(QStringLiteral("Keepalive failed: "));
        });
    };
    // Two failures, not one, show that the loop goes on after a failed probe. Status, items,
    // connection and lock stay as they were.
    ASSERT_TRUE(waitUntil([&] { return keepaliveFailures() >= 2; }));
    EXPECT_TRUE(model.isRemoteConnected());
    EXPECT_EQ(model.statusMessage(), QStringLiteral("SFTP verbunden"));
    EXPECT_FALSE(model.lastErrorMessage());
    EXPECT_EQ(model.remoteItems(), items);
    EXPECT_TRUE(model.isKeepaliveRunning());
    EXPECT_TRUE(upkept.inhibitor->held);
}

// A wake-up whose check is still running when the user disconnects must not bring the connection back.
TEST(SFTPViewModelSshd, ADisconnectDuringTheWakeCheckStaysDisconnected)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Upkept upkept;
    // A one-hour interval, so within this test only the wake starts a probe.
    LiveFixture f(sshd, upkept.upkeep(1h, true));
    SFTPViewModel &model = *f.model;
    ASSERT_TRUE(f.connect(f.keyProfile()));
    const int verifications = f.trust->verifications;

    // The gate holds the wake check's probe in flight while the disconnect runs.
    upkept.probes->gate = OneShot<bool>();
    upkept.wakeMonitor->wake();
    ASSERT_TRUE(waitUntil([&] { return upkept.probes->inFlight == 1; }));
    ASSERT_TRUE(finish(model.disconnect()));
    // A successful answer that comes after the disconnect must not reconnect. Verifications stay
    // the same, the probe is no longer in flight, and the status stays "SFTP getrennt".
    OneShot<bool>(*upkept.probes->gate).resume(true);
    upkept.probes->gate.reset();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(upkept.probes->inFlight, 0);
    EXPECT_EQ(f.trust->verifications, verifications);
    EXPECT_FALSE(model.isRemoteConnected());
    EXPECT_EQ(model.statusMessage(), QStringLiteral("SFTP getrennt"));
}
