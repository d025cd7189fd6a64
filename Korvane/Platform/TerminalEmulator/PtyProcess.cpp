/*
 * Runs one child process on a fresh pseudo-terminal and relays its bytes through Qt signals on the
 * GUI thread. start() opens the master and slave and builds argv and the environment before
 * fork(); the child makes the slave its controlling terminal and standard streams before execve(),
 * and the parent keeps only the non-blocking master. Output arrives through a read notifier, and
 * input the terminal cannot take yet waits in m_pendingInput for a write notifier. The child's end
 * is seen through a pidfd notifier or a poll timer, both leading to checkExited(). stopWatching()
 * ends the watch on the child and closeTerminal() ends terminal I/O on their own, because output
 * can outlive the child.
 */
#include "Korvane/Platform/TerminalEmulator/PtyProcess.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulatorTexts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// One read() takes at most this much, so each dataReceived chunk is at most 64 KiB.
constexpr qsizetype readBufferSize = 64 * 1024;
// A flood of output is handled in slices, so that painting and input get their turn.
constexpr qint64 readBudgetMilliseconds = 12;
// Used only when no pidfd could be opened for the child.
constexpr int exitPollMilliseconds = 50;

// Returns -1 with errno ENOSYS where the headers lack the system call, and start() then falls back
// to the poll timer.
int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// NULL-terminated arrays of C strings, built before fork() so that the child only makes system calls.
class CStringList {
public:
    void add(std::string value) { m_storage.push_back(std::move(value)); }
    // Call only after the last add(): growing m_storage can move short strings and leave earlier
    // pointers dangling.
    char **data()
    {
        m_pointers.clear();
        for (std::string &value : m_storage)
            m_pointers.push_back(value.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<std::string> m_storage;
    std::vector<char *> m_pointers;
};

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// A negative pid addresses the whole process group; the fallback reaches the child alone.
bool signalGroup(pid_t pid, int signal)
{
    // The child leads its own session and process group; right after fork() it may not have set it up yet.
    return ::kill(-pid, signal) == 0 || ::kill(pid, signal) == 0;
}

// The notifier is disabled or the timer stopped so it cannot fire again before deletion; the
// released pointer leaves the member null, so a second call returns at once.
template<typename Object> void discardLater(std::unique_ptr<Object> &object)
{
    if (!object)
        return;
    if constexpr (std::is_same_v<Object, QSocketNotifier>)
        object->setEnabled(false);
    else
        object->stop();
    // It may be the sender of the signal being handled right now.
    object.release()->deleteLater();
}

} // namespace

PtyProcess::PtyProcess(QObject *parent)
    : QObject(parent)
{}

// Hangs up (SIGHUP plus closing the master), polls waitpid every 2 ms for up to m_hangupGrace,
// then sends SIGKILL and waits without a limit.
PtyProcess::~PtyProcess()
{
    if (isRunning()) {
        signalGroup(m_pid, SIGHUP);
        closeTerminal();
        QElapsedTimer waited;
        waited.start();
        int status = 0;
        for (;;) {
            const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
            if (result == m_pid || (result < 0 && errno != EINTR))
                break;
            if (waited.elapsed() >= m_hangupGrace.count()) {
                signalGroup(m_pid, SIGKILL);
                while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            ::usleep(2000);
        }
        m_pid = -1;
    }
    stopWatching();
    closeTerminal();
}

bool PtyProcess::start(const QString &executable, const QStringList &arguments, const QString &argv0,
                       const std::optional<QStringList> &environment, int columns, int rows)
{
    if (isRunning())
        return false;
    // Drops a master left open after an earlier child whose output had not yet ended.
    closeTerminal();

    // The path uses the file-name encoding; arguments and environment entries are sent as UTF-8.
    const std::string path = QFile::encodeName(executable).toStdString();
    CStringList argv;
    argv.add(utf8(argv0));
    for (const QString &argument : arguments)
        argv.add(utf8(argument));
    CStringList envp;
    if (environment) {
        for (const QString &entry : *environment)
            envp.add(utf8(entry));
    } else {
        for (char **entry = environ; entry && *entry; ++entry) {
            const std::string_view variable(*entry);
            if (variable.starts_with("TERM=") || variable.starts_with("COLORTERM="))
                continue;
            envp.add(std::string(variable));
        }
        envp.add("TERM=xterm-256color");
        envp.add("COLORTERM=truecolor");
    }
    // Built before fork() so the child only has to write it.
    const std::string failure = "\r\n" + utf8(TerminalEmulatorTexts::cannotExecute()) + path + "\r\n";

    // O_NOCTTY keeps this process from taking the terminal as its own; O_CLOEXEC keeps other
    // children from inheriting it.
    FileDescriptor masterOwner(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int master = masterOwner.get();
    if (master < 0)
        return false;
    char slaveName[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slaveName, sizeof slaveName) != 0)
        return false;
    FileDescriptor slaveOwner(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int slave = slaveOwner.get();
    if (slave < 0)
        return false;
    termios attributes{};
    if (::tcgetattr(slave, &attributes) == 0) {
        // Line editing in the kernel then erases whole UTF-8 characters.
        attributes.c_iflag |= IUTF8;
        ::tcsetattr(slave, TCSANOW, &attributes);
    }
    winsize size{};
    // A size below 1 becomes 1, e.g. 0 columns gives 1.
    size.ws_col = static_cast<unsigned short>(std::max(columns, 1));
    size.ws_row = static_cast<unsigned short>(std::max(rows, 1));
    ::ioctl(master, TIOCSWINSZ, &size);

    // Taken after the last add() and before fork(), so the child only reads ready arrays.
    char **argvData = argv.data();
    char **envpData = envp.data();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The child of a threaded program: system calls only, until execve(). DescriptorLimit's fork handler has
        // given it the descriptor limit Korvane started with.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        // The child's own copy; it never returns to where the owners above would close it.
        if (slave > STDERR_FILENO)
            ::close(slave);
        // Ignored signals and the signal mask pass through execve(), so every handler is set to
        // default and the mask emptied.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            ::sigaction(signal, &defaultAction, nullptr);
        sigset_t noSignals;
        ::sigemptyset(&noSignals);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
#ifdef SYS_close_range
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
#endif
        ::execve(path.c_str(), argvData, envpData);
        // Reached only when execve() failed; stderr is the slave, so the line shows in the
        // terminal.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, failure.data(), failure.size());
        ::_exit(127);
    }

    // Once the child and its descendants close their copies, reading the master reports the end
    // that readAvailable() watches for.
    slaveOwner.close();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = std::move(masterOwner);
    m_pid = pid;
    m_endOfOutput = false;
    // Allocated once and reused; dataReceived wraps it without copying, which is why its bytes are
    // valid only during the call.
    m_readBuffer.resize(readBufferSize);
    m_readNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read, this);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, [this] { readAvailable(false); });
    m_writeNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Write, this);
    // Stays off until send() leaves bytes queued.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &PtyProcess::writePending);

    m_pidfd.reset(openPidfd(pid));
    if (m_pidfd.isOpen()) {
        m_exitNotifier = std::make_unique<QSocketNotifier>(m_pidfd.get(), QSocketNotifier::Read, this);
        connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, &PtyProcess::checkExited);
    } else {
        m_exitPoll = std::make_unique<QTimer>(this);
        m_exitPoll->setInterval(exitPollMilliseconds);
        connect(m_exitPoll.get(), &QTimer::timeout, this, &PtyProcess::checkExited);
        m_exitPoll->start();
    }
    return true;
}

// Reads until EAGAIN or end of output; unless draining, stops once a read ends past the 12 ms
// budget and leaves the rest for the next notification.
void PtyProcess::readAvailable(bool drain)
{
    if (!m_master.isOpen())
        return;
    // A slot connected to dataReceived may delete this object or close the terminal.
    const QPointer<PtyProcess> guard(this);
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        const ssize_t count = DescriptorIO::readSome(m_master.get(), m_readBuffer.data(), size_t(m_readBuffer.size()));
        if (count > 0) {
            Q_EMIT dataReceived(QByteArray::fromRawData(m_readBuffer.constData(), qsizetype(count)));
            if (!guard || !m_master.isOpen())
                return;
            if (!drain && elapsed.elapsed() >= readBudgetMilliseconds)
                return;
            continue;
        }
        if (count < 0 && errno == EAGAIN)
            return;
        // End of file or EIO: nothing holds the terminal's other side open any more.
        m_endOfOutput = true;
        if (m_readNotifier)
            m_readNotifier->setEnabled(false);
        // While the child runs, the terminal stays open and checkExited() closes it after reaping.
        if (!isRunning())
            closeTerminal();
        return;
    }
}

void PtyProcess::checkExited()
{
    if (!isRunning())
        return;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    // 0 means still running; EINTR is retried on the next notification. Any other result ends the
    // watch, and exitCode stays empty when a signal ended the child or waitpid failed.
    if (result == 0 || (result < 0 && errno == EINTR))
        return;
    std::optional<int> exitCode;
    if (result == m_pid && WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    stopWatching();
    // Cleared before draining so that reaching the end of output there closes the terminal itself.
    m_pid = -1;

    // Whatever the child wrote before it ended is shown before its end is reported.
    const QPointer<PtyProcess> guard(this);
    readAvailable(true);
    if (!guard)
        return;
    // Output not yet ended means a descendant still holds the slave: the terminal stays open and
    // its output keeps coming after finished.
    if (m_endOfOutput)
        closeTerminal();
    Q_EMIT finished(exitCode);
}

void PtyProcess::send(QByteArrayView bytes)
{
    if (!m_master.isOpen() || bytes.isEmpty())
        return;
    // Bytes already queued go first, so new ones are appended to keep their order.
    if (!m_pendingInput.isEmpty()) {
        m_pendingInput.append(bytes);
        return;
    }
    ssize_t written = DescriptorIO::writeSome(m_master.get(), bytes.data(), size_t(bytes.size()));
    if (written == bytes.size())
        return;
    if (written < 0) {
        if (errno != EAGAIN)
            return; // EIO: nothing reads the terminal any more
        written = 0;
    }
    // E.g. 100 bytes of which write takes 60: the last 40 are queued and the write notifier is
    // enabled.
    m_pendingInput = bytes.sliced(written).toByteArray();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(true);
}

void PtyProcess::writePending()
{
    // Returns on EAGAIN with the notifier still enabled; any other error drops the whole queue.
    while (!m_pendingInput.isEmpty() && m_master.isOpen()) {
        const ssize_t written =
            DescriptorIO::writeSome(m_master.get(), m_pendingInput.constData(), size_t(m_pendingInput.size()));
        if (written < 0) {
            if (errno == EAGAIN)
                return;
            m_pendingInput.clear();
            break;
        }
        m_pendingInput.remove(0, written);
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void PtyProcess::resize(int columns, int rows)
{
    if (!m_master.isOpen())
        return;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(std::max(columns, 1));
    size.ws_row = static_cast<unsigned short>(std::max(rows, 1));
    ::ioctl(m_master.get(), TIOCSWINSZ, &size);
}

void PtyProcess::terminate()
{
    if (!isRunning())
        return;
    signalGroup(m_pid, SIGTERM);
    // The single-shot timer restarts on each call, so a repeated terminate() postpones SIGKILL by
    // a whole grace period; stopWatching() discards it once the child is reaped.
    if (!m_killTimer) {
        m_killTimer = std::make_unique<QTimer>(this);
        m_killTimer->setSingleShot(true);
        connect(m_killTimer.get(), &QTimer::timeout, this, [this] {
            if (isRunning())
                signalGroup(m_pid, SIGKILL);
        });
    }
    m_killTimer->start(m_terminateGrace);
}

void PtyProcess::stopWatching()
{
    discardLater(m_exitNotifier);
    discardLater(m_exitPoll);
    discardLater(m_killTimer);
    m_pidfd.close();
}

// Also forgets queued input and resets m_endOfOutput, so the next start() begins clean.
void PtyProcess::closeTerminal()
{
    discardLater(m_readNotifier);
    discardLater(m_writeNotifier);
    m_pendingInput.clear();
    m_endOfOutput = false;
    m_master.close();
}
