#pragma once

#include <QObject>

// The terminal view's scroll position, mirrored for the custom scrollbar: position 0 at the oldest scroll-back
// line and 1 at the live bottom, the visible proportion for the thumb, and whether there is anything to scroll.
class TerminalScrollState : public QObject {
    Q_OBJECT
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double thumb READ thumb NOTIFY thumbChanged)
    Q_PROPERTY(bool canScroll READ canScroll NOTIFY canScrollChanged)
public:
    explicit TerminalScrollState(QObject *parent = nullptr)
        : QObject(parent)
    {}

    double position() const { return m_position; }
    double thumb() const { return m_thumb; }
    bool canScroll() const { return m_canScroll; }

    // Sets the three values in this order; a value equal to the current one publishes nothing.
    void update(double position, double thumb, bool canScroll)
    {
        if (m_position != position) {
            m_position = position;
            Q_EMIT positionChanged();
        }
        if (m_thumb != thumb) {
            m_thumb = thumb;
            Q_EMIT thumbChanged();
        }
        if (m_canScroll != canScroll) {
            m_canScroll = canScroll;
            Q_EMIT canScrollChanged();
        }
    }

Q_SIGNALS:
    void positionChanged();
    void thumbChanged();
    void canScrollChanged();

private:
    double m_position = 1.0;
    double m_thumb = 1.0;
    bool m_canScroll = false;
};
