/*
 * Works out which cells a selection covers and reads their text from the emulator. range() puts
 * the anchor and extent in order, then widens them by mode. Word mode uses wordStart and wordEnd,
 * which read a single line's cells through LineCharacters. A selection is kept only as positions,
 * so text() and isInvalidatedBy() ask the emulator for the cells again each time. selectAll()
 * makes a finished character selection.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalSelection.h"

#include <QChar>
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

// NUL and space end a word. Non-ASCII counts when Qt calls it a letter or number. ASCII also takes
// the listed punctuation, so a/b.c is one word.
bool isWordCharacter(char32_t c)
{
    if (c == 0 || c == U' ')
        return false;
    if (c >= 0x80)
        return QChar::isLetterOrNumber(c);
    return std::isalnum(int(c)) || std::u32string_view(U"-_./~:@%+=?&#").find(c) != std::u32string_view::npos;
}

// The character a cell counts as for word boundaries: combining sequences and wide characters are word characters.
class LineCharacters {
public:
    LineCharacters(const TerminalEmulator &emulator, qint64 line)
    {
        bool wrapped = false;
        // m_scratch is kept as a member, so m_cells stays valid whenever lineCells points it into
        // that buffer.
        m_count = emulator.lineCells(line, &m_cells, &wrapped, m_scratch);
    }

    char32_t at(int column) const
    {
        // Columns past the stored cells read as NUL, a non-word character, so a word stops where
        // the line's cells end.
        if (column >= m_count)
            return 0;
        // Cluster and wide-tail cells read as a letter, so they join the word beside them.
        if (m_cells[column].flags & (TerminalCell::cluster | TerminalCell::wideTail))
            return U'x';
        return m_cells[column].character;
    }

private:
    std::vector<TerminalCell> m_scratch;
    const TerminalCell *m_cells = nullptr;
    int m_count = 0;
};

} // namespace

bool TerminalSelection::Range::contains(qint64 line, int column) const
{
    const Position position{line, column};
    return !(position < start) && position < end;
}

void TerminalSelection::begin(Mode mode, Position position)
{
    m_mode = mode;
    m_anchor = m_extent = position;
    // A character press alone selects nothing until extendTo moves the extent off the anchor.
    m_hasSelection = mode != Mode::character;
    m_selecting = true;
}

void TerminalSelection::extendTo(Position position)
{
    m_extent = position;
    if (m_mode == Mode::character)
        m_hasSelection = m_extent != m_anchor;
}

bool TerminalSelection::clear()
{
    if (!m_hasSelection && !m_selecting)
        return false;
    m_hasSelection = false;
    m_selecting = false;
    return true;
}

void TerminalSelection::selectAll()
{
    const bool alternate = m_emulator.isAlternateScreen();
    const qint64 first = alternate ? 0 : m_emulator.firstLine();
    // Starts at the shown screen's last row and steps back over blank lines. It stops at first, so
    // one line always stays.
    qint64 last = (alternate ? 0 : m_emulator.screenTopLine()) + m_emulator.rows() - 1;
    std::vector<TerminalCell> scratch;
    while (last > first) {
        const TerminalCell *cells = nullptr;
        bool wrapped = false;
        const int count = m_emulator.lineCells(last, &cells, &wrapped, scratch);
        if (std::any_of(cells, cells + count, [](const TerminalCell &cell) { return !cell.isBlank(); }))
            break;
        --last;
    }
    m_mode = Mode::character;
    m_anchor = {first, 0};
    // columns() is the boundary after the last cell, so the last line is taken whole.
    m_extent = {last, m_emulator.columns()};
    m_hasSelection = true;
    m_selecting = false;
}

TerminalSelection::Range TerminalSelection::range() const
{
    // Positions compare by line, then column, so an upward drag still gives start before end.
    Position start = std::min(m_anchor, m_extent);
    Position end = std::max(m_anchor, m_extent);
    switch (m_mode) {
    case Mode::character:
        break;
    case Mode::word:
        start = wordStart(start);
        end = wordEnd(end);
        break;
    case Mode::line:
        start.column = 0;
        end = {end.line, m_emulator.columns()};
        break;
    }
    return {start, end};
}

QString TerminalSelection::text() const
{
    if (!m_hasSelection)
        return {};
    const Range selected = range();
    return m_emulator.text(selected.start.line, selected.start.column, selected.end.line, selected.end.column);
}

bool TerminalSelection::isInvalidatedBy(const TerminalEmulator::LineRange &changed) const
{
    if (!m_hasSelection)
        return false;
    const Range selected = range();
    // Only the normal screen keeps history, so only there can trimming pass the selection's first
    // line.
    const bool trimmed = !m_emulator.isAlternateScreen() && selected.start.line < m_emulator.firstLine();
    const bool overwritten =
        !changed.isEmpty() && changed.first <= selected.end.line && changed.last >= selected.start.line;
    return trimmed || overwritten;
}

TerminalSelection::Position TerminalSelection::wordStart(Position position) const
{
    const LineCharacters characters(m_emulator, position.line);
    if (!isWordCharacter(characters.at(position.column)))
        return position;
    while (position.column > 0 && isWordCharacter(characters.at(position.column - 1)))
        --position.column;
    return position;
}

TerminalSelection::Position TerminalSelection::wordEnd(Position position) const
{
    const LineCharacters characters(m_emulator, position.line);
    const int columns = m_emulator.columns();
    // The extent of a word selection is the cell that was clicked; the selection ends after its word.
    if (position.column >= columns || !isWordCharacter(characters.at(position.column)))
        return {position.line, std::min(position.column + 1, columns)};
    while (position.column < columns && isWordCharacter(characters.at(position.column)))
        ++position.column;
    return position;
}
