#pragma once

#include <QObject>

// Tells when the computer has woken from suspend. GUI thread.
class WakeMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void woke();
};
