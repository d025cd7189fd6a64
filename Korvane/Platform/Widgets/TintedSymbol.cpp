/*
 * Recolours the theme's symbolic icon for a symbol to one colour. Symbols without a symbolic form,
 * or without a table entry, come back as their ordinary icon.
 */
#include "Korvane/Platform/Widgets/TintedSymbol.h"

#include "Korvane/Platform/Widgets/SymbolIcons.h"

#include <QIcon>
#include <QPainter>

QPixmap tintedSymbol(const QString &symbol, const QColor &color, int size, qreal devicePixelRatio)
{
    const QString symbolicName = SymbolIcons::themeName(symbol) + QStringLiteral("-symbolic");
    // The empty test guards against looking up a bare "-symbolic" for an unknown symbol.
    if (SymbolIcons::themeName(symbol).isEmpty() || !QIcon::hasThemeIcon(symbolicName))
        return SymbolIcons::icon(symbol).pixmap(QSize(size, size), devicePixelRatio);
    QPixmap image = QIcon::fromTheme(symbolicName).pixmap(QSize(size, size), devicePixelRatio);
    QPainter painter(&image);
    // SourceIn keeps the icon's alpha and replaces every colour with `color`, so the shape stays
    // the same.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}
