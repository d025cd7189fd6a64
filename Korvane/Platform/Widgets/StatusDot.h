#pragma once

#include <QColor>
#include <QWidget>

// A filled circle in a status colour: 9 across in the headers, 7 in the tabs.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(int diameter, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QColor color() const { return m_color; }

    // The dot as an image, for labels and buttons that take an icon.
    static QPixmap pixmap(int diameter, const QColor &color, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
