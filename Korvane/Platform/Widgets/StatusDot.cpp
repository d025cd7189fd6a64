/*
 * Draws an antialiased circle filled with one colour, either as a fixed-size widget or as a
 * standalone pixmap.
 */
#include "Korvane/Platform/Widgets/StatusDot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor &color)
{
    // An unchanged colour skips the repaint.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QPixmap StatusDot::pixmap(int diameter, const QColor &color, qreal devicePixelRatio)
{
    // The buffer is sized in device pixels while drawing uses logical ones: a 9-pixel dot at ratio
    // 2 gives an 18-by-18 image.
    QPixmap image(QSize(diameter, diameter) * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
    return image;
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}
