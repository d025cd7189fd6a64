/*
 * Builds the shared header row of dot, title block, error text, busy bar and three buttons, and
 * forwards each button press as a signal of its own. Setting the profile, the error or the
 * connecting flag stores the value and calls refresh(). Each subclass implements refresh() to fill
 * the widgets.
 */
#include "Korvane/Terminal/TerminalHeaderRow.h"

#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Terminal/TerminalPagePresentation.h"
#include "Korvane/Terminal/TerminalPageTexts.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TerminalHeaderRow::TerminalHeaderRow(QWidget *parent)
    : QWidget(parent)
    , m_dot(new StatusDot(9, this))
    , m_title(new ElidedLabel(this))
    , m_subtitle(new ElidedLabel(this))
    , m_error(new ElidedLabel(this))
    , m_busy(new QProgressBar(this))
    , m_reconnect(new QPushButton(this))
    , m_newSession(new QPushButton(this))
    , m_disconnect(new QPushButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setSpacing(12);
    row->setContentsMargins(16, 10, 16, 10);

    // The title is the widget font in bold. The captions are 0.85 of it, so a 13 pt font gives
    // 11.05 pt subtitles and error text.
    QFont headline = font();
    headline.setBold(true);
    m_title->setFont(headline);
    QFont caption = font();
    caption.setPointSizeF(font().pointSizeF() * 0.85);
    m_subtitle->setFont(caption);
    QPalette secondary = m_subtitle->palette();
    secondary.setColor(QPalette::WindowText,
                       TerminalPagePresentation::tintColor(StatusTint::secondary, m_subtitle->palette()));
    m_subtitle->setPalette(secondary);
    m_error->setFont(caption);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, TerminalPagePresentation::tintColor(StatusTint::red, red));
    m_error->setPalette(red);
    m_error->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The title block takes what it needs; the error text gets all the rest of the row and is cut only when that
    // is too little. Its own width is left out of the layout, so that a long error never squeezes the title.
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto *titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->addWidget(m_title);
    titleBlock->addWidget(m_subtitle);

    // The platform's indeterminate progress indicator, kept small.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(48, 10);
    m_busy->hide();

    labelledIcon(TerminalPageTexts::reconnect(), QStringLiteral("arrow.clockwise")).applyTo(m_reconnect);
    labelledIcon(TerminalPageTexts::newSession(), QStringLiteral("plus")).applyTo(m_newSession);
    disconnectButtonLabel().applyTo(m_disconnect);

    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addLayout(titleBlock);
    // The flexible space while there is no error text.
    row->addStretch();
    row->addWidget(m_error, 1);
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    row->addWidget(m_reconnect);
    row->addWidget(m_newSession);
    row->addWidget(m_disconnect);
    m_error->hide();

    // Each click is forwarded signal to signal, so the row itself never acts on a press.
    connect(m_reconnect, &QPushButton::clicked, this, &TerminalHeaderRow::reconnectRequested);
    connect(m_newSession, &QPushButton::clicked, this, &TerminalHeaderRow::newSessionRequested);
    connect(m_disconnect, &QPushButton::clicked, this, &TerminalHeaderRow::disconnectRequested);
}

// Each setter calls the subclass's refresh() right away. Because refresh() is pure virtual, these
// setters are never called from this constructor, and none of them compares with the old value
// first.
void TerminalHeaderRow::setProfile(const SSHProfile &profile)
{
    m_profile = profile;
    refresh();
}

void TerminalHeaderRow::setLastErrorMessage(const std::optional<QString> &message)
{
    m_lastErrorMessage = message;
    refresh();
}

void TerminalHeaderRow::setConnecting(bool connecting)
{
    m_isConnecting = connecting;
    refresh();
}

void TerminalHeaderRow::showError(const std::optional<QString> &message)
{
    // An empty string counts as no error, so the label is hidden and its text cleared instead of
    // showing an empty gap.
    const bool shown = message && !message->isEmpty();
    m_error->setFullText(shown ? *message : QString());
    m_error->setVisible(shown);
}
