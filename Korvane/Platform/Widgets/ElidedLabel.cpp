#include "Korvane/Platform/Widgets/ElidedLabel.h"

#include "Korvane/Platform/Widgets/PlainTextToolTip.h"

#include <QPainter>
#include <QStyle>

// A QLabel that paints and sets its tooltip from shownText(), the text cut to the current contents
// width. This lets the label shrink to nothing while keeping its full text.
ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString &text)
{
    QString oneLine = text;
    // Line breaks become spaces, since only one line is drawn.
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setText(oneLine);
    updateToolTip();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A width of 0 lets the layout squeeze the label; elision then shortens the text.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Where the text is cut depends on the width, so the tooltip is checked again after every
    // resize.
    updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    setToolTip(shownText() == text() ? QString() : plainTextToolTip(text()));
}
