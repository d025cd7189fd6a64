#pragma once

#include "Korvane/Profiles/TunnelRule.h"
#include "Korvane/Tunnels/TunnelRuntimeState.h"

#include <QWidget>

class ElidedLabel;
class QLabel;
class QPushButton;
class StatusDot;

// One rule of the tunnel page: its status dot, name, endpoint and message, the status text with whether the rule
// is enabled, "Im Browser öffnen" while it runs, "Starten" and "Stoppen". It keeps nothing of its own: the page
// hands it the rule, its state and the two enabling values on every change, and acts on its signals.
class TunnelRuleRuntimeRow : public QWidget {
    Q_OBJECT

public:
    explicit TunnelRuleRuntimeRow(QWidget *parent = nullptr);

    void setContent(const TunnelRule &rule, const TunnelRuntimeState &state, bool canStart, bool canStop);
    const TunnelRule &rule() const { return m_rule; }
    const TunnelRuntimeState &state() const { return m_state; }

    // Opens the rule's local port in the default browser; nothing when its address does not parse.
    void openInBrowser() const;

    StatusDot *statusDot() const { return m_dot; }
    QLabel *nameLabel() const;
    QLabel *endpointLabel() const;
    QLabel *messageLabel() const;
    QLabel *statusLabel() const { return m_status; }
    QLabel *enabledLabel() const { return m_enabled; }
    QPushButton *browserButton() const { return m_browser; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }

Q_SIGNALS:
    void startRequested();
    void stopRequested();

private:
    TunnelRule m_rule;
    TunnelRuntimeState m_state;
    StatusDot *m_dot;
    ElidedLabel *m_name;
    ElidedLabel *m_endpoint;
    ElidedLabel *m_message;
    QLabel *m_status;
    QLabel *m_enabled;
    QPushButton *m_browser;
    QPushButton *m_start;
    QPushButton *m_stop;
};
