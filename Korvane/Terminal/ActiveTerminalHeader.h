#pragma once

#include "Korvane/Terminal/SessionWatch.h"
#include "Korvane/Terminal/TerminalHeaderRow.h"

#include <QPointer>

class TerminalSession;

// The page header while the page shows a session: its status dot, title, host, status and size, the error text
// (the view model's, else the session's), and the three buttons. Follows the session's changes at once.
class ActiveTerminalHeader : public TerminalHeaderRow {
    Q_OBJECT
public:
    explicit ActiveTerminalHeader(QWidget *parent = nullptr);

    TerminalSession *selectedSession() const;
    void setSelectedSession(TerminalSession *session);

protected:
    void refresh() override;

private:
    QPointer<TerminalSession> m_session;
    SessionWatch m_sessionWatch;
};
