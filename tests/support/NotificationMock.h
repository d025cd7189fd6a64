/*
 * Starts the mock daemon as a child process with its parameters as compact JSON. It waits up to 20
 * seconds for its name to appear on the session bus, and on destruction terminates it, killing it
 * after five seconds. notifications() asks the mock for its recorded Notify calls and turns each
 * into a Notification. A test should check isRunning() before relying on any of it.
 */
#pragma once

// python3-dbusmock's notification server on the session bus of `launch --logind`, started by the test that needs it
// and ended with it; it records each Notify call, which the test reads back.
#include "support/DBusMockCalls.h"
#include "support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

class NotificationMock {
public:
    struct Notification {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");

    // `capabilities`: what GetCapabilities answers, blank-separated.
    explicit NotificationMock(const QString &capabilities)
    {
        const QJsonObject parameters{{QStringLiteral("capabilities"), capabilities}};
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                         QStringLiteral("notification_daemon"), QStringLiteral("-p"),
                         QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
        // Polls the session bus until the name is registered; if that fails within 20000 ms,
        // isRunning() stays false and nothing is thrown.
        m_running = waitUntil(
            [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value(); }, 20000);
    }
    ~NotificationMock()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        // Waits once more after kill(), so the process has ended before the QProcess goes away.
        m_process.waitForFinished(5000);
    }

    bool isRunning() const { return m_running; }

    QList<Notification> notifications() const
    {
        QList<Notification> found;
        const QList<QVariantList> calls =
            dbusMockCalls(service, QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("Notify"));
        for (const QVariantList &arguments : calls) {
            // Notify carries app name, replaces id, icon, summary, body, actions, hints and
            // timeout; calls with fewer than seven arguments are skipped, and the id and actions
            // are not kept.
            if (arguments.size() < 7)
                continue;
            Notification notification;
            notification.appName = arguments.at(0).toString();
            notification.appIcon = arguments.at(2).toString();
            notification.summary = arguments.at(3).toString();
            notification.body = arguments.at(4).toString();
            // The hints dictionary arrives as an a{sv} QDBusArgument rather than a map, so it is
            // streamed into the QVariantMap.
            const QDBusArgument hints = arguments.at(6).value<QDBusArgument>();
            hints >> notification.hints;
            found << notification;
        }
        return found;
    }

private:
    QProcess m_process;
    bool m_running = false;
};
