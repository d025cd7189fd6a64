#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// A symbol in one colour, as a monochrome symbol takes the colour of its context. The theme's symbolic variant is
// recoloured; without one, the ordinary icon is shown in its own colours, since filling a coloured icon would
// erase its inner lines.
QPixmap tintedSymbol(const QString &symbol, const QColor &color, int size, qreal devicePixelRatio);
