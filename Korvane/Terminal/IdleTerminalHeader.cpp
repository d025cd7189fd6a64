/*
 * Fills the inherited header row from the idle state, with no session behind it. The state it
 * reads comes from the base class, and refresh repaints everything from it each time it is called.
 */
#include "Korvane/Terminal/IdleTerminalHeader.h"

#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Terminal/TerminalPagePresentation.h"

#include <QProgressBar>
#include <QPushButton>

using namespace TerminalPagePresentation;

IdleTerminalHeader::IdleTerminalHeader(QWidget *parent)
    : TerminalHeaderRow(parent)
{
    // The constructor runs refresh once, so a new header already shows the idle texts and button
    // states.
    refresh();
}

void IdleTerminalHeader::refresh()
{
    statusDot()->setColor(tintColor(idleDotTint(m_isConnecting), palette()));
    titleLabel()->setFullText(m_profile.name);
    subtitleLabel()->setFullText(idleSubtitle(m_isConnecting));
    showError(m_lastErrorMessage);
    busyIndicator()->setVisible(m_isConnecting);
    const bool canConnect = canStartConnection(m_profile.isValid(), m_isConnecting);
    reconnectButton()->setEnabled(canConnect);
    newSessionButton()->setEnabled(canConnect);
    // Disconnecting needs a running session, so this header never enables it.
    disconnectButton()->setEnabled(false);
}
