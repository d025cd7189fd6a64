#pragma once

#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include <QFontDatabase>

// The display settings a Korvane terminal session gives its view, so that the benchmarks and the demo look and
// work like the real thing.
inline void applySessionLook(TerminalEmulatorView &view)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    view.setTerminalFont(font);
    view.setForegroundColor(QColor(0xf8, 0xf8, 0xf2));
    view.setBackgroundColor(QColor(0x21, 0x22, 0x2c));
    view.setCaretColor(QColor(0xf8, 0xf8, 0xf2));
    view.setSelectionBackgroundColor(QColor(0x44, 0x47, 0x5a));
    const QList<QColor> palette = {
        QColor(0x21222c), QColor(0xff5555), QColor(0x50fa7b), QColor(0xf1fa8c), QColor(0xbd93f9), QColor(0xff79c6),
        QColor(0x8be9fd), QColor(0xf8f8f2), QColor(0x6272a4), QColor(0xff6e6e), QColor(0x69ff94), QColor(0xffffa5),
        QColor(0xd6acff), QColor(0xff92df), QColor(0xa4ffff), QColor(0xffffff),
    };
    view.installPalette(palette);
    view.setAltIsMeta(true);
    view.setMouseReportingAllowed(true);
    view.setScrollbackLines(10000);
}
