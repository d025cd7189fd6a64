#include "Korvane/Platform/Power/LogindWakeMonitor.h"

LogindWakeMonitor::LogindWakeMonitor(QDBusConnection bus, QObject *parent)
    : WakeMonitor(parent)
{
    // Without a bus or without logind nothing ever arrives, which is all a missing power manager means here.
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
}

void LogindWakeMonitor::prepareForSleep(bool goingToSleep)
{
    if (!goingToSleep)
        Q_EMIT woke();
}
