/*
 * Builds one tab from two frameless tool buttons: a select button with a dot icon and a name, and
 * a close button. Their clicks only re-emit as the tab's own signals, and the tab never changes
 * its selection itself; its owner calls setSelected. refresh() rebuilds the icons, the name text
 * and the tooltip from the session and the palette. It runs at construction, on each statusChanged
 * of the session, and on palette or font changes. paintEvent draws only the rounded background.
 */
#include "Korvane/Terminal/TerminalSessionTab.h"

#include "Korvane/Platform/Widgets/PlainTextToolTip.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/TerminalPagePresentation.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

using namespace TerminalPagePresentation;

namespace {

// Used both as the icon size and as the pixmap diameter, so the dot is drawn at its own size and
// never scaled.
constexpr int dotDiameter = 7;
// Removes the buttons' frame and fill, so only the background from paintEvent shows behind them.
const QString plainButtonStyle = QStringLiteral("QToolButton { border: none; background: transparent; }");

} // namespace

TerminalSessionTab::TerminalSessionTab(TerminalSession *session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_select(new QToolButton(this))
    , m_close(new QToolButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setSpacing(6);
    row->setContentsMargins(10, 6, 10, 6);
    row->addWidget(m_select, 0, Qt::AlignVCenter);
    row->addWidget(m_close, 0, Qt::AlignVCenter);

    m_select->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_select->setIconSize(QSize(dotDiameter, dotDiameter));
    m_select->setStyleSheet(plainButtonStyle);
    m_select->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(plainButtonStyle);
    m_close->setIconSize(QSize(10, 10));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_select, &QToolButton::clicked, this, &TerminalSessionTab::selectRequested);
    connect(m_close, &QToolButton::clicked, this, &TerminalSessionTab::closeRequested);

    // A null session gets no connection, and refresh then shows an empty name and an invalid dot
    // colour.
    if (session)
        connect(session, &TerminalSession::statusChanged, this, &TerminalSessionTab::refresh);
    refresh();
}

void TerminalSessionTab::setSelected(bool selected)
{
    // Skips the repaint when nothing changes, since the page sets the state of every tab on each
    // of its refreshes.
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    update();
}

QColor TerminalSessionTab::dotColor() const
{
    // m_session is a QPointer, so a deleted session reads as null here and gives an invalid
    // QColor.
    return m_session ? tintColor(statusDotTint(m_session->status()), palette()) : QColor();
}

void TerminalSessionTab::refresh()
{
    const qreal ratio = devicePixelRatioF();
    m_select->setIcon(StatusDot::pixmap(dotDiameter, dotColor(), ratio));
    const QString name = m_session ? m_session->profileName() : QString();
    // Elides with the select button's own font, which is why a FontChange reruns this. A name
    // wider than maximumNameWidth ends in an ellipsis, and the tooltip below keeps the full name.
    QString shown = m_select->fontMetrics().elidedText(name, Qt::ElideRight, maximumNameWidth);
    // A single ampersand would be read as a mnemonic marker and vanish, so doubling it makes "A&B"
    // show as "A&B".
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    m_select->setText(shown);
    m_select->setToolTip(plainTextToolTip(name));
    // The close glyph follows the palette's text colour, which is why a PaletteChange reruns
    // refresh.
    m_close->setIcon(tintedSymbol(QStringLiteral("xmark"), palette().color(QPalette::WindowText), 10, ratio));
}

void TerminalSessionTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor background = palette().color(QPalette::Base);
    if (m_isSelected) {
        background = palette().color(QPalette::Highlight);
        // At 18% opacity the highlight colour only tints the tab instead of covering it.
        background.setAlphaF(0.18);
    }
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void TerminalSessionTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        refresh();
}

TerminalSession *TerminalSessionTab::terminalSession() const
{
    return m_session;
}
