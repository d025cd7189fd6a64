#pragma once

#include "Korvane/Terminal/SessionWatch.h"

#include <QPointer>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QToolButton;
class TerminalSession;

// The dark box at the bottom of the terminal area: the state of the session's ssh child in one line, and on demand
// the exact command line that was started. Present only while the session's state calls for it; it takes no room
// otherwise. Whether the command is unfolded belongs to the banner, not to a session: it stays when another
// session is shown.
class ConsoleStatusBanner : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleStatusBanner(QWidget *parent = nullptr);

    TerminalSession *session() const;
    void setSession(TerminalSession *session);

    bool showCommand() const { return m_showCommand; }
    // The banner's state as shown, for whoever lays it out.
    bool showsBanner() const;
    QString statusIconName() const;
    QString statusText() const;

    QLabel *iconLabel() const { return m_icon; }
    ElidedLabel *textLabel() const { return m_text; }
    QToolButton *chevronButton() const { return m_chevron; }
    QLabel *commandLabel() const { return m_command; }

private:
    void refresh();
    void toggleCommand();

    QPointer<TerminalSession> m_session;
    SessionWatch m_sessionWatch;
    bool m_showCommand = false;
    QWidget *m_box;
    QLabel *m_icon;
    ElidedLabel *m_text;
    QToolButton *m_chevron;
    QLabel *m_command;
};
