#include "Korvane/Platform/Widgets/StatusTint.h"

#include <QPalette>

QColor tintColor(StatusTint tint, const QPalette &palette)
{
    switch (tint) {
    case StatusTint::secondary: {
        // A secondary label is the text colour at half strength, so it reads on light and dark themes alike.
        QColor colour = palette.color(QPalette::WindowText);
        colour.setAlphaF(0.5);
        return colour;
    }
    case StatusTint::orange:
        return QColor(0xFF, 0x95, 0x00);
    case StatusTint::green:
        return QColor(0x28, 0xCD, 0x41);
    case StatusTint::red:
        return QColor(0xFF, 0x3B, 0x30);
    case StatusTint::yellow:
        return QColor(0xFF, 0xCC, 0x00);
    case StatusTint::accent:
        return palette.color(QPalette::Highlight);
    }
    Q_UNREACHABLE();
}
