// TerminalEmulator: what libvterm's state callbacks do to the screens.
#include "Korvane/Platform/TerminalEmulator/TerminalColor.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include <algorithm>
#include <optional>
#include <vterm.h>

namespace {

uint32_t toTerminalColor(const VTermColor &color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return TerminalColor::defaultColor;
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::indexed(color.indexed.idx);
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

} // namespace

// Writes one glyph at (rowIndex, column) of the shown grid with the current pen. It then records
// where the glyph went, so that a following glyph in column 0 of the next row marks this row as
// wrapped, and it caches the row for the next glyph. A position outside the screen is dropped, but
// libvterm still gets 1 back.
int TerminalEmulator::putGlyph(const uint32_t *chars, int width, int rowIndex, int column)
{
    if (rowIndex < 0 || rowIndex >= m_rows || column < 0 || column >= m_columns)
        return 1;
    TerminalGrid &grid = active();
    // The row above is marked wrapped only if it still holds the slot the last edge glyph went
    // into; after a scroll, that row may hold a different line with another slot.
    if (m_wrapPending && column == 0 && rowIndex > 0 && grid.row(rowIndex - 1).slot == m_wrapSlot)
        grid.row(rowIndex - 1).wrapped = true;

    TerminalGrid::Row &row = grid.row(rowIndex);
    TerminalCell *cells = grid.cellsOf(row);
    // The fast path: width 0 or 1 and no combining characters. Writing past the row's length first
    // blanks the gap; for example, length 3 and column 5 blank cells 3 and 4 and give length 6.
    // Overwriting either half of a wide character first lets the grid repair the other half.
    if (width <= 1 && chars[1] == 0) {
        // The common case: one narrow character, mostly appended at the end of the line.
        if (column >= row.length) {
            if (column > row.length)
                std::fill(cells + row.length, cells + column, TerminalCell{});
            row.length = column + 1;
        } else if (cells[column].flags & (TerminalCell::wide | TerminalCell::wideTail)) {
            grid.fixWideNeighbours(row, column, column + 1);
        }
        cells[column] = TerminalCell{chars[0], m_pen.foreground, m_pen.background, m_pen.flags};
        width = 1;
    } else {
        // libvterm's width is forced into 1..2; a wide glyph in the last column is stored narrow,
        // because no cell is left for its tail.
        width = std::clamp(width, 1, 2);
        if (width == 2 && column + 1 >= m_columns)
            width = 1; // no room for the right half at the edge
        grid.ensureLength(row, column + width);
        grid.fixWideNeighbours(row, column, column + width);
        TerminalCell &cell = cells[column];
        cell = TerminalCell{chars[0], m_pen.foreground, m_pen.background, m_pen.flags};
        // A combining sequence, up to 32 code points and cut at the first zero, is interned in the
        // cluster table, and the cell then stores the table index under the cluster flag. If the
        // table answers noIndex, the cell keeps only the base character.
        if (chars[0] != 0 && chars[1] != 0) {
            size_t count = 1;
            while (count < 32 && chars[count] != 0)
                ++count;
            const uint32_t index =
                m_clusters.intern(std::u32string_view(reinterpret_cast<const char32_t *>(chars), count));
            if (index != TerminalClusterTable::noIndex) {
                cell.character = index;
                cell.flags |= TerminalCell::cluster;
            }
        }
        // The right half is a wideTail cell with character 0 and the same pen, so readers of the
        // row can skip it as part of the glyph before it.
        if (width == 2) {
            cell.flags |= TerminalCell::wide;
            cells[column + 1] =
                TerminalCell{0, m_pen.foreground, m_pen.background, uint16_t(m_pen.flags | TerminalCell::wideTail)};
        }
    }

    // Any glyph that ends at or past the last column arms the pending wrap; with 80 columns, a
    // narrow glyph in column 79 gives 79 + 1 >= 80.
    m_wrapPending = column + width >= m_columns;
    m_wrapSlot = row.slot;
    m_wrapRow = rowIndex;
    m_wrapColumn = column;
    const qint64 line = activeLine(rowIndex);
    markChanged(line, line);
    // Scrolls, screen switches and resizes set m_cachedRowIndex to -1, because they can move the
    // rows this cache points into.
    m_cachedRowIndex = rowIndex;
    m_cachedRow = &row;
    m_cachedCells = cells;
    return 1;
}

int TerminalEmulator::moveCursor(int row, int column, bool visible)
{
    // libvterm reports the cursor after a run of text without moving it off a glyph at the right edge; any other
    // report is a real move, which cancels the pending wrap.
    if (m_wrapPending && (row != m_wrapRow || column != m_wrapColumn))
        m_wrapPending = false;
    m_cursorRow = row;
    m_cursorColumn = column;
    m_cursorVisible = visible;
    return 1;
}

// Clips the rectangle to the screen and ignores what comes out empty. A purely vertical scroll of
// full-width rows goes to scrollRows, which alone can feed the history; every other shape is moved
// in place by scrollColumns.
int TerminalEmulator::scrollRect(int top, int bottom, int left, int right, int downward, int rightward)
{
    top = std::max(top, 0);
    bottom = std::min(bottom, m_rows);
    left = std::max(left, 0);
    right = std::min(right, m_columns);
    if (top >= bottom || left >= right)
        return 1;
    if (rightward == 0 && left == 0 && right == m_columns)
        scrollRows(top, bottom, downward);
    else
        scrollColumns(top, bottom, left, right, downward, rightward);
    return 1;
}

void TerminalEmulator::scrollRows(int top, int bottom, int count)
{
    m_cachedRowIndex = -1;
    const int height = bottom - top;
    if (count == 0 || height <= 0)
        return;
    // Lines scrolled off the top of the normal screen go into the history and keep their numbers; only the new lines
    // and anything below the scroll region get new content under their numbers.
    const bool intoHistory = count > 0 && !m_alternateActive && top == 0;
    // Only upward scrolls (count > 0) of a region starting at row 0 of the normal screen push
    // lines into the history; the scroll-back pointer is null otherwise.
    active().scrollRows(top, bottom, count, m_pen.background, intoHistory ? &m_scrollback : nullptr, m_clusters);
    if (intoHistory)
        markChanged(activeLine(bottom - std::min(count, height)), activeLine(m_rows - 1));
    else
        markChanged(activeLine(top), activeLine(bottom - 1));
}

void TerminalEmulator::scrollColumns(int top, int bottom, int left, int right, int downward, int rightward)
{
    m_cachedRowIndex = -1;
    active().scrollRect(top, bottom, left, right, downward, rightward, m_pen.background);
    markChanged(activeLine(top), activeLine(bottom - 1));
}

// Blanks columns left to right of each row in the range with the pen's background. An erase that
// reaches the right edge also clears the row's wrapped flag, since the row's end no longer runs
// into the next line.
int TerminalEmulator::erase(int top, int bottom, int left, int right)
{
    top = std::max(top, 0);
    bottom = std::min(bottom, m_rows);
    TerminalGrid &grid = active();
    for (int r = top; r < bottom; ++r) {
        TerminalGrid::Row &row = grid.row(r);
        grid.eraseCells(row, left, right, m_pen.background);
        if (right >= m_columns)
            row.wrapped = false;
    }
    if (top < bottom)
        markChanged(activeLine(top), activeLine(bottom - 1));
    return 1;
}

// Maps libvterm's pen attributes onto the flags and colours of m_pen, which putGlyph copies into
// each cell. Single underline is set for VTERM_UNDERLINE_SINGLE and for value 3, double underline
// only for VTERM_UNDERLINE_DOUBLE. Attributes not listed leave the pen as it is.
int TerminalEmulator::setPenAttribute(int attribute, const void *rawValue)
{
    const auto *value = static_cast<const VTermValue *>(rawValue);
    const auto setFlag = [this](uint16_t flag, bool on) {
        if (on)
            m_pen.flags |= flag;
        else
            m_pen.flags &= ~flag;
    };
    switch (attribute) {
    case VTERM_ATTR_BOLD:
        setFlag(TerminalCell::bold, value->boolean);
        break;
    case VTERM_ATTR_UNDERLINE:
        setFlag(TerminalCell::underline, value->number == VTERM_UNDERLINE_SINGLE || value->number == 3);
        setFlag(TerminalCell::doubleUnderline, value->number == VTERM_UNDERLINE_DOUBLE);
        break;
    case VTERM_ATTR_ITALIC:
        setFlag(TerminalCell::italic, value->boolean);
        break;
    case VTERM_ATTR_BLINK:
        setFlag(TerminalCell::blink, value->boolean);
        break;
    case VTERM_ATTR_REVERSE:
        setFlag(TerminalCell::reverse, value->boolean);
        break;
    case VTERM_ATTR_STRIKE:
        setFlag(TerminalCell::strike, value->boolean);
        break;
    case VTERM_ATTR_FOREGROUND:
        m_pen.foreground = toTerminalColor(value->color);
        break;
    case VTERM_ATTR_BACKGROUND:
        m_pen.background = toTerminalColor(value->color);
        break;
    default:
        break;
    }
    return 1;
}

// Properties that change how the whole screen paints, such as reverse video, mark every shown line
// changed. Unknown cursor shapes fall back to block, and unknown mouse values fall back to off.
int TerminalEmulator::setTerminalProperty(int property, const void *rawValue)
{
    const auto *value = static_cast<const VTermValue *>(rawValue);
    switch (property) {
    case VTERM_PROP_CURSORVISIBLE:
        m_cursorVisible = value->boolean;
        break;
    case VTERM_PROP_CURSORBLINK:
        m_cursorBlinking = value->boolean;
        break;
    case VTERM_PROP_ALTSCREEN:
        setAlternateScreen(value->boolean);
        break;
    case VTERM_PROP_REVERSE:
        m_reverseVideo = value->boolean;
        markChanged(activeLine(0), activeLine(m_rows - 1));
        break;
    case VTERM_PROP_CURSORSHAPE:
        m_cursorShape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::underline
                        : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::bar
                                                                           : CursorShape::block;
        break;
    case VTERM_PROP_MOUSE:
        m_mouseMode = value->number == VTERM_PROP_MOUSE_CLICK  ? MouseMode::click
                      : value->number == VTERM_PROP_MOUSE_DRAG ? MouseMode::drag
                      : value->number == VTERM_PROP_MOUSE_MOVE ? MouseMode::motion
                                                               : MouseMode::off;
        break;
    default:
        // Titles never reach libvterm: the stream filter takes every OSC out.
        break;
    }
    return 1;
}

// Both grids keep their contents; only the shown one changes. The pending wrap and the cached row
// belong to the old grid, so they are dropped, and every line of the newly shown screen is marked.
void TerminalEmulator::setAlternateScreen(bool activate)
{
    if (activate == m_alternateActive)
        return;
    m_alternateActive = activate;
    m_wrapPending = false;
    m_cachedRowIndex = -1;
    markChanged(activeLine(0), activeLine(m_rows - 1));
}

// Resizes both grids. Each returns how far its content moved in rows, and the shown grid's shift
// is handed back to libvterm in rowDelta. A saved cursor's row follows the shift of the grid it
// was saved on.
int TerminalEmulator::resizeCallback(int rows, int columns, int *rowDelta)
{
    m_cachedRowIndex = -1;
    // Only the shown screen keeps the cursor's line; the other keeps the line of a cursor saved on it, to which a
    // program that ends goes back. Only the normal screen has a history.
    const std::optional<int> normalCursor = m_alternateActive ? std::nullopt : std::optional<int>(m_cursorRow);
    const std::optional<int> alternateCursor = m_alternateActive ? std::optional<int>(m_cursorRow) : std::nullopt;
    const auto savedCursorRow = [this](bool onAlternate) {
        return m_savedCursor && m_savedCursor->onAlternate == onAlternate ? m_savedCursor->row : -1;
    };
    const int normalShift = m_normal.resize(columns, rows, normalCursor, savedCursorRow(false), &m_scrollback,
                                            !m_alternateActive, m_clusters);
    const int alternateShift =
        m_alternate.resize(columns, rows, alternateCursor, savedCursorRow(true), nullptr, false, m_clusters);
    // For example, with 24 rows, a saved row that would land at -100 is kept at -48.
    if (m_savedCursor) {
        // Far enough above or below the screen, the line is gone for good; the bound keeps the number small.
        m_savedCursor->row = std::clamp(
            m_savedCursor->row + (m_savedCursor->onAlternate ? alternateShift : normalShift), -2 * rows, 2 * rows);
    }
    m_columns = columns;
    m_rows = rows;
    m_wrapPending = false;
    *rowDelta = m_alternateActive ? alternateShift : normalShift;
    // The earlier changed range is dropped rather than merged, so after a resize the range covers
    // exactly the new screen.
    m_changed = {};
    markChanged(activeLine(0), activeLine(m_rows - 1));
    return 1;
}
