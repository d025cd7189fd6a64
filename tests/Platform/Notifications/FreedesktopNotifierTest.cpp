// Desktop notifications against python3-dbusmock's notification server on a private session bus.
#include "Korvane/Platform/Notifications/FreedesktopNotifier.h"

#include "Korvane/Platform/Logger.h"
#include "support/LogCapture.h"
#include "support/NotificationMock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

namespace {

// The exact line the notifier logs when no server takes a notification; it is matched whole.
const QString deniedLine = QString::fromUtf8("Notifications: denied \u2013 Hinweis nicht zugestellt.");
// Markup and an ampersand show whether the body is escaped for a server that reads markup.
const QString body = QStringLiteral("5 Datei(en) nach /srv/<b>a & b</b>");

} // namespace

TEST(FreedesktopNotifier, PostsOnceWithTheBodyAsTheServerShowsItLiterally)
{
    // Both tests need the private session bus the test launcher starts and stop here without it.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus: run through launch --logind";
    struct Case {
        QString capabilities;
        QString shownBody;
    };
    // A server that reads markup would take "<b>" for bold and "&" for an entity.
    const QList<Case> cases{
        {QStringLiteral("body body-markup"), QStringLiteral("5 Datei(en) nach /srv/&lt;b&gt;a &amp; b&lt;/b&gt;")},
        {QStringLiteral("body"), body},
    };
    // One mock server per case, so each case sees only its own notification and the capabilities
    // it advertises.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capabilities.toStdString());
        NotificationMock mock(c.capabilities);
        ASSERT_TRUE(mock.isRunning());
        FreedesktopNotifier notifier(QDBusConnection::sessionBus());
        int delivered = 0;
        QObject::connect(&notifier, &FreedesktopNotifier::delivered, [&] { ++delivered; });
        notifier.post(QStringLiteral("Upload abgeschlossen"), body);
        // Posting is asynchronous; the test waits up to ten seconds for delivered.
        ASSERT_TRUE(waitUntil([&] { return delivered == 1; }, 10000));

        const QList<NotificationMock::Notification> shown = mock.notifications();
        // Exactly one notification: the post must be neither retried nor doubled.
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.at(0).appName, QStringLiteral("Korvane"));
        EXPECT_EQ(shown.at(0).summary, QStringLiteral("Upload abgeschlossen"));
        EXPECT_EQ(shown.at(0).body, c.shownBody);
        // The desktop-entry hint ties the notification to the application's desktop file.
        EXPECT_EQ(shown.at(0).hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("org.vantrel.Korvane"));
    }
}

TEST(FreedesktopNotifier, WithoutAServerNothingIsShownAndOneLineLogged)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus: run through launch --logind";
    LogCapture log;
    // No mock runs here, so the notification call finds no server.
    FreedesktopNotifier notifier(QDBusConnection::sessionBus());
    int failed = 0;
    QObject::connect(&notifier, &FreedesktopNotifier::failed, [&] { ++failed; });
    notifier.post(QStringLiteral("Upload abgeschlossen"), body);
    ASSERT_TRUE(waitUntil([&] { return failed == 1; }, 10000));
    // The failure is logged exactly once, at info level in the Profiles category.
    EXPECT_EQ(log.count([](const LogRecord &record) {
        return record.message == deniedLine && record.category == QStringLiteral("Profiles") &&
               record.level == LogLevel::info;
    }),
              1);

    // Nor does a program without a session bus.
    FreedesktopNotifier unconnected(QDBusConnection(QStringLiteral("none")));
    int unconnectedFailed = 0;
    QObject::connect(&unconnected, &FreedesktopNotifier::failed, [&] { ++unconnectedFailed; });
    unconnected.post(QStringLiteral("Upload abgeschlossen"), body);
    // On a bus that never connected, failed is emitted before post returns, so no wait is needed.
    EXPECT_EQ(unconnectedFailed, 1);
}
