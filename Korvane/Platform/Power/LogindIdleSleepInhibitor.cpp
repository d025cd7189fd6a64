/*
 * Asks logind over D-Bus for an idle-sleep lock and keeps it by holding a duplicate of the
 * descriptor logind returns. acquire() keeps at most one Inhibit call out at a time; takeAnswer()
 * stores or drops the descriptor; release() closes a held one. m_wanted links them: a release()
 * while the call is out makes the answer be dropped, and a later acquire() before the answer
 * arrives makes it be kept.
 */
#include "Korvane/Platform/Power/LogindIdleSleepInhibitor.h"

#include "Korvane/Platform/Logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindIdleSleepInhibitor::LogindIdleSleepInhibitor(QDBusConnection bus, const Logger &logger, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_logger(&logger)
{}

LogindIdleSleepInhibitor::~LogindIdleSleepInhibitor() = default;

void LogindIdleSleepInhibitor::acquire(const QString &reason)
{
    m_wanted = true;
    if (m_descriptor.isOpen() || m_pending)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(logindService, logindPath, logindManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Korvane") << reason << QStringLiteral("block");
    m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    QObject::connect(m_pending, &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher *watcher) { takeAnswer(watcher); });
}

void LogindIdleSleepInhibitor::release()
{
    m_wanted = false;
    if (m_descriptor.isOpen()) {
        m_descriptor.close();
        m_logger->info(QStringLiteral("idle-sleep lock released"));
    }
}

bool LogindIdleSleepInhibitor::isActive() const
{
    // A call still out counts only while the lock is wanted, so after release() this reports
    // inactive even though no answer has come.
    return m_descriptor.isOpen() || (m_pending && m_wanted);
}

void LogindIdleSleepInhibitor::takeAnswer(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    // Cleared first so that, after a refusal, the next acquire() sends a new call. m_wanted stays
    // set, but nothing is held.
    m_pending.clear();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isError()) {
        m_logger->info(
            QStringLiteral("idle-sleep lock not granted: %1: %2").arg(reply.error().name(), reply.error().message()));
        return;
    }
    // Our own copy, made close-on-exec atomically; the reply's copy closes with the reply.
    const int received = reply.value().fileDescriptor();
    // F_DUPFD_CLOEXEC duplicates the descriptor and sets close-on-exec in one step, so there is no
    // moment when a forked child could inherit it without the flag.
    FileDescriptor descriptor(::fcntl(received, F_DUPFD_CLOEXEC, 0));
    if (!descriptor.isOpen()) {
        m_logger->error(QStringLiteral("idle-sleep lock: the answer holds no usable descriptor: ") +
                        QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // A lock nobody wants any more is given back at once, with the descriptor.
    if (!m_wanted)
        return;
    m_descriptor = std::move(descriptor);
    m_logger->info(QStringLiteral("idle-sleep lock held"));
}
