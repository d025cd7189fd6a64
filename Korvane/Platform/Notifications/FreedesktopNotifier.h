#pragma once

#include "Korvane/Platform/Notifications/UserNotifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

class QDBusPendingCallWatcher;

// Notifications through org.freedesktop.Notifications on the session bus: GetCapabilities first (a server that reads
// markup in the body gets it escaped, since the body carries outside text such as a server's path), then Notify with
// the application's name and its desktop entry. Both calls are asynchronous; when one fails (no notification server,
// no session bus) the message is dropped and a line is logged.
class FreedesktopNotifier : public QObject, public UserNotifier {
    Q_OBJECT

public:
    explicit FreedesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);

    void post(const QString &title, const QString &body) override;

    // The body as a server with the given capabilities shows it literally.
    static QString bodyFor(const QString &body, const QStringList &capabilities);

Q_SIGNALS:
    // A Notify call was answered, or a call failed; for tests that wait for the outcome.
    void delivered();
    void failed();

private:
    void takeCapabilities(QDBusPendingCallWatcher *watcher, const QString &title, const QString &body);
    void takeNotifyAnswer(QDBusPendingCallWatcher *watcher);
    void logFailure(const QString &detail);

    QDBusConnection m_bus;
};
