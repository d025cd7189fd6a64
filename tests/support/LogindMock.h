#pragma once

// Talks to the mock systemd-logind that `launch --logind` runs on the private system bus (python3-dbusmock's logind
// template): the inhibitors it holds, and its PrepareForSleep signal.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariantList>

namespace LogindMock {

struct Inhibitor {
    QString what;
    QString who;
    QString why;
    QString mode;
};

inline QList<Inhibitor> inhibitors(const QDBusConnection &bus = QDBusConnection::systemBus())
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = bus.call(call);
    QList<Inhibitor> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        Inhibitor inhibitor;
        uint uid = 0;
        uint pid = 0;
        array.beginStructure();
        array >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> uid >> pid;
        array.endStructure();
        found.append(inhibitor);
    }
    array.endArray();
    return found;
}

// What logind says before a suspend (true) and after the resume (false).
inline bool emitPrepareForSleep(bool goingToSleep, const QDBusConnection &bus = QDBusConnection::systemBus())
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant::fromValue(QVariantList{QVariant(goingToSleep)});
    return bus.call(call).type() == QDBusMessage::ReplyMessage;
}

} // namespace LogindMock
