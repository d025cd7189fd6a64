/*
 * Turns SIGTERM, SIGHUP and SIGINT into a Qt signal through a pipe. The handler writes the signal
 * number as one byte to the nonblocking write end, and a QSocketNotifier on the read end calls
 * readPipe in the event loop, which emits received once per byte. The pipe ends and the previous
 * actions live in file globals. The constructor creates the pipe before installing the handlers,
 * and the destructor restores the old actions before closing the pipe.
 */
#include "Korvane/Platform/TerminationSignals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> handledSignals = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read by the notifier; -1 while no instance exists.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;
std::array<struct sigaction, handledSignals.size()> previousActions{};

void handleSignal(int signalNumber)
{
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int savedErrno = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds enough requests to quit.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("TerminationSignals: pipe2 failed");
    readEnd = fds[0];
    writeEnd = fds[1];

    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
}

TerminationSignals::~TerminationSignals()
{
    for (std::size_t i = 0; i < handledSignals.size(); ++i)
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    delete m_notifier;
    const int fd = writeEnd;
    // writeEnd becomes -1 before the close, so a handler still running finds no descriptor to
    // write to.
    writeEnd = -1;
    ::close(fd);
    ::close(readEnd);
    readEnd = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[16];
    // Drains the pipe until read returns nothing or fails, as with EAGAIN on the nonblocking pipe,
    // so bytes already handled do not trigger the notifier again.
    for (;;) {
        const ssize_t count = ::read(readEnd, bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(int(bytes[i]));
    }
}
