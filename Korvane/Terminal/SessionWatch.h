#pragma once

#include "Korvane/Terminal/TerminalSession.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <initializer_list>

// Follows some change signals of one session on behalf of a widget; watching another session (or none) drops the
// connections to the previous one.
class SessionWatch {
public:
    using Signal = void (TerminalSession::*)();

    template<typename Receiver>
    void watch(TerminalSession *session, std::initializer_list<Signal> signals, Receiver *receiver,
               void (Receiver::*slot)())
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
        m_connections.clear();
        if (!session)
            return;
        for (const Signal signal : signals)
            m_connections.append(QObject::connect(session, signal, receiver, slot));
    }

private:
    QList<QMetaObject::Connection> m_connections;
};
