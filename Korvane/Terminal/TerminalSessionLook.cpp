/*
 * Builds the terminal's sixteen-entry colour list from a fixed table and sets the font, colours,
 * input and history options on a view.
 */
#include "Korvane/Terminal/TerminalSessionLook.h"

#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include <QFontDatabase>

QList<QColor> TerminalSessionLook::palette()
{
    // Entry i of the table becomes ANSI colour i, so the order must not change.
    static constexpr QRgb colors[] = {0x21222C, 0xFF5555, 0x50FA7B, 0xF1FA8C, 0xBD93F9, 0xFF79C6, 0x8BE9FD, 0xF8F8F2,
                                      0x6272A4, 0xFF6E6E, 0x69FF94, 0xFFFFA5, 0xD6ACFF, 0xFF92DF, 0xA4FFFF, 0xFFFFFF};
    QList<QColor> palette;
    for (const QRgb color : colors)
        palette << QColor::fromRgb(color);
    return palette;
}

void TerminalSessionLook::applyTo(TerminalEmulatorView &view)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A pixel size, not a point size, fixes the glyph height in pixels.
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    view.setTerminalFont(font);
    view.setForegroundColor(QColor(0xF8, 0xF8, 0xF2));
    view.setBackgroundColor(QColor(0x21, 0x22, 0x2C));
    view.setCaretColor(QColor(0xF8, 0xF8, 0xF2));
    view.setSelectionBackgroundColor(QColor(0x44, 0x47, 0x5A));
    view.installPalette(palette());
    view.setAltIsMeta(true);
    view.setMouseReportingAllowed(true);
    view.setScrollbackLines(10000);
    view.setContextMenuEnabled(true);
}
