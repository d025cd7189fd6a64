#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the thread that made the object, so that the application
// can quit in order (flushing its stores) instead of being killed. The handlers only write one byte into a
// pipe; the GUI thread reads it through a socket notifier.
//
// One instance per process at a time; the destructor restores the handlers that were installed before.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
