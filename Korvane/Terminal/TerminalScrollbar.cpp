/*
 * Draws a thumb from the values of a TerminalScrollState and turns left-button presses and drags
 * into scroll positions sent to the terminal view. The static functions hold all the thumb
 * arithmetic in track coordinates, and paintEvent and dragTo add the top padding around them.
 * State signals only repaint, while canScroll also fades the whole widget in or out and switches
 * whether it takes mouse events at all.
 */
#include "Korvane/Terminal/TerminalScrollbar.h"

#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"
#include "Korvane/Terminal/TerminalScrollState.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

TerminalScrollbar::TerminalScrollbar(TerminalScrollState *state, TerminalEmulatorView *terminalView, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_terminalView(terminalView)
{
    setFixedWidth(trackWidth + edgePadding);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_NoSystemBackground);

    m_fade.setDuration(fadeMilliseconds);
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    // The fade only moves m_opacity; each step repaints with the new value.
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });

    if (m_state) {
        connect(m_state, &TerminalScrollState::positionChanged, this, qOverload<>(&QWidget::update));
        connect(m_state, &TerminalScrollState::thumbChanged, this, qOverload<>(&QWidget::update));
        connect(m_state, &TerminalScrollState::canScrollChanged, this, [this] { followCanScroll(true); });
    }
    // Sets the starting opacity without a fade, so a terminal that already has scroll-back shows
    // the bar at once.
    followCanScroll(false);
}

double TerminalScrollbar::thumbLength(double trackHeight, double thumb)
{
    // Fractions at or below 0.05 use 0.05, then the length stays within the track but is at least
    // 28: a 400 track with thumb 0.25 gives 100, and with 0.01 gives 20, raised to 28. A track
    // shorter than 28 still gets 28.
    const double fraction = thumb <= smallestThumbFraction ? smallestThumbFraction : thumb;
    return std::max(std::min(trackHeight, trackHeight * fraction), minimumThumbLength);
}

double TerminalScrollbar::thumbOffset(double trackHeight, double thumb, double position)
{
    // Position 0 puts the thumb at the top and 1 at the bottom: track 400, length 100, position
    // 0.5 gives 150.
    return std::max(trackHeight - thumbLength(trackHeight, thumb), 0.0) * position;
}

double TerminalScrollbar::dragFraction(double y, double trackHeight, double thumb)
{
    const double length = thumbLength(trackHeight, thumb);
    // The floor of 1 keeps the division defined when the thumb fills the track. Track 400, length
    // 100: y 200 gives (200 - 50) / 300 = 0.5, and y 20 clamps to 0.
    const double travel = std::max(trackHeight - length, 1.0);
    return std::min(std::max(y - length / 2, 0.0), travel) / travel;
}

double TerminalScrollbar::trackHeight() const
{
    return std::max(height() - 2 * edgePadding, 0);
}

double TerminalScrollbar::thumbOffset(double trackHeight) const
{
    if (!m_state)
        return 0;
    return thumbOffset(trackHeight, m_state->thumb(), m_state->position());
}

void TerminalScrollbar::scrollToDragLocation(QPointF location, double trackHeight)
{
    if (!m_state || !m_state->canScroll() || !m_terminalView)
        return;
    m_terminalView->scrollToPosition(dragFraction(location.y(), trackHeight, m_state->thumb()));
}

QSize TerminalScrollbar::sizeHint() const
{
    return {trackWidth + edgePadding, 2 * edgePadding + int(minimumThumbLength)};
}

void TerminalScrollbar::followCanScroll(bool animated)
{
    const bool canScroll = m_state && m_state->canScroll();
    // A hidden scrollbar lets clicks through to the terminal beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !canScroll);
    const double target = canScroll ? 1.0 : 0.0;
    // Stopping first keeps a running fade from overwriting the new target; a new fade starts from
    // the current opacity, so reversing mid-fade does not jump.
    m_fade.stop();
    if (animated && m_opacity != target) {
        m_fade.setStartValue(m_opacity);
        m_fade.setEndValue(target);
        m_fade.start();
    } else {
        m_opacity = target;
        update();
    }
}

void TerminalScrollbar::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0 || !m_state)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);

    const double h = trackHeight();
    const QRectF track(0, edgePadding, trackWidth, h);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.18));
    painter.drawRoundedRect(track, 6, 6);

    const double length = thumbLength(h, m_state->thumb());
    // (12 - 8) / 2 centres the thumb horizontally at x 2.
    const QRectF thumb((trackWidth - thumbWidth) / 2.0, edgePadding + thumbOffset(h), thumbWidth, length);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.45));
    painter.drawRoundedRect(thumb, 4, 4);
}

void TerminalScrollbar::dragTo(const QPointF &widgetPosition)
{
    // Moves from widget to track coordinates by removing the top padding.
    scrollToDragLocation(widgetPosition - QPointF(0, edgePadding), trackHeight());
}

void TerminalScrollbar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // An ignored press passes on to the parent widget.
        event->ignore();
        return;
    }
    dragTo(event->position());
    event->accept();
}

void TerminalScrollbar::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    dragTo(event->position());
    event->accept();
}
