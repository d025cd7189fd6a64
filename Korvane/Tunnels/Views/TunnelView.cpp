/*
 * Shows the tunnels of one profile: a header with the summary, the last error text and start-all
 * and stop-all buttons, over a stack that holds either an empty-state view or a scrolling list of
 * rows. Each view-model signal triggers refresh, which rebuilds the rows only when the profile's
 * rule ids or their order changed, then updates every row and both buttons from the view model.
 * The view only asks the view model to act: each action's coroutine task is started and its handle
 * dropped. A null view model leaves every button disabled and every rule shown as stopped.
 */
#include "Korvane/Tunnels/Views/TunnelView.h"

#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/Widgets/StatusTint.h"
#include "Korvane/Tunnels/TunnelTexts.h"
#include "Korvane/Tunnels/TunnelViewModel.h"
#include "Korvane/Tunnels/Views/TunnelRuleRuntimeRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void setTint(QWidget *label, StatusTint tint)
{
    QPalette palette = label->palette();
    // Unlike the row's helper, this takes the base colours from the label's own palette, so it
    // works before the label is in a layout.
    palette.setColor(QPalette::WindowText, tintColor(tint, palette));
    label->setPalette(palette);
}

} // namespace

TunnelView::TunnelView(TunnelViewModel *viewModel, SSHProfile profile, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_profile(std::move(profile))
{
    auto *page = new QVBoxLayout(this);
    page->setSpacing(0);
    page->setContentsMargins(0, 0, 0, 0);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->setContentsMargins(16, 10, 16, 10);
    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(TunnelTexts::pageTitle(), this);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_summary = new ElidedLabel(this);
    QFont caption = m_summary->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_summary->setFont(caption);
    setTint(m_summary, StatusTint::secondary);
    titleBlock->addWidget(m_title);
    titleBlock->addWidget(m_summary);
    m_error = new ElidedLabel(this);
    m_error->setFont(caption);
    setTint(m_error, StatusTint::red);
    m_error->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The title block takes what it needs, the error text the rest of the row, cut when that is too little.
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_startAll = new QPushButton(this);
    labelledIcon(TunnelTexts::startActive(), QStringLiteral("play.circle")).applyTo(m_startAll);
    m_stopAll = new QPushButton(this);
    labelledIcon(TunnelTexts::stopAll(), QStringLiteral("stop.circle")).applyTo(m_stopAll);
    header->addLayout(titleBlock);
    header->addStretch();
    // The stretch before it and stretch factor 1 give the error text all of the row the title
    // block does not need.
    header->addWidget(m_error, 1);
    header->addWidget(m_startAll);
    header->addWidget(m_stopAll);
    page->addLayout(header);
    page->addWidget(divider(this));

    m_content = new QStackedWidget(this);
    m_emptyState =
        new EmptyStateView(TunnelTexts::noRulesTitle(), QStringLiteral("point.3.connected.trianglepath.dotted"),
                           TunnelTexts::noRulesDescription(), m_content);
    // The empty state comes first; refresh switches between it and the list by widget, not by
    // index.
    m_content->addWidget(m_emptyState);
    m_list = new QScrollArea(m_content);
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    auto *rowsWidget = new QWidget(m_list);
    m_rowLayout = new QVBoxLayout(rowsWidget);
    m_rowLayout->setSpacing(0);
    m_rowLayout->setContentsMargins(24, 8, 24, 8);
    // The closing stretch keeps the rows at the top; rebuildRows inserts before it and relies on
    // it staying the last item.
    m_rowLayout->addStretch();
    m_list->setWidget(rowsWidget);
    m_content->addWidget(m_list);
    page->addWidget(m_content, 1);

    connect(m_startAll, &QPushButton::clicked, this, [this] {
        if (!m_viewModel)
            return;
        // The view model receives a copy of the profile as it is at the click, so later edits do
        // not change an action already running.
        [[maybe_unused]] QCoro::Task<> running = m_viewModel->startAll(m_profile);
    });
    connect(m_stopAll, &QPushButton::clicked, this, [this] {
        if (!m_viewModel)
            return;
        [[maybe_unused]] QCoro::Task<> running = m_viewModel->stopAll(m_profile);
    });
    if (m_viewModel) {
        connect(m_viewModel, &TunnelViewModel::runtimeStatesChanged, this, &TunnelView::refresh);
        connect(m_viewModel, &TunnelViewModel::busyRuleIDsChanged, this, &TunnelView::refresh);
        connect(m_viewModel, &TunnelViewModel::lastErrorMessageChanged, this, &TunnelView::refresh);
    }
    // Fills the header and the rows once, before any signal has arrived.
    refresh();
}

QLabel *TunnelView::summaryLabel() const
{
    return m_summary;
}

QLabel *TunnelView::errorLabel() const
{
    return m_error;
}

TunnelRuleRuntimeRow *TunnelView::row(const QUuid &ruleID) const
{
    // A linear search by rule id; it returns null for an id that has no row.
    for (TunnelRuleRuntimeRow *candidate : m_rows) {
        if (candidate->rule().id == ruleID)
            return candidate;
    }
    return nullptr;
}

void TunnelView::setProfile(const SSHProfile &profile)
{
    // The same profile with edited rules keeps its tunnels, while switching to another profile
    // stops every tunnel and clears the model.
    const bool anotherProfile = profile.id != m_profile.id;
    m_profile = profile;
    if (anotherProfile && m_viewModel) {
        // The task runs on by itself; dropping its handle neither waits for it nor cancels it.
        [[maybe_unused]] QCoro::Task<> running = m_viewModel->stopAllAndReset();
    }
    // Refreshes in both cases, because the rules or the summary may have changed.
    refresh();
}

void TunnelView::rebuildRows()
{
    QList<QUuid> shown;
    for (const TunnelRuleRuntimeRow *existing : std::as_const(m_rows))
        shown.append(existing->rule().id);
    QList<QUuid> wanted;
    for (const TunnelRule &rule : std::as_const(m_profile.tunnelRules))
        wanted.append(rule.id);
    // Same ids in the same order keep the existing rows, and refresh only updates their content;
    // any addition, removal or reordering rebuilds them all.
    if (shown == wanted)
        return;

    // Everything but the closing stretch goes: the rows and the lines between them.
    while (m_rowLayout->count() > 1) {
        QLayoutItem *item = m_rowLayout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Hidden at once because deleteLater defers deletion to the event loop, and until then
            // the widget would still be shown in the rows widget.
            widget->hide();
            widget->deleteLater();
        }
        // Frees only the layout item; the widget goes through deleteLater.
        delete item;
    }
    m_rows.clear();
    QWidget *rowsWidget = m_rowLayout->parentWidget();
    for (const TunnelRule &rule : std::as_const(m_profile.tunnelRules)) {
        // A divider before every row except the first; count() - 1 is the position just before the
        // closing stretch.
        if (!m_rows.isEmpty())
            m_rowLayout->insertWidget(m_rowLayout->count() - 1, divider(rowsWidget));
        auto *created = new TunnelRuleRuntimeRow(rowsWidget);
        const QUuid ruleID = rule.id;
        // The lambdas capture the rule id, not the rule, so a click looks up the profile's current
        // rule at that moment.
        connect(created, &TunnelRuleRuntimeRow::startRequested, this, [this, ruleID] { startRule(ruleID); });
        connect(created, &TunnelRuleRuntimeRow::stopRequested, this, [this, ruleID] { stopRule(ruleID); });
        m_rowLayout->insertWidget(m_rowLayout->count() - 1, created);
        m_rows.append(created);
    }
}

void TunnelView::refresh()
{
    m_summary->setFullText(OutsideText::oneLine(m_profile.connectionSummary()));
    const std::optional<QString> error = m_viewModel ? m_viewModel->lastErrorMessage() : std::nullopt;
    m_error->setFullText(error ? OutsideText::oneLine(*error) : QString());
    m_error->setVisible(error.has_value());

    rebuildRows();
    bool anyStartable = false;
    bool anyStoppable = false;
    for (qsizetype index = 0; index < m_rows.size(); ++index) {
        // The indices match because rebuildRows creates one row per rule, in the same order as the
        // profile's rule list.
        const TunnelRule &rule = m_profile.tunnelRules.at(index);
        const bool canStart = m_viewModel && m_viewModel->canStart(rule, m_profile);
        const bool canStop = m_viewModel && m_viewModel->canStop(rule);
        const TunnelRuntimeState state = m_viewModel
                                             ? m_viewModel->runtimeState(rule)
                                             : TunnelRuntimeState{rule.id, TunnelRuntimeStatus::stopped, std::nullopt};
        m_rows.at(index)->setContent(rule, state, canStart, canStop);
        anyStartable = anyStartable || canStart;
        anyStoppable = anyStoppable || canStop;
    }
    m_startAll->setEnabled(anyStartable);
    m_stopAll->setEnabled(anyStoppable);
    // The cast gives the conditional operator a common type for its two pointer types.
    m_content->setCurrentWidget(m_profile.tunnelRules.isEmpty() ? static_cast<QWidget *>(m_emptyState) : m_list);
}

void TunnelView::startRule(const QUuid &ruleID)
{
    if (!m_viewModel)
        return;
    // An id no longer in the profile does nothing.
    for (const TunnelRule &rule : std::as_const(m_profile.tunnelRules)) {
        if (rule.id == ruleID) {
            [[maybe_unused]] QCoro::Task<> running = m_viewModel->start(rule, m_profile);
            return;
        }
    }
}

void TunnelView::stopRule(const QUuid &ruleID)
{
    if (!m_viewModel)
        return;
    for (const TunnelRule &rule : std::as_const(m_profile.tunnelRules)) {
        if (rule.id == ruleID) {
            [[maybe_unused]] QCoro::Task<> running = m_viewModel->stop(rule);
            return;
        }
    }
}
