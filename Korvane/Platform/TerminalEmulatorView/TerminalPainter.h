#pragma once

#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "Korvane/Platform/TerminalEmulator/TerminalSelection.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

class QPainter;

// How a terminal's cells look and are drawn: the colours and the 256-colour palette, the fonts of the four styles
// spaced to exactly one cell, the cell size, and the painting of the lines and the cursor. Everything is drawn inside
// a margin of `padding` pixels.
class TerminalPainter {
public:
    static constexpr int padding = 4;

    TerminalPainter();

    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }
    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    int ascent() const { return m_ascent; }

    QRgb foreground() const { return m_foreground; }
    void setForeground(QRgb color) { m_foreground = color; }
    QRgb background() const { return m_background; }
    void setBackground(QRgb color) { m_background = color; }
    QRgb caret() const { return m_caret; }
    void setCaret(QRgb color) { m_caret = color; }
    QRgb selectionBackground() const { return m_selectionBackground; }
    void setSelectionBackground(QRgb color) { m_selectionBackground = color; }
    // ANSI colours 0 to 15; refused (false, nothing changes) unless there are exactly 16.
    bool installPalette(const QList<QColor> &colors);
    QList<QColor> ansiPalette() const;

    // The background of cells without a colour of their own, reverse video included.
    QRgb defaultBackground(const TerminalEmulator &emulator) const;

    // Paints the rows shown from line `top` on (the numbering of the shown screen), the selection and the cursor.
    // `preedit` is the input method's uncommitted text, shown at the cursor.
    void paint(QPainter &painter, const QRect &area, const TerminalEmulator &emulator, qint64 top,
               const TerminalSelection::Range *selection, bool focused, const QString &preedit);

private:
    struct Style {
        QRgb foreground;
        QRgb background;
        uint16_t flags;
    };

    QRgb resolve(const TerminalEmulator &emulator, uint32_t color, bool foreground) const;
    Style styleOf(const TerminalEmulator &emulator, const TerminalCell &cell, bool selected) const;
    const QFont &fontFor(uint16_t flags) const;
    bool drawsInRun(char32_t character) const;
    void paintLine(QPainter &painter, const TerminalEmulator &emulator, qint64 line, int y,
                   const TerminalSelection::Range *selection);
    void paintCursor(QPainter &painter, const TerminalEmulator &emulator, qint64 top, bool focused,
                     const QString &preedit);

    // A style's font as glyphs: runs of ASCII are drawn from these without shaping the text. Not usable when the font
    // lacks a glyph of printable ASCII or the style's face (then the text is drawn as text).
    struct AsciiGlyphs {
        QRawFont font;
        std::array<quint32, 0x7f - 0x20> indexes{};
        bool usable = false;
    };

    QFont m_font;
    std::array<QFont, 4> m_fonts; // regular, bold, italic, bold italic, spaced to the cell width
    std::array<AsciiGlyphs, 4> m_asciiGlyphs;
    int m_cellWidth = 8;
    int m_cellHeight = 16;
    int m_ascent = 12;
    mutable std::vector<uint8_t> m_primaryFontCoverage; // per BMP character: 0 unknown, 1 yes, 2 no

    QRgb m_foreground;
    QRgb m_background;
    QRgb m_caret;
    QRgb m_selectionBackground;
    std::array<QRgb, 256> m_palette{};

    std::vector<TerminalCell> m_scratch;
    QString m_run;
    QList<quint32> m_glyphIndexes;
    QList<QPointF> m_glyphPositions;
    QGlyphRun m_glyphRun;
};
