#pragma once

#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/Power/IdleSleepInhibitor.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

class Logger;
class QDBusPendingCallWatcher;

// The idle-sleep lock of systemd-logind: Inhibit("idle", "Korvane", reason, "block") on `bus`, held for as long as
// the descriptor that logind hands out stays open. The descriptor is close-on-exec, so child processes (ssh, the
// key scanner) never keep the lock alive after Korvane gives it back. The call never blocks the GUI thread.
class LogindIdleSleepInhibitor : public QObject, public IdleSleepInhibitor {
    Q_OBJECT

public:
    // `logger` records refusals; the lock itself reports nothing to the user.
    LogindIdleSleepInhibitor(QDBusConnection bus, const Logger &logger, QObject *parent = nullptr);
    ~LogindIdleSleepInhibitor() override;

    void acquire(const QString &reason) override;
    void release() override;
    bool isActive() const override;

    // The descriptor that holds the lock, -1 while none is held.
    int heldDescriptor() const { return m_descriptor.get(); }

private:
    void takeAnswer(QDBusPendingCallWatcher *watcher);

    QDBusConnection m_bus;
    const Logger *m_logger;
    QPointer<QDBusPendingCallWatcher> m_pending;
    // Whether the caller wants the lock; an answer that arrives after release() is given back at once.
    bool m_wanted = false;
    FileDescriptor m_descriptor;
};
