#pragma once

#include "Korvane/Profiles/SSHProfile.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class ElidedLabel;
class EmptyStateView;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TunnelRuleRuntimeRow;
class TunnelViewModel;

// The "Tunnels" page of the selected profile: the header with the profile's summary, the last error and "Aktive
// starten" / "Alle stoppen", and one row per tunnel rule with its state, or the empty state without rules. It keeps
// no state of its own: everything comes from the profile and the window's TunnelViewModel, and every button is a
// call of the model, started as a task that runs on by itself.
//
// Handed a profile with another id, it stops every tunnel of every profile and forgets all states; the profile it
// is made with and edits of the shown profile (same id) do not.
class TunnelView : public QWidget {
    Q_OBJECT

public:
    TunnelView(TunnelViewModel *viewModel, SSHProfile profile, QWidget *parent = nullptr);

    const SSHProfile &profile() const { return m_profile; }
    void setProfile(const SSHProfile &profile);

    QLabel *titleLabel() const { return m_title; }
    QLabel *summaryLabel() const;
    QLabel *errorLabel() const;
    QPushButton *startAllButton() const { return m_startAll; }
    QPushButton *stopAllButton() const { return m_stopAll; }
    EmptyStateView *emptyState() const { return m_emptyState; }
    // The rows in the order of the profile's rules.
    const QList<TunnelRuleRuntimeRow *> &rows() const { return m_rows; }
    TunnelRuleRuntimeRow *row(const QUuid &ruleID) const;

private:
    void refresh();
    void rebuildRows();
    void startRule(const QUuid &ruleID);
    void stopRule(const QUuid &ruleID);

    QPointer<TunnelViewModel> m_viewModel;
    SSHProfile m_profile;
    QLabel *m_title = nullptr;
    ElidedLabel *m_summary = nullptr;
    ElidedLabel *m_error = nullptr;
    QPushButton *m_startAll = nullptr;
    QPushButton *m_stopAll = nullptr;
    QStackedWidget *m_content = nullptr;
    EmptyStateView *m_emptyState = nullptr;
    QScrollArea *m_list = nullptr;
    QVBoxLayout *m_rowLayout = nullptr;
    QList<TunnelRuleRuntimeRow *> m_rows;
};
