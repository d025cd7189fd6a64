#pragma once

#include "Korvane/Platform/FileDescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// A child process in a new pseudo-terminal of its own (a new session with the terminal as its controlling
// terminal), on the GUI thread.
//
// Only this child is watched and reaped, through a pidfd (a 50 ms waitpid(pid, WNOHANG) poll where the kernel has
// none); other parts of the program run child processes too. Its end is reported once, after the output it wrote
// before it ended has been delivered. Destroying the object hangs up the terminal and reaps the child; one that
// survives the hang-up for the grace period is killed, with its process group.
class PtyProcess : public QObject {
    Q_OBJECT

public:
    explicit PtyProcess(QObject *parent = nullptr);
    ~PtyProcess() override;

    // Starts `executable` (a path; no search) with argv[0] `argv0` and `arguments`, in the current working directory.
    // `environment` holds "NAME=value" entries and is the child's whole environment; without it the child gets this
    // process's environment with TERM=xterm-256color and COLORTERM=truecolor. Returns false, doing nothing, while a
    // child runs or when no pseudo-terminal can be opened. A program that cannot be executed writes a line saying so
    // into the terminal and ends with code 127.
    bool start(const QString &executable, const QStringList &arguments, const QString &argv0,
               const std::optional<QStringList> &environment, int columns, int rows);
    bool isRunning() const { return m_pid > 0; }
    pid_t processId() const { return m_pid; }

    // Writes to the terminal's input as typed. Each call is one write(); what the terminal cannot take yet is
    // queued, in order, and written as soon as it can.
    void send(QByteArrayView bytes);
    // The child sees the new size (SIGWINCH).
    void resize(int columns, int rows);
    // SIGTERM to the child's process group, SIGKILL after the grace period if it still runs. Its end is reported.
    void terminate();

    void setTerminateGracePeriod(std::chrono::milliseconds period) { m_terminateGrace = period; }
    void setHangupGracePeriod(std::chrono::milliseconds period) { m_hangupGrace = period; }

Q_SIGNALS:
    // A chunk of the child's output. The bytes are only valid during the call.
    void dataReceived(const QByteArray &data);
    // The child ended: its exit code, or none when a signal ended it.
    void finished(std::optional<int> exitCode);

private:
    void readAvailable(bool drain);
    void writePending();
    void checkExited();
    void closeTerminal();
    void stopWatching();

    FileDescriptor m_master;
    pid_t m_pid = -1;
    FileDescriptor m_pidfd;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    std::unique_ptr<QTimer> m_exitPoll;
    std::unique_ptr<QTimer> m_killTimer;
    QByteArray m_pendingInput;
    QByteArray m_readBuffer;
    bool m_endOfOutput = false;
    std::chrono::milliseconds m_terminateGrace{3000};
    std::chrono::milliseconds m_hangupGrace{500};
};
