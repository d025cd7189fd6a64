#pragma once

#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include <QByteArray>
#include <QPointF>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

// What a wheel movement on the alternate screen becomes when the remote program asked for no mouse reports.
namespace TerminalWheel {

// Lines to move for a vertical delta (wheel notches; positive towards older content): |delta| truncated, 1...5.
int lineCount(double delta);
// The cursor key for the direction, in the form the remote program chose, `lines` times.
QByteArray arrowKeys(bool towardsHistory, bool applicationCursorKeys, int lines);

} // namespace TerminalWheel

// The terminal view every session uses. On top of the emulator view it scrolls the history while a selection is
// dragged past the top or bottom edge, turns the wheel into arrow keys or wheel reports while a full-screen program
// holds the alternate screen, hands over the normal screen's text when such a program takes the screen so that the
// history stays readable while it runs, keeps the reading position of a user who scrolled back, and reports the
// scroll state.
class AutoscrollingTerminalView : public TerminalEmulatorView {
    Q_OBJECT

public:
    enum class Direction { history, recent };

    explicit AutoscrollingTerminalView(QWidget *parent = nullptr);
    ~AutoscrollingTerminalView() override;

    // Asked before the wheel acts on the alternate screen; while it answers true the wheel is left alone.
    void setPreservedOverlayShowingQuery(std::function<bool()> query)
    {
        m_isPreservedOverlayShowing = std::move(query);
    }

    std::optional<Direction> autoscrollDirection() const { return m_autoscrollDirection; }
    bool isAutoscrolling() const { return m_autoscrollTimer.isActive(); }
    void stopAutoscroll();

    // Calls the scroll-state report with the view's current values.
    void reportScrollState();

    void setAutoscrollInterval(std::chrono::milliseconds interval) { m_autoscrollTimer.setInterval(interval); }

    static constexpr int edgeBand = 6;
    // Below this scroll position the user reads the history and output keeps the top line where it is; at or above
    // it (the last 0.1 % of the history) the view follows the output.
    static constexpr double scrolledBackThreshold = 0.999;

Q_SIGNALS:
    // After every chunk of output and every change of the scroll state.
    void scrollStateReported(double position, double thumb, bool canScroll);
    // The chunk that switched to the alternate screen: the normal screen's text as the switch left it.
    void preservedNormalBufferSnapshot(const QString &text);
    // The chunk that switched back to the normal screen.
    void normalBufferReactivated();
    // The wheel moved towards older lines on the alternate screen.
    void preservedOverlayRequested();

protected:
    void didReceiveTerminalData(QByteArrayView data) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void handleDrag(const QPointF &position);
    void startAutoscrollTimer();
    void autoscrollTick();
    bool handleScrollWheel(const QWheelEvent *event);

    QTimer m_autoscrollTimer;
    std::optional<Direction> m_autoscrollDirection;
    QPointF m_lastDragPosition;

    std::function<bool()> m_isPreservedOverlayShowing = [] { return false; };
};
