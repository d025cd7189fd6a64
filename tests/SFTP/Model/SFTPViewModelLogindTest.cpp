// The browser model with the real logind idle-sleep lock and wake-ups (python3-dbusmock's logind on a private
// system bus) against the private sshd.
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/Power/LogindIdleSleepInhibitor.h"
#include "Korvane/Platform/Power/LogindWakeMonitor.h"
#include "SFTPLiveFixture.h"
#include "support/LogCapture.h"
#include "support/LogindMock.h"
#include "support/SshdSessions.h"

#include <gtest/gtest.h>

using namespace SFTPModelTest;
using namespace std::chrono_literals;

namespace {

// Builds an Upkeep whose idle-sleep inhibitor and wake monitor both talk to the system bus, where
// the test's logind mock answers.
SFTPViewModel::Upkeep logindUpkeep()
{
    SFTPViewModel::Upkeep upkeep;
    upkeep.idleSleepInhibitor =
        std::make_shared<LogindIdleSleepInhibitor>(QDBusConnection::systemBus(), Logger::sftp());
    upkeep.wakeMonitor = std::make_shared<LogindWakeMonitor>(QDBusConnection::systemBus());
    return upkeep;
}

// Counts the inhibitors that the logind mock currently holds.
qsizetype inhibitorCount()
{
    return LogindMock::inhibitors().size();
}

} // namespace

TEST(SFTPViewModelLogind, OneIdleLockFromConnectUntilDisconnect)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // Without a system bus no lock could be taken, so the test stops here with that reason.
    ASSERT_TRUE(QDBusConnection::systemBus().isConnected()) << "no private system bus: run through launch --logind";
    LiveFixture f(sshd, logindUpkeep());
    SFTPViewModel &model = *f.model;
    // No lock exists before the first connect.
    EXPECT_EQ(inhibitorCount(), 0);
    const SSHProfile profile = f.keyProfile();
    ASSERT_TRUE(f.connect(profile)) << model.lastErrorMessage().value_or(QString()).toStdString();
    // The lock may appear some time after connect() returns, so the test waits up to 10 s for it.
    ASSERT_TRUE(waitUntil([] { return inhibitorCount() > 0; }, 10000));
    const QList<LogindMock::Inhibitor> held = LogindMock::inhibitors();
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.at(0).what, QStringLiteral("idle"));
    EXPECT_EQ(held.at(0).who, QStringLiteral("Korvane"));
    EXPECT_EQ(held.at(0).why, QStringLiteral("Korvane: aktive SFTP-Verbindung"));
    EXPECT_EQ(held.at(0).mode, QStringLiteral("block"));

    // Connecting again, with the same profile and then with another, must not add a second lock.
    ASSERT_TRUE(f.connect(profile));
    ASSERT_TRUE(f.connect(f.passwordProfile()));
    // With a condition that never holds, waitUntil amounts to a fixed 200 ms pause, giving a late
    // second lock time to appear before the count is checked.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(inhibitorCount(), 1);

    ASSERT_TRUE(finish(model.disconnect()));
    // After disconnect the lock must be released, and the model must report that it holds none.
    EXPECT_TRUE(waitUntil([] { return inhibitorCount() == 0; }, 10000));
    EXPECT_FALSE(model.hasSleepAssertion());
}

TEST(SFTPViewModelLogind, AWakeWithALiveSessionChangesNothing)
{
    KORVANE_REQUIRE_SSHD(sshd);
    LiveFixture f(sshd, logindUpkeep());
    SFTPViewModel &model = *f.model;
    ASSERT_TRUE(f.connect(f.keyProfile()));
    ASSERT_TRUE(finish(model.navigateRemote(f.remotePath(QStringLiteral("zwei")))));
    int changes = 0;
    // Every listed signal counts as a change; a wake over a live session must emit none of them.
    for (auto signal : {&SFTPViewModel::isRemoteConnectedChanged, &SFTPViewModel::remoteItemsChanged,
                        &SFTPViewModel::remotePathChanged, &SFTPViewModel::statusMessageChanged,
                        &SFTPViewModel::lastErrorMessageChanged, &SFTPViewModel::isBusyChanged})
        QObject::connect(&model, signal, [&] { ++changes; });
    // The number of host-key verifications so far, so that an extra check caused by the wake would
    // show.
    const int verifications = f.trust->verifications;
    LogCapture log;

    // A sleep followed by a wake; the log line is the only sign that the wake was handled.
    ASSERT_TRUE(LogindMock::emitPrepareForSleep(true));
    ASSERT_TRUE(LogindMock::emitPrepareForSleep(false));
    ASSERT_TRUE(waitUntil([&] { return log.countStartingWith(QStringLiteral("Wake: SFTP-Session lebt noch")) > 0; }));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(f.trust->verifications, verifications);
    EXPECT_TRUE(model.isRemoteConnected());
    EXPECT_EQ(model.remotePath(), f.remotePath(QStringLiteral("zwei")));
}

TEST(SFTPViewModelLogind, AWakeAfterTheServerDiedConnectsAgainThroughTheHostKeyCheck)
{
    KORVANE_REQUIRE_SSHD(sshd);
    LiveFixture f(sshd, logindUpkeep());
    SFTPViewModel &model = *f.model;
    const SSHProfile profile = f.keyProfile();
    ASSERT_TRUE(f.connect(profile));
    ASSERT_TRUE(finish(model.navigateRemote(f.remotePath(QStringLiteral("zwei")))));
    ASSERT_TRUE(waitUntil([] { return inhibitorCount() == 1; }, 10000));
    const int verifications = f.trust->verifications;
    QList<std::optional<QString>> statuses;
    QObject::connect(&model, &SFTPViewModel::statusMessageChanged, [&] { statuses << model.statusMessage(); });
    bool emptied = false;
    QObject::connect(&model, &SFTPViewModel::remoteItemsChanged, [&] { emptied |= model.remoteItems().isEmpty(); });
    LogCapture log;

    // Ends the server side of the sessions on the sshd's port; more than zero proves that a
    // session was there to end.
    ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);
    // Only the wake is sent, with no sleep before it.
    ASSERT_TRUE(LogindMock::emitPrepareForSleep(false));
    // Waits for the two connection texts and for the model to be idle; the error, if any, is
    // printed.
    ASSERT_TRUE(waitUntil([&] { return statuses.size() >= 2 && !model.isBusy(); }))
        << model.lastErrorMessage().value_or(QString()).toStdString();

    EXPECT_EQ(log.countStartingWith(QString::fromUtf8("Wake: SFTP-Session tot \u2013 Reconnect")), 1);
    // Reconnecting went through exactly one more host-key verification.
    EXPECT_EQ(f.trust->verifications, verifications + 1);
    // The remote listing was emptied at some point during the reconnect.
    EXPECT_TRUE(emptied);
    EXPECT_EQ(statuses,
              (QList<std::optional<QString>>{QStringLiteral("SFTP verbindet..."), QStringLiteral("SFTP verbunden")}));
    EXPECT_TRUE(model.isRemoteConnected());
    EXPECT_FALSE(model.lastErrorMessage());
    // The start folder again, with a fresh session.
    EXPECT_EQ(model.remotePath(), f.remote.path());
    EXPECT_EQ(namesOf(model.remoteItems()), (QStringList{"eins", "zwei", "notiz.txt"}));
    ASSERT_TRUE(finish(model.refreshRemote()));
    EXPECT_TRUE(model.isRemoteConnected());
    // The fresh session keeps a single lock.
    EXPECT_EQ(inhibitorCount(), 1);
}
