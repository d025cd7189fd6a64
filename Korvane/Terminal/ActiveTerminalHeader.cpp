/*
 * Fills the header row from the selected terminal session and reads it again whenever the
 * session's title, status, size or error changes. setSelectedSession swaps the session and ties
 * those four signals to refresh, which rewrites the dot, both labels, the error text and the
 * button states in one pass.
 */
#include "Korvane/Terminal/ActiveTerminalHeader.h"

#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/TerminalPagePresentation.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QPushButton>

using namespace TerminalPagePresentation;

ActiveTerminalHeader::ActiveTerminalHeader(QWidget *parent)
    : TerminalHeaderRow(parent)
{
    // Runs once with no session, so the dot, the empty labels and the button states are set before
    // any session is chosen.
    refresh();
}

void ActiveTerminalHeader::setSelectedSession(TerminalSession *session)
{
    if (m_session == session)
        return;
    m_session = session;
    m_sessionWatch.watch(session,
                         {&TerminalSession::titleChanged, &TerminalSession::statusChanged,
                          &TerminalSession::terminalSizeChanged, &TerminalSession::lastErrorMessageChanged},
                         this, &ActiveTerminalHeader::refresh);
    refresh();
}

void ActiveTerminalHeader::refresh()
{
    // The reconnect and new-session buttons depend only on the profile and the connection attempt,
    // so they are set before the session check and keep their state even with no session.
    const bool canConnect = canStartConnection(m_profile.isValid(), m_isConnecting);
    reconnectButton()->setEnabled(canConnect);
    newSessionButton()->setEnabled(canConnect);
    // m_session is a QPointer, so a destroyed session also lands here; then only the view model's
    // own error text is shown.
    if (!m_session) {
        statusDot()->setColor(tintColor(StatusTint::secondary, palette()));
        titleLabel()->setFullText(QString());
        subtitleLabel()->setFullText(QString());
        showError(m_lastErrorMessage);
        disconnectButton()->setEnabled(false);
        return;
    }
    const SSHConnectionStatus &status = m_session->status();
    statusDot()->setColor(tintColor(statusDotTint(status), palette()));
    titleLabel()->setFullText(m_session->title());
    subtitleLabel()->setFullText(headerSubtitle(m_session->displayHost(), status, m_session->terminalSize()));
    showError(activeHeaderError(m_lastErrorMessage, m_session->lastErrorMessage()));
    disconnectButton()->setEnabled(canDisconnect(status));
}

TerminalSession *ActiveTerminalHeader::selectedSession() const
{
    return m_session;
}
