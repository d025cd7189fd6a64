/*
 * Turns a session's ssh state into the one-line German status text. Only the failed kind carries a
 * message of its own.
 */
#include "Korvane/Terminal/Launch/SSHConnectionStatus.h"

#include "Korvane/Terminal/Launch/TerminalTexts.h"

QString SSHConnectionStatus::displayText() const
{
    switch (m_kind) {
    case Kind::failed:
        // The failure message follows the prefix directly, as in "Fehler: " plus the message.
        return TerminalTexts::statusFailedPrefix() + m_message;
    case Kind::disconnected:
        return TerminalTexts::statusDisconnected();
    case Kind::connecting:
        return TerminalTexts::statusConnecting();
    case Kind::connected:
        return TerminalTexts::statusConnected();
    case Kind::disconnecting:
        return TerminalTexts::statusDisconnecting();
    }
    Q_UNREACHABLE();
}
