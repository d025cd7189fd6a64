// The idle-sleep lock and the wake-ups against python3-dbusmock's systemd-logind on a private system bus.
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/Power/LogindIdleSleepInhibitor.h"
#include "Korvane/Platform/Power/LogindWakeMonitor.h"
#include "support/LogindMock.h"
#include "support/WaitUntil.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

const QString reason = QStringLiteral("Korvane: aktive SFTP-Verbindung");

qsizetype inhibitorCount(const QDBusConnection &bus = QDBusConnection::systemBus())
{
    return LogindMock::inhibitors(bus).size();
}

} // namespace

TEST(LogindIdleSleepInhibitor, HoldsOneIdleLockUntilReleased)
{
    ASSERT_TRUE(QDBusConnection::systemBus().isConnected()) << "no private system bus: run through launch --logind";
    LogindIdleSleepInhibitor inhibitor(QDBusConnection::systemBus(), Logger::sftp());
    EXPECT_FALSE(inhibitor.isActive());
    inhibitor.acquire(reason);
    EXPECT_TRUE(inhibitor.isActive());
    ASSERT_TRUE(waitUntil([&] { return inhibitor.heldDescriptor() >= 0; }, 10000));

    const QList<LogindMock::Inhibitor> held = LogindMock::inhibitors();
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held.at(0).what, QStringLiteral("idle"));
    EXPECT_EQ(held.at(0).who, QStringLiteral("Korvane"));
    EXPECT_EQ(held.at(0).why, reason);
    EXPECT_EQ(held.at(0).mode, QStringLiteral("block"));

    // Asking again while it is held asks logind for nothing more.
    inhibitor.acquire(reason);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(inhibitorCount(), 1);

    inhibitor.release();
    EXPECT_FALSE(inhibitor.isActive());
    EXPECT_TRUE(waitUntil([] { return inhibitorCount() == 0; }, 10000));

    // And it can be taken again afterwards.
    inhibitor.acquire(reason);
    ASSERT_TRUE(waitUntil([&] { return inhibitor.heldDescriptor() >= 0; }, 10000));
    EXPECT_EQ(inhibitorCount(), 1);
}

// ssh children and the key scanner are started while the lock is held: they must not keep it alive.
TEST(LogindIdleSleepInhibitor, AChildProcessDoesNotKeepTheLock)
{
    LogindIdleSleepInhibitor inhibitor(QDBusConnection::systemBus(), Logger::sftp());
    inhibitor.acquire(reason);
    ASSERT_TRUE(waitUntil([&] { return inhibitor.heldDescriptor() >= 0; }, 10000));
    EXPECT_TRUE(::fcntl(inhibitor.heldDescriptor(), F_GETFD) & FD_CLOEXEC);

    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted(10000));
    inhibitor.release();
    EXPECT_TRUE(waitUntil([] { return inhibitorCount() == 0; }, 10000));
    child.kill();
    child.waitForFinished(10000);
}

TEST(LogindIdleSleepInhibitor, AReleaseBeforeTheAnswerGivesTheLockBackWhenItArrives)
{
    LogindIdleSleepInhibitor inhibitor(QDBusConnection::systemBus(), Logger::sftp());
    inhibitor.acquire(reason);
    inhibitor.release();
    EXPECT_FALSE(inhibitor.isActive());
    // logind granted it (the answer still waits in this process's queue), so it holds one for a moment.
    EXPECT_EQ(inhibitorCount(), 1);
    EXPECT_TRUE(waitUntil([] { return inhibitorCount() == 0; }, 10000));
    EXPECT_EQ(inhibitor.heldDescriptor(), -1);
}

TEST(LogindIdleSleepInhibitor, WithoutLogindNothingIsHeldAndTheNextAcquireAsksAgain)
{
    // The private session bus has no logind until this test starts one there.
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_FALSE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")));
    LogindIdleSleepInhibitor inhibitor(bus, Logger::sftp());
    inhibitor.acquire(reason);
    EXPECT_TRUE(waitUntil([&] { return !inhibitor.isActive(); }, 10000));
    EXPECT_EQ(inhibitor.heldDescriptor(), -1);

    QProcess logind;
    logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logind.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                  QStringLiteral("--template"), QStringLiteral("logind")});
    ASSERT_TRUE(logind.waitForStarted(10000));
    ASSERT_TRUE(waitUntil(
        [&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value(); }, 20000));

    inhibitor.acquire(reason);
    EXPECT_TRUE(waitUntil([&] { return inhibitor.heldDescriptor() >= 0; }, 10000));
    EXPECT_EQ(inhibitorCount(bus), 1);
    inhibitor.release();
    logind.terminate();
    logind.waitForFinished(10000);
}

TEST(LogindWakeMonitor, ReportsTheResumeNotTheSuspend)
{
    LogindWakeMonitor monitor(QDBusConnection::systemBus());
    int wakes = 0;
    QObject::connect(&monitor, &WakeMonitor::woke, &monitor, [&] { ++wakes; });
    ASSERT_TRUE(LogindMock::emitPrepareForSleep(true));
    ASSERT_TRUE(LogindMock::emitPrepareForSleep(false));
    // Signals of one sender arrive in order: when the resume has arrived, so has the suspend.
    ASSERT_TRUE(waitUntil([&] { return wakes > 0; }, 10000));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(wakes, 1);
}
