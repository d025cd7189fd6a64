/*
 * Builds one rule row widget: a dot, three cut-to-fit texts, a right-aligned status block and
 * three buttons. setContent refreshes every child from the rule, its state and the two enabling
 * flags, and keeps a copy of the rule for openInBrowser. The start and stop buttons only re-emit
 * signals; the page decides what they do.
 */
#include "Korvane/Tunnels/Views/TunnelRuleRuntimeRow.h"

#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/Widgets/PlainTextToolTip.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Tunnels/TunnelTexts.h"
#include "Korvane/Tunnels/Views/TunnelPagePresentation.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace TunnelPagePresentation;

namespace {

constexpr int dotDiameter = 9;

void setTint(QWidget *label, StatusTint tint)
{
    QPalette palette = label->palette();
    // The base colours come from the parent widget's palette, so the label needs a parent; every
    // label here is constructed with the row as parent.
    palette.setColor(QPalette::WindowText, tintColor(tint, label->parentWidget()->palette()));
    label->setPalette(palette);
}

QFont scaled(const QFont &base, qreal factor)
{
    QFont font = base;
    // Scales the point size only, so family and weight stay those of the base font.
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

} // namespace

TunnelRuleRuntimeRow::TunnelRuleRuntimeRow(QWidget *parent)
    : QWidget(parent)
    , m_dot(new StatusDot(dotDiameter, this))
    , m_name(new ElidedLabel(this))
    , m_endpoint(new ElidedLabel(this))
    , m_message(new ElidedLabel(this))
    , m_status(new QLabel(this))
    , m_enabled(new QLabel(this))
    , m_browser(new QPushButton(this))
    , m_start(new QPushButton(this))
    , m_stop(new QPushButton(this))
{
    QFont headline = font();
    headline.setBold(true);
    m_name->setFont(headline);
    // Endpoint, message and status share one font at 85 % of the row's size; the enabled label
    // below uses 78 %.
    const QFont caption = scaled(font(), 0.85);
    m_endpoint->setFont(caption);
    m_message->setFont(caption);
    m_status->setFont(caption);
    m_enabled->setFont(scaled(font(), 0.78));
    // Plain text makes the status and enabled texts show literally, with no rich-text parsing.
    m_status->setTextFormat(Qt::PlainText);
    m_enabled->setTextFormat(Qt::PlainText);
    setTint(m_endpoint, StatusTint::secondary);
    setTint(m_status, StatusTint::secondary);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_name);
    texts->addWidget(m_endpoint);
    texts->addWidget(m_message);

    auto *statusBlock = new QVBoxLayout;
    statusBlock->setSpacing(3);
    statusBlock->setContentsMargins(0, 0, 0, 0);
    // Both status lines are aligned right, so they line up with the buttons that follow.
    statusBlock->addWidget(m_status, 0, Qt::AlignRight);
    statusBlock->addWidget(m_enabled, 0, Qt::AlignRight);

    labelledIcon(TunnelTexts::openInBrowser(), QStringLiteral("safari")).applyTo(m_browser);
    labelledIcon(TunnelTexts::start(), QStringLiteral("play")).applyTo(m_start);
    labelledIcon(TunnelTexts::stop(), QStringLiteral("stop")).applyTo(m_stop);

    auto *row = new QHBoxLayout(this);
    row->setSpacing(14);
    row->setContentsMargins(0, 6, 0, 6);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    // The texts take the room the row has; a long name or message is cut, never the buttons.
    row->addLayout(texts, 1);
    row->addLayout(statusBlock);
    row->addWidget(m_browser);
    row->addWidget(m_start);
    row->addWidget(m_stop);

    // Start and stop carry no rule id; the page binds each row's signals to its rule id when it
    // creates the row.
    connect(m_browser, &QPushButton::clicked, this, &TunnelRuleRuntimeRow::openInBrowser);
    connect(m_start, &QPushButton::clicked, this, &TunnelRuleRuntimeRow::startRequested);
    connect(m_stop, &QPushButton::clicked, this, &TunnelRuleRuntimeRow::stopRequested);
}

QLabel *TunnelRuleRuntimeRow::nameLabel() const
{
    return m_name;
}

QLabel *TunnelRuleRuntimeRow::endpointLabel() const
{
    return m_endpoint;
}

QLabel *TunnelRuleRuntimeRow::messageLabel() const
{
    return m_message;
}

void TunnelRuleRuntimeRow::setContent(const TunnelRule &rule, const TunnelRuntimeState &state, bool canStart,
                                      bool canStop)
{
    // The stored rule supplies the port for openInBrowser, and rule() lets the page find this row
    // by id.
    m_rule = rule;
    m_state = state;
    m_dot->setColor(tintColor(statusTint(state.status), palette()));
    // Name and endpoint pass through OutsideText::oneLine before display.
    m_name->setFullText(OutsideText::oneLine(rule.name));
    m_endpoint->setFullText(OutsideText::oneLine(rule.endpointDescription()));
    const bool messageShown = showsMessage(state);
    // An empty text while hidden keeps an older message from staying in the label.
    m_message->setFullText(messageShown ? OutsideText::oneLine(*state.message) : QString());
    setTint(m_message, messageTint(state.status));
    m_message->setVisible(messageShown);
    m_status->setText(statusText(state.status));
    m_enabled->setText(ruleEnabledText(rule.isEnabled));
    setTint(m_enabled, ruleEnabledTint(rule.isEnabled));
    // The browser button shows only while the tunnel is running; its tooltip is still updated for
    // every state.
    m_browser->setVisible(state.status == TunnelRuntimeStatus::running);
    m_browser->setToolTip(plainTextToolTip(browserHelpText(rule.localPort)));
    m_start->setEnabled(canStart);
    m_stop->setEnabled(canStop);
}

void TunnelRuleRuntimeRow::openInBrowser() const
{
    // The port is read at click time from the last rule given to setContent.
    if (const std::optional<QUrl> url = browserURL(m_rule.localPort))
        QDesktopServices::openUrl(*url);
}
