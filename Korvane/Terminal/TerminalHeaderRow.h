#pragma once

#include "Korvane/Profiles/SSHProfile.h"

#include <QWidget>
#include <optional>

class ElidedLabel;
class QProgressBar;
class QPushButton;
class StatusDot;

// The row both terminal headers share: status dot, title and subtitle, a flexible space, the error text, a busy
// indicator, and the buttons "Reconnect", "Neue Session" and "Trennen". The buttons only report that they were
// pressed; the page decides what that does.
class TerminalHeaderRow : public QWidget {
    Q_OBJECT
public:
    StatusDot *statusDot() const { return m_dot; }
    ElidedLabel *titleLabel() const { return m_title; }
    ElidedLabel *subtitleLabel() const { return m_subtitle; }
    ElidedLabel *errorLabel() const { return m_error; }
    QProgressBar *busyIndicator() const { return m_busy; }
    QPushButton *reconnectButton() const { return m_reconnect; }
    QPushButton *newSessionButton() const { return m_newSession; }
    QPushButton *disconnectButton() const { return m_disconnect; }

    const SSHProfile &profile() const { return m_profile; }
    void setProfile(const SSHProfile &profile);
    // The view model's error text and whether it is preparing a connection.
    void setLastErrorMessage(const std::optional<QString> &message);
    void setConnecting(bool connecting);

Q_SIGNALS:
    void reconnectRequested();
    void newSessionRequested();
    void disconnectRequested();

protected:
    explicit TerminalHeaderRow(QWidget *parent);

    virtual void refresh() = 0;
    // Sets the error text; none (or an empty one) hides it.
    void showError(const std::optional<QString> &message);

    SSHProfile m_profile;
    std::optional<QString> m_lastErrorMessage;
    bool m_isConnecting = false;

private:
    StatusDot *m_dot;
    ElidedLabel *m_title;
    ElidedLabel *m_subtitle;
    ElidedLabel *m_error;
    QProgressBar *m_busy;
    QPushButton *m_reconnect;
    QPushButton *m_newSession;
    QPushButton *m_disconnect;
};
