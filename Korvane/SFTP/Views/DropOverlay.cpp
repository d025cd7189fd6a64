/*
 * Paints the drag feedback of a pane: a rounded frame in the highlight colour around the whole
 * widget and, when a hint is set, a centred capsule near the top holding the hint elided in the
 * middle. It takes neither mouse events nor focus, so the widgets beneath keep receiving them.
 */
#include "Korvane/SFTP/Views/DropOverlay.h"

#include "Korvane/SFTP/Views/FileItemRow.h"

#include <QPainter>
#include <QPainterPath>

DropOverlay::DropOverlay(QWidget *parent)
    : QWidget(parent)
{
    // Mouse events pass through to the widgets below the overlay.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // No background is filled, so only the frame and the capsule cover the pane.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void DropOverlay::setHint(const QString &hint)
{
    // The hint is set again on every accepted drag move, so an unchanged text skips the repaint.
    if (hint == m_hint)
        return;
    m_hint = hint;
    update();
}

void DropOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The frame: 2 wide, drawn inside a rectangle inset by 2, corners of radius 6.
    const QRectF frame = QRectF(rect()).adjusted(3, 3, -3, -3);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 6, 6);

    if (m_hint.isEmpty())
        return;
    QFont font = FileItemRow::captionFont(this->font());
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // This is the room for the text: the width minus 12 padding and 8 margin on each side; e.g. a
    // 300 wide overlay leaves 260, and a very narrow one clamps at 0.
    const int maximumTextWidth = std::max(0, width() - 2 * 12 - 2 * 8);
    const QString text = metrics.elidedText(m_hint, Qt::ElideMiddle, maximumTextWidth);
    const QSize capsule(metrics.horizontalAdvance(text) + 2 * 12, metrics.height() + 2 * 6);
    const QRectF capsuleRect(QPointF((width() - capsule.width()) / 2.0, 8), capsule);
    // A light, nearly opaque capsule with a hairline edge, so that it stands out over the pane's header.
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.95);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(fill);
    // A radius of half the height makes both ends fully round.
    painter.drawRoundedRect(capsuleRect, capsuleRect.height() / 2, capsuleRect.height() / 2);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(capsuleRect, Qt::AlignCenter | Qt::TextSingleLine, text);
}
