/*
 * Posts a desktop notification over D-Bus in two asynchronous steps. post() asks the server for
 * its capabilities; takeCapabilities() sends Notify with a body suited to them; takeNotifyAnswer()
 * emits delivered(). Any failure, including a session bus that is not connected, goes to
 * logFailure(), which logs and emits failed(), and no step retries. Each watcher is a child of the
 * notifier and is deleted once its answer is handled.
 */
#include "Korvane/Platform/Notifications/FreedesktopNotifier.h"

#include "Korvane/Platform/Logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString applicationName = QStringLiteral("Korvane");
const QString desktopEntry = QStringLiteral("org.vantrel.Korvane");

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{}

QString FreedesktopNotifier::bodyFor(const QString &body, const QStringList &capabilities)
{
    // A server that reads markup would render tags found in outside text. Escaping turns "a<b>"
    // into "a&lt;b&gt;", so the text shows as typed.
    if (capabilities.contains(QStringLiteral("body-markup")))
        return body.toHtmlEscaped();
    return body;
}

void FreedesktopNotifier::post(const QString &title, const QString &body)
{
    if (!m_bus.isConnected()) {
        // Here failed() is emitted before post() returns; every other outcome comes later, from
        // the event loop.
        logFailure(QStringLiteral("no session bus"));
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath,
                                                             notificationsInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Title and body are captured by value because post() returns long before the answer comes.
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, title, body](QDBusPendingCallWatcher *finished) { takeCapabilities(finished, title, body); });
}

void FreedesktopNotifier::takeCapabilities(QDBusPendingCallWatcher *watcher, const QString &title, const QString &body)
{
    // This uses deleteLater() rather than delete because the watcher is still the sender of the
    // signal being handled.
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        logFailure(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface,
                                                       QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    // Notify's arguments, in order: the application name; 0 to open a new notification rather than
    // replace one; the desktop entry as the icon; the summary; the body; no actions; the hints;
    // and -1 to let the server choose the time-out.
    call << applicationName << uint(0) << desktopEntry << title << bodyFor(body, reply.value()) << QStringList()
         << hints << int(-1);
    auto *notify = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    QObject::connect(notify, &QDBusPendingCallWatcher::finished, this,
                     [this](QDBusPendingCallWatcher *finished) { takeNotifyAnswer(finished); });
}

void FreedesktopNotifier::takeNotifyAnswer(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        logFailure(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        return;
    }
    Q_EMIT delivered();
}

// Desktops have no permission to ask for; a call that fails is what stands in for a refusal.
void FreedesktopNotifier::logFailure(const QString &detail)
{
    Logger::profiles().info(QString::fromUtf8("Notifications: denied \u2013 Hinweis nicht zugestellt."));
    Logger::profiles().debug(QStringLiteral("Notification not delivered: ") + detail);
    Q_EMIT failed();
}
