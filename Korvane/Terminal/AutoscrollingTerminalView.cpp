#include "Korvane/Terminal/AutoscrollingTerminalView.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace TerminalWheel {

int lineCount(double delta)
{
    const double magnitude = std::abs(delta);
    return magnitude >= 5 ? 5 : std::max(1, int(magnitude));
}

QByteArray arrowKeys(bool towardsHistory, bool applicationCursorKeys, int lines)
{
    QByteArray key = applicationCursorKeys ? QByteArrayLiteral("\x1bO") : QByteArrayLiteral("\x1b[");
    key += towardsHistory ? 'A' : 'B';
    return key.repeated(lines);
}

} // namespace TerminalWheel

namespace {

constexpr std::chrono::milliseconds autoscrollInterval{40};

} // namespace

AutoscrollingTerminalView::AutoscrollingTerminalView(QWidget *parent)
    : TerminalEmulatorView(parent)
{
    m_autoscrollTimer.setInterval(autoscrollInterval);
    connect(&m_autoscrollTimer, &QTimer::timeout, this, &AutoscrollingTerminalView::autoscrollTick);
    connect(this, &TerminalEmulatorView::scrollStateChanged, this, &AutoscrollingTerminalView::scrollStateReported);
}

AutoscrollingTerminalView::~AutoscrollingTerminalView()
{
    stopAutoscroll();
}

// --- Output

void AutoscrollingTerminalView::didReceiveTerminalData(QByteArrayView data)
{
    const double position = scrollPosition();
    const qint64 topLine = topVisibleLine();
    const bool wasAlternate = isAlternateScreenActive();

    processTerminalData(data);

    const bool isAlternate = isAlternateScreenActive();
    if (wasAlternate && !isAlternate) {
        Q_EMIT normalBufferReactivated();
    } else if (!wasAlternate && isAlternate) {
        // Output after the switch goes to the alternate screen: the normal screen and its history stay as the switch
        // left them, so their text is read once here instead of being copied while output streams in.
        Q_EMIT preservedNormalBufferSnapshot(normalScreenText());
    }

    // Line indices before and after a screen switch belong to two different buffers: keeping one across the switch
    // would move the normal screen to a line the alternate screen happened to have at its top.
    if (wasAlternate == isAlternate && !isAlternate) {
        if (position < scrolledBackThreshold) {
            if (topVisibleLine() != topLine)
                scrollToLine(std::max<qint64>(topLine, 0));
        } else if (topVisibleLine() != emulator().screenTopLine()) {
            // Within the last 0.1 % of the history the user still follows the output.
            scrollToBottom();
        }
    }
    reportScrollState();
}

void AutoscrollingTerminalView::reportScrollState()
{
    Q_EMIT scrollStateReported(scrollPosition(), scrollThumb(), canScroll());
}

// --- Autoscroll while a selection is dragged past an edge

void AutoscrollingTerminalView::mouseMoveEvent(QMouseEvent *event)
{
    TerminalEmulatorView::mouseMoveEvent(event);
    if (event->buttons() & Qt::LeftButton)
        handleDrag(event->position());
}

void AutoscrollingTerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    TerminalEmulatorView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        stopAutoscroll();
}

void AutoscrollingTerminalView::focusOutEvent(QFocusEvent *event)
{
    stopAutoscroll();
    TerminalEmulatorView::focusOutEvent(event);
}

void AutoscrollingTerminalView::hideEvent(QHideEvent *event)
{
    stopAutoscroll();
    TerminalEmulatorView::hideEvent(event);
}

void AutoscrollingTerminalView::handleDrag(const QPointF &position)
{
    if (!isVisible() || !hasFocus()) {
        stopAutoscroll();
        return;
    }
    m_lastDragPosition = position;
    // The mouse stays grabbed during a drag, so a pointer beyond an edge counts as inside its band.
    if (position.y() < edgeBand) {
        m_autoscrollDirection = Direction::history;
        startAutoscrollTimer();
    } else if (position.y() > height() - edgeBand) {
        m_autoscrollDirection = Direction::recent;
        startAutoscrollTimer();
    } else {
        stopAutoscroll();
    }
}

void AutoscrollingTerminalView::startAutoscrollTimer()
{
    if (!m_autoscrollTimer.isActive())
        m_autoscrollTimer.start();
}

void AutoscrollingTerminalView::autoscrollTick()
{
    if (!m_autoscrollDirection) {
        stopAutoscroll();
        return;
    }
    if (*m_autoscrollDirection == Direction::history)
        scrollUp(1);
    else
        scrollDown(1);
    // The selection follows to the line now under the pointer. The move goes straight to the emulator view's own
    // handling, so it never restarts or redirects the autoscroll.
    QMouseEvent move(QEvent::MouseMove, m_lastDragPosition, mapToGlobal(m_lastDragPosition), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    TerminalEmulatorView::mouseMoveEvent(&move);
}

void AutoscrollingTerminalView::stopAutoscroll()
{
    m_autoscrollTimer.stop();
    m_autoscrollDirection.reset();
}

// --- Wheel on the alternate screen

void AutoscrollingTerminalView::wheelEvent(QWheelEvent *event)
{
    if (handleScrollWheel(event)) {
        event->accept();
        return;
    }
    // The emulator view would turn the wheel into arrow keys for the full-screen program behind the open preserved
    // history; the history on screen is the overlay's to scroll.
    if (isAlternateScreenActive() && m_isPreservedOverlayShowing()) {
        event->accept();
        return;
    }
    TerminalEmulatorView::wheelEvent(event);
}

bool AutoscrollingTerminalView::handleScrollWheel(const QWheelEvent *event)
{
    // One notch of a wheel is 120; touchpads deliver fractions of it.
    const double delta = event->angleDelta().y() / 120.0;
    if (!isVisible() || !hasFocus() || delta == 0 || !isAlternateScreenActive() || m_isPreservedOverlayShowing())
        return false;
    const int lines = TerminalWheel::lineCount(delta);
    const bool towardsHistory = delta > 0;
    if (towardsHistory) {
        Q_EMIT preservedOverlayRequested();
        if (m_isPreservedOverlayShowing())
            return true;
    }
    if (mouseMode() == TerminalEmulator::MouseMode::off) {
        send(TerminalWheel::arrowKeys(towardsHistory, isApplicationCursorKeys(), lines));
        return true;
    }
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier);
    for (int i = 0; i < lines; ++i)
        sendMouseButton(towardsHistory ? 4 : 5, true, modifiers, 0, 0);
    return true;
}
