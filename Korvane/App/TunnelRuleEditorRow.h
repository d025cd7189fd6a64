#pragma once

#include "Korvane/Profiles/TunnelRule.h"

#include <QWidget>

class IntegerField;
class QCheckBox;
class QLineEdit;
class QPushButton;

// One tunnel rule of the profile editor's draft: name, local port, target host and port, and whether it is
// active. Every edit is reported with the whole rule; the row checks nothing (the tunnel page decides what can
// start).
class TunnelRuleEditorRow : public QWidget {
    Q_OBJECT

public:
    explicit TunnelRuleEditorRow(const TunnelRule &rule, QWidget *parent = nullptr);

    const TunnelRule &rule() const { return m_rule; }

    QLineEdit *nameField() const { return m_name; }
    IntegerField *localPortField() const { return m_localPort; }
    QLineEdit *targetHostField() const { return m_targetHost; }
    IntegerField *targetPortField() const { return m_targetPort; }
    QCheckBox *enabledToggle() const { return m_enabled; }
    QPushButton *deleteButton() const { return m_delete; }

Q_SIGNALS:
    void ruleChanged(const TunnelRule &rule);
    void deleteRequested(const QUuid &ruleID);

private:
    void edited();

    TunnelRule m_rule;
    QLineEdit *m_name = nullptr;
    IntegerField *m_localPort = nullptr;
    QLineEdit *m_targetHost = nullptr;
    IntegerField *m_targetPort = nullptr;
    QCheckBox *m_enabled = nullptr;
    QPushButton *m_delete = nullptr;
};
