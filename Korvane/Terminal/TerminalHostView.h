#pragma once

#include <QPointer>
#include <QWidget>

class AutoscrollingTerminalView;
class TerminalSession;

// Puts a session's terminal view on screen, edge to edge, and starts the session the first time the host is shown
// in a window larger than 1 x 1; then the terminal gets the keyboard focus if the host is still shown.
//
// The session keeps owning its terminal view: the host only borrows it and hands it back (parentless and hidden)
// when the host is destroyed, so a page can drop hosts freely without ever restarting a remote shell. Another host
// around the same session takes the view over; that session is not started again.
class TerminalHostView : public QWidget {
    Q_OBJECT

public:
    explicit TerminalHostView(TerminalSession *session, QWidget *parent = nullptr);
    ~TerminalHostView() override;

    TerminalSession *session() const { return m_session; }
    bool hasTriggeredReady() const { return m_didTriggerReady; }

Q_SIGNALS:
    // Once per host, after the session was asked to start.
    void ready();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void triggerReadyIfNeeded();

    QPointer<TerminalSession> m_session;
    QPointer<AutoscrollingTerminalView> m_terminalView;
    bool m_didTriggerReady = false;
};
