#pragma once

#include "Korvane/Platform/Power/WakeMonitor.h"

#include <QDBusConnection>

// Wake-ups as systemd-logind announces them on `bus`: its signal PrepareForSleep(false) after a resume.
class LogindWakeMonitor : public WakeMonitor {
    Q_OBJECT

public:
    explicit LogindWakeMonitor(QDBusConnection bus, QObject *parent = nullptr);

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);
};
