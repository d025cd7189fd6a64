/*
 * Draws a terminal's visible lines, its selection and its cursor with QPainter, turning cell
 * colours into RGB through the default colours, reverse video and a 256-entry palette. setFont
 * must run before any painting: it fixes the cell size and ascent, builds the four style fonts
 * spaced so each character advances exactly one cell, prepares raw ASCII glyph tables per style,
 * and sizes the per-character coverage cache that drawsInRun fills as characters are met. paint
 * fills the area with the default background. Next, paintLine draws each row in passes for
 * background runs, text runs and decorations, and paintCursor draws the cursor or the preedit on
 * top.
 */
#include "Korvane/Platform/TerminalEmulatorView/TerminalPainter.h"

#include "Korvane/Platform/TerminalEmulator/TerminalColor.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Cells with any of these flags need the decoration pass after the text.
constexpr uint16_t decorationFlags = TerminalCell::underline | TerminalCell::doubleUnderline | TerminalCell::strike;

// xterm's colours for ANSI 0 to 15, until a palette is installed.
constexpr std::array<QRgb, 16> defaultAnsiColors = {
    0xff000000, 0xffcd0000, 0xff00cd00, 0xffcdcd00, 0xff0000ee, 0xffcd00cd, 0xff00cdcd, 0xffe5e5e5,
    0xff7f7f7f, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff5c5cff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};

// Turns a cell's UTF-32 characters into a QString for drawText.
QString characterText(std::u32string_view characters)
{
    return QString::fromUcs4(characters.data(), qsizetype(characters.size()));
}

} // namespace

TerminalPainter::TerminalPainter()
    : m_foreground(qRgb(0xe5, 0xe5, 0xe5))
    , m_background(qRgb(0, 0, 0))
    , m_caret(qRgb(0xe5, 0xe5, 0xe5))
    , m_selectionBackground(qRgb(0x44, 0x47, 0x5a))
{
    std::copy(defaultAnsiColors.begin(), defaultAnsiColors.end(), m_palette.begin());
    // Entries 16 to 231 form a 6×6×6 cube. Entry 16+i takes red from i/36, green from (i/6)%6 and
    // blue from i%6, so i = 37 gives (95, 0, 95). Entries 232 to 255 are greys of 8+10i, from 8 up
    // to 238.
    static constexpr int levels[] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i)
        m_palette[size_t(16 + i)] = qRgb(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
    for (int i = 0; i < 24; ++i)
        m_palette[size_t(232 + i)] = qRgb(8 + 10 * i, 8 + 10 * i, 8 + 10 * i);
}

void TerminalPainter::setFont(const QFont &font)
{
    // m_font is kept as given, for font() and the input method. The cell metrics and style fonts
    // come from a fixed-pitch copy without kerning.
    m_font = font;
    QFont base = m_font;
    base.setKerning(false);
    base.setStyleHint(QFont::TypeWriter);
    base.setFixedPitch(true);
    const QFontMetricsF metrics(base);
    // The cell width is the rounded advance of 'M', at least 1. The height is rounded up, so rows
    // never overlap.
    m_cellWidth = std::max(1, int(std::lround(metrics.horizontalAdvance(QLatin1Char('M')))));
    m_cellHeight = std::max(1, int(std::ceil(metrics.height())));
    m_ascent = int(std::lround(metrics.ascent()));
    // Bit 0 of the index is bold and bit 1 is italic, the same layout that fontFor and paintLine
    // use.
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        QFont styled = base;
        styled.setBold(i & 1);
        styled.setItalic(i & 2);
        // Runs of text are drawn in one call: each character must advance exactly one cell.
        const qreal advance = QFontMetricsF(styled).horizontalAdvance(QLatin1Char('M'));
        // Letter spacing makes up the difference: with an 8-pixel cell and a 7.6-pixel advance,
        // each character gets 0.4 pixels more.
        styled.setLetterSpacing(QFont::AbsoluteSpacing, m_cellWidth - advance);
        m_fonts[i] = styled;

        AsciiGlyphs &glyphs = m_asciiGlyphs[i];
        glyphs.font = QRawFont::fromFont(styled);
        QString ascii;
        // The 95 printable ASCII characters from 0x20 to 0x7e. Later lookups use the index
        // character - 0x20.
        for (char16_t c = 0x20; c < 0x7f; ++c)
            ascii.append(QChar(c));
        const QList<quint32> indexes =
            glyphs.font.isValid() ? glyphs.font.glyphIndexesForString(ascii) : QList<quint32>();
        // A face without the style (a synthesised bold or slant) is left to the text path, which applies it.
        glyphs.usable = indexes.size() == qsizetype(glyphs.indexes.size()) &&
                        std::all_of(indexes.begin() + 1, indexes.end(), [](quint32 index) { return index != 0; }) &&
                        (!(i & 1) || glyphs.font.weight() >= QFont::DemiBold) &&
                        (!(i & 2) || glyphs.font.style() != QFont::StyleNormal);
        if (glyphs.usable)
            std::copy(indexes.begin(), indexes.end(), glyphs.indexes.begin());
    }
    // 65536 zeros mark coverage as unknown for every BMP character, since coverage depends on the
    // new font.
    m_primaryFontCoverage.assign(0x10000, 0);
}

bool TerminalPainter::installPalette(const QList<QColor> &colors)
{
    // Only entries 0 to 15 are replaced. The cube and the greys stay as the constructor set them.
    if (colors.size() != 16)
        return false;
    for (size_t i = 0; i < 16; ++i)
        m_palette[i] = colors.at(qsizetype(i)).rgb();
    return true;
}

QList<QColor> TerminalPainter::ansiPalette() const
{
    QList<QColor> colors;
    for (size_t i = 0; i < 16; ++i)
        colors << QColor::fromRgb(m_palette[i]);
    return colors;
}

QRgb TerminalPainter::resolve(const TerminalEmulator &emulator, uint32_t color, bool foreground) const
{
    if (TerminalColor::isDefault(color)) {
        // A default colour follows foreground != reverse, so a foreground asked for under reverse
        // video gets m_background, and the other way round.
        const bool reverse = emulator.isReverseVideo();
        return foreground != reverse ? m_foreground : m_background;
    }
    if (TerminalColor::isIndexed(color))
        return m_palette[TerminalColor::index(color)];
    // Direct RGB colours are made fully opaque.
    return 0xff000000 | TerminalColor::rgbValue(color);
}

TerminalPainter::Style TerminalPainter::styleOf(const TerminalEmulator &emulator, const TerminalCell &cell,
                                                bool selected) const
{
    Style style{resolve(emulator, cell.foreground, true), resolve(emulator, cell.background, false), cell.flags};
    // The reverse swap happens before the selection, so a selected reverse cell still shows the
    // selection background.
    if (cell.flags & TerminalCell::reverse)
        std::swap(style.foreground, style.background);
    if (selected)
        style.background = m_selectionBackground;
    return style;
}

const QFont &TerminalPainter::fontFor(uint16_t flags) const
{
    return m_fonts[((flags & TerminalCell::bold) ? 1 : 0) | ((flags & TerminalCell::italic) ? 2 : 0)];
}

bool TerminalPainter::drawsInRun(char32_t character) const
{
    // Characters below 0x7f, control codes included, always draw in a run. Characters above the
    // BMP never do, since the cache covers only the BMP and a run holds one UTF-16 unit per cell.
    // Each answer is cached as 1 for yes or 2 for no.
    if (character < 0x7f)
        return true;
    if (character > 0xffff)
        return false;
    // A character of the terminal font advances one cell; one from a fallback font may not, and would shift the
    // rest of the run.
    uint8_t &known = m_primaryFontCoverage[character];
    if (known == 0)
        known = QFontMetrics(m_fonts[0]).inFontUcs4(character) ? 1 : 2;
    return known == 1;
}

QRgb TerminalPainter::defaultBackground(const TerminalEmulator &emulator) const
{
    return resolve(emulator, TerminalColor::defaultColor, false);
}

void TerminalPainter::paint(QPainter &painter, const QRect &area, const TerminalEmulator &emulator, qint64 top,
                            const TerminalSelection::Range *selection, bool focused, const QString &preedit)
{
    // Filling the whole area first lets paintLine skip the cells whose background is the default.
    painter.fillRect(area, QColor::fromRgb(defaultBackground(emulator)));
    for (int row = 0; row < emulator.rows(); ++row)
        paintLine(painter, emulator, top + row, padding + row * m_cellHeight, selection);
    // The cursor is painted last, over the text.
    paintCursor(painter, emulator, top, focused, preedit);
}

void TerminalPainter::paintLine(QPainter &painter, const TerminalEmulator &emulator, qint64 line, int y,
                                const TerminalSelection::Range *selection)
{
    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    const int count = emulator.lineCells(line, &cells, &wrapped, m_scratch);
    const int columnCount = emulator.columns();
    const TerminalCell blank{};
    // Columns past the stored cells read as a blank cell.
    const auto cellAtColumn = [&](int column) -> const TerminalCell & {
        return column < count ? cells[column] : blank;
    };
    const bool lineSelected = selection && selection->touchesLine(line);
    const auto selectedAt = [&](int column) { return lineSelected && selection->contains(line, column); };
    const QRgb plainBackground = defaultBackground(emulator);
    // A selected line is painted across the full width, so the highlight also covers empty cells
    // after the text. Other lines stop at their stored cells.
    const int lastColumn = lineSelected ? columnCount : std::min(count, columnCount);

    // Backgrounds, in runs of one colour.
    for (int column = 0; column < lastColumn;) {
        // Adjacent cells of one background merge into one run. Columns 0 to 4 in one colour become
        // a single rectangle five cells wide.
        const QRgb background = styleOf(emulator, cellAtColumn(column), selectedAt(column)).background;
        int end = column + 1;
        while (end < lastColumn && styleOf(emulator, cellAtColumn(end), selectedAt(end)).background == background)
            ++end;
        if (background != plainBackground)
            painter.fillRect(padding + column * m_cellWidth, y, (end - column) * m_cellWidth, m_cellHeight,
                             QColor::fromRgb(background));
        column = end;
    }

    // Text: runs of characters of one colour and font are drawn in one call; anything else (wide characters,
    // combining sequences, characters from other fonts) cell by cell at its own place.
    const int baseline = y + m_ascent;
    const int textEnd = std::min(count, columnCount);
    bool decorations = false;
    for (int column = 0; column < textEnd;) {
        const TerminalCell &cell = cells[column];
        decorations |= (cell.flags & decorationFlags) != 0;
        // A wide character's right half is drawn with its head. Its decoration flags have already
        // been counted above.
        if (cell.flags & TerminalCell::wideTail) {
            ++column;
            continue;
        }
        const Style style = styleOf(emulator, cell, selectedAt(column));
        const uint16_t fontFlags = cell.flags & (TerminalCell::bold | TerminalCell::italic);
        // Clusters, wide characters and characters outside the terminal font are drawn one by one
        // at their own cell. A wide one advances two columns.
        if ((cell.flags & (TerminalCell::cluster | TerminalCell::wide)) || !drawsInRun(cell.character)) {
            char32_t storage = 0;
            painter.setPen(QColor::fromRgb(style.foreground));
            painter.setFont(fontFor(fontFlags));
            painter.drawText(QPointF(padding + column * m_cellWidth, baseline),
                             characterText(emulator.cellCharacters(cell, storage)));
            column += (cell.flags & TerminalCell::wide) ? 2 : 1;
            continue;
        }
        // The run starts at the current column, so the loop checks that first cell again and
        // always takes it.
        int end = column;
        m_run.clear();
        bool ascii = true;
        while (end < textEnd) {
            const TerminalCell &next = cells[end];
            // A run ends at a cell needing its own draw, a change of bold or italic, a character
            // outside the font, or a different foreground.
            if ((next.flags & (TerminalCell::cluster | TerminalCell::wide | TerminalCell::wideTail)) ||
                (next.flags & (TerminalCell::bold | TerminalCell::italic)) != fontFlags ||
                !drawsInRun(next.character) || styleOf(emulator, next, selectedAt(end)).foreground != style.foreground)
                break;
            decorations |= (next.flags & decorationFlags) != 0;
            ascii = ascii && (next.character == 0 || (next.character >= 0x20 && next.character < 0x7f));
            // Null cells become spaces to keep later positions. The char16_t cast holds because
            // drawsInRun has turned down anything above the BMP.
            m_run.append(next.character == 0 ? QChar(u' ') : QChar(char16_t(next.character)));
            ++end;
        }
        const AsciiGlyphs &glyphs =
            m_asciiGlyphs[((fontFlags & TerminalCell::bold) ? 1 : 0) | ((fontFlags & TerminalCell::italic) ? 2 : 0)];
        if (ascii && glyphs.usable) {
            // Each character at its own cell, no shaping: a terminal's text is a grid.
            m_glyphIndexes.clear();
            m_glyphPositions.clear();
            for (int c = column; c < end; ++c) {
                const char32_t character = cells[c].character;
                // Blank cells get no glyph. Positions are relative to the run's start, so in a run
                // from column 10, column 12 sits at x = 2 × cellWidth.
                if (character == 0 || character == U' ')
                    continue;
                m_glyphIndexes.append(glyphs.indexes[character - 0x20]);
                m_glyphPositions.append(QPointF((c - column) * m_cellWidth, 0));
            }
            if (!m_glyphIndexes.isEmpty()) {
                m_glyphRun.setRawFont(glyphs.font);
                m_glyphRun.setGlyphIndexes(m_glyphIndexes);
                m_glyphRun.setPositions(m_glyphPositions);
                painter.setPen(QColor::fromRgb(style.foreground));
                painter.drawGlyphRun(QPointF(padding + column * m_cellWidth, baseline), m_glyphRun);
            }
        } else if (!m_run.trimmed().isEmpty()) {
            painter.setPen(QColor::fromRgb(style.foreground));
            painter.setFont(fontFor(fontFlags));
            painter.drawText(QPointF(padding + column * m_cellWidth, baseline), m_run);
        }
        column = end;
    }
    // The extra decoration pass runs only when the text pass found a flag.
    if (!decorations)
        return;
    for (int column = 0; column < textEnd; ++column) {
        const TerminalCell &cell = cells[column];
        if (!(cell.flags & decorationFlags))
            continue;
        const QColor color = QColor::fromRgb(styleOf(emulator, cell, selectedAt(column)).foreground);
        const int x = padding + column * m_cellWidth;
        // Underline sits 2 pixels below the baseline, a double underline adds a line at 4, and
        // strike-through crosses the middle of the cell.
        if (cell.flags & (TerminalCell::underline | TerminalCell::doubleUnderline))
            painter.fillRect(x, baseline + 2, m_cellWidth, 1, color);
        if (cell.flags & TerminalCell::doubleUnderline)
            painter.fillRect(x, baseline + 4, m_cellWidth, 1, color);
        if (cell.flags & TerminalCell::strike)
            painter.fillRect(x, y + m_cellHeight / 2, m_cellWidth, 1, color);
    }
}

void TerminalPainter::paintCursor(QPainter &painter, const TerminalEmulator &emulator, qint64 top, bool focused,
                                  const QString &preedit)
{
    // The cursor's line uses the same numbering as top: alternate-screen lines count from 0.
    const qint64 cursorLine = (emulator.isAlternateScreen() ? 0 : emulator.screenTopLine()) + emulator.cursorRow();
    const qint64 row = cursorLine - top;
    // A cursor scrolled out of the view is not drawn.
    if (row < 0 || row >= emulator.rows())
        return;
    // The column is clamped to the last cell: with 80 columns, a cursor at column 80 is drawn at
    // 79.
    const int column = std::min(emulator.cursorColumn(), emulator.columns() - 1);
    const int x = padding + column * m_cellWidth;
    const int y = padding + int(row) * m_cellHeight;
    const QColor caret = QColor::fromRgb(m_caret);

    // The preedit takes the cursor's place, even when the cursor is hidden. It is drawn over the
    // default background, as wide as its text, and underlined in the caret colour.
    if (!preedit.isEmpty()) {
        painter.setFont(m_fonts[0]);
        const int width = int(std::ceil(QFontMetricsF(m_fonts[0]).horizontalAdvance(preedit)));
        painter.fillRect(x, y, width, m_cellHeight, QColor::fromRgb(defaultBackground(emulator)));
        painter.setPen(QColor::fromRgb(m_foreground));
        painter.drawText(QPointF(x, y + m_ascent), preedit);
        painter.fillRect(x, y + m_ascent + 2, width, 1, caret);
        return;
    }
    if (!emulator.isCursorVisible())
        return;

    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    const int count = emulator.lineCells(cursorLine, &cells, &wrapped, m_scratch);
    // The cell under the cursor decides whether the cursor covers one column or two. Past the
    // stored cells it is a blank cell.
    const TerminalCell cell = column < count ? cells[column] : TerminalCell{};
    const int width = ((cell.flags & TerminalCell::wide) ? 2 : 1) * m_cellWidth;

    if (!focused) {
        painter.setPen(caret);
        painter.setBrush(Qt::NoBrush);
        // The -1 keeps the outline inside the cell.
        painter.drawRect(x, y, width - 1, m_cellHeight - 1);
        return;
    }
    switch (emulator.cursorShape()) {
    case TerminalEmulator::CursorShape::underline:
        painter.fillRect(x, y + m_cellHeight - 2, width, 2, caret);
        return;
    case TerminalEmulator::CursorShape::bar:
        painter.fillRect(x, y, 2, m_cellHeight, caret);
        return;
    case TerminalEmulator::CursorShape::block:
        break;
    }
    // A block cursor fills the cell and then redraws its character in the cell's background
    // colour, so it appears inverted.
    painter.fillRect(x, y, width, m_cellHeight, caret);
    if (!cell.isBlank()) {
        char32_t storage = 0;
        painter.setPen(QColor::fromRgb(styleOf(emulator, cell, false).background));
        painter.setFont(fontFor(cell.flags & (TerminalCell::bold | TerminalCell::italic)));
        painter.drawText(QPointF(x, y + m_ascent), characterText(emulator.cellCharacters(cell, storage)));
    }
}
