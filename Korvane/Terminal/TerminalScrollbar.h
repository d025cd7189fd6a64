#pragma once

#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class TerminalEmulatorView;
class TerminalScrollState;

// The thin scrollbar laid over the right edge of a session's terminal. It draws the session's scroll state, shows
// only while there is scroll-back, and a click or drag scrolls the terminal to that point of the scroll-back. The
// thumb follows the scroll state the terminal reports, never the drag itself.
//
// The widget is 14 wide: the 12-wide track and 2 of padding on its right; 2 of padding above and below the track.
// Give it the full height of the terminal.
class TerminalScrollbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int trackWidth = 12;
    static constexpr int thumbWidth = 8;
    static constexpr int edgePadding = 2;
    static constexpr double minimumThumbLength = 28;
    static constexpr double smallestThumbFraction = 0.05;
    static constexpr int fadeMilliseconds = 150;

    TerminalScrollbar(TerminalScrollState *state, TerminalEmulatorView *terminalView, QWidget *parent = nullptr);

    // The arithmetic of the thumb for a track of height `trackHeight`.
    static double thumbLength(double trackHeight, double thumb);
    static double thumbOffset(double trackHeight, double thumb, double position);
    // The scroll position for a drag at `y` in the track's coordinates; the pointer holds the thumb at its middle.
    static double dragFraction(double y, double trackHeight, double thumb);

    double trackHeight() const;
    double thumbOffset(double trackHeight) const;
    // Scrolls the terminal to the point under a drag at `location` (track coordinates); nothing while there is
    // nothing to scroll.
    void scrollToDragLocation(QPointF location, double trackHeight);

    // 1 while there is scroll-back, 0 otherwise; in between while fading.
    double opacity() const { return m_opacity; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void followCanScroll(bool animated);
    void dragTo(const QPointF &widgetPosition);

    QPointer<TerminalScrollState> m_state;
    QPointer<TerminalEmulatorView> m_terminalView;
    QVariantAnimation m_fade;
    double m_opacity = 0.0;
};
