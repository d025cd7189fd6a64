/*
 * Keeps the screen's rows and cells for the terminal and turns them into text. Row entries sit in
 * a store, and the screen is a window of the grid's row count starting at m_rowStart; each entry
 * keeps a slot, a length and a wrapped flag, and cells from the length onward are not read until
 * ensureLength or a fill clears them. Scrolling moves or rotates row entries instead of copying
 * cells, handing the lines that leave at the top to the history first. Resizing copies every row
 * out, lets lines go to or come back from the history, and then rebuilds the grid.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalGrid.h"

#include "Korvane/Platform/TerminalEmulator/TerminalClusterTable.h"
#include "Korvane/Platform/TerminalEmulator/TerminalColor.h"
#include "Korvane/Platform/TerminalEmulator/TerminalScrollback.h"
#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <algorithm>

namespace {

// An empty row counts as blank, since all_of holds on no cells.
bool isDefaultBlankRow(const std::vector<TerminalCell> &cells)
{
    return std::all_of(cells.begin(), cells.end(), [](const TerminalCell &cell) { return cell.isDefaultBlank(); });
}

void appendCellText(const TerminalCell &cell, const TerminalClusterTable &clusters, std::string &utf8)
{
    // A cluster cell holds a key into the cluster table and gives all of its characters; an empty
    // cell gives a space.
    if (cell.flags & TerminalCell::cluster) {
        for (const char32_t c : clusters.chars(cell.character))
            TerminalUtf8::append(utf8, c);
    } else {
        TerminalUtf8::append(utf8, cell.character == 0 ? U' ' : cell.character);
    }
}

void trimTrailingBlanks(std::string &utf8, size_t from)
{
    size_t end = utf8.size();
    // Only bytes from `from` onward are trimmed, so text of earlier lines in the same buffer stays
    // as it is.
    while (end > from && utf8[end - 1] == ' ')
        --end;
    utf8.resize(end);
}

} // namespace

void TerminalGrid::reset(int columns, int rows)
{
    m_columns = columns;
    m_rowCount = rows;
    m_cells.assign(size_t(columns) * size_t(rows), TerminalCell{});
    m_rowStore.assign(size_t(rows), Row{});
    m_rowStart = 0;
    // Row i starts with slot i, so each row owns its own cells until rotations and std::rotate mix
    // the order.
    for (int i = 0; i < rows; ++i)
        m_rowStore[size_t(i)].slot = i;
}

void TerminalGrid::rotateUp()
{
    // The front entry is copied, slot included, to the back, so the row that leaves the top is
    // reused as the new bottom row without moving any cells.
    m_rowStore.push_back(m_rowStore[m_rowStart]);
    ++m_rowStart;
    // Now and then the window moves back to the front of the store.
    if (m_rowStart >= 1024) {
        m_rowStore.erase(m_rowStore.begin(), m_rowStore.begin() + std::ptrdiff_t(m_rowStart));
        m_rowStart = 0;
    }
}

void TerminalGrid::ensureLength(Row &row, int length)
{
    // Cells newly counted by the length are cleared, so stale cells past the old length never
    // show; for example length 3 raised to 7 clears cells 3 to 6.
    length = std::min(length, m_columns);
    if (length <= row.length)
        return;
    TerminalCell *cells = cellsOf(row);
    std::fill(cells + row.length, cells + length, TerminalCell{});
    row.length = length;
}

void TerminalGrid::blankRow(Row &row, uint32_t background)
{
    row.wrapped = false;
    // With the default background the row is simply empty; any other background needs real cells
    // across the whole width.
    if (TerminalColor::isDefault(background)) {
        row.length = 0;
        return;
    }
    TerminalCell *cells = cellsOf(row);
    std::fill(cells, cells + m_columns, TerminalCell{0, 0, background, 0});
    row.length = m_columns;
}

void TerminalGrid::fixWideNeighbours(Row &row, int from, int to)
{
    TerminalCell *cells = cellsOf(row);
    // A range that starts on the right half of a wide character blanks its left half at from - 1;
    // one that ends just before a right half blanks that half at `to`.
    if (from > 0 && from < row.length && (cells[from].flags & TerminalCell::wideTail)) {
        cells[from - 1].character = 0;
        cells[from - 1].flags &= ~TerminalCell::layoutFlags;
    }
    if (to > 0 && to < row.length && (cells[to].flags & TerminalCell::wideTail)) {
        cells[to].character = 0;
        cells[to].flags &= ~TerminalCell::layoutFlags;
    }
}

void TerminalGrid::eraseCells(Row &row, int from, int to, uint32_t background)
{
    from = std::max(from, 0);
    to = std::min(to, m_columns);
    if (from >= to)
        return;
    fixWideNeighbours(row, from, to);
    TerminalCell *cells = cellsOf(row);
    if (TerminalColor::isDefault(background)) {
        // With the default background, cells past the length are already blank. An erase that
        // reaches the end shortens the row, so length 10 erased from 4 to 80 ends with length 4.
        if (from >= row.length)
            return;
        std::fill(cells + from, cells + std::min(to, row.length), TerminalCell{});
        if (to >= row.length)
            row.length = from;
        return;
    }
    // A coloured erase makes the row at least `to` long, so the colour is stored in real cells.
    ensureLength(row, to);
    std::fill(cells + from, cells + to, TerminalCell{0, 0, background, 0});
}

void TerminalGrid::scrollRows(int top, int bottom, int count, uint32_t background, TerminalScrollback *history,
                              const TerminalClusterTable &clusters)
{
    const int height = bottom - top;
    if (count == 0 || height <= 0)
        return;
    if (count > 0) {
        const int n = std::min(count, height);
        // Leaving rows go to the history before the rotation and blanking below reuse them.
        if (history) {
            for (int i = top; i < top + n; ++i) {
                const Row &leaving = row(i);
                history->push(cellsOf(leaving), leaving.length, leaving.wrapped, clusters);
            }
        }
        // A scroll of the whole screen only moves the window; for example top 2, bottom 10, count
        // 3 instead rotates rows 5 to 9 up to rows 2 to 6 and blanks rows 7 to 9.
        if (top == 0 && bottom == m_rowCount) {
            for (int i = 0; i < n; ++i)
                rotateUp();
        } else {
            const auto window = m_rowStore.begin() + std::ptrdiff_t(m_rowStart);
            std::rotate(window + top, window + top + n, window + bottom);
        }
        for (int i = bottom - n; i < bottom; ++i)
            blankRow(row(i), background);
    } else {
        // A negative count scrolls down: the bottom n rows are rotated to the top and blanked, and
        // none of them reaches the history.
        const int n = std::min(-count, height);
        const auto window = m_rowStore.begin() + std::ptrdiff_t(m_rowStart);
        std::rotate(window + top, window + bottom - n, window + bottom);
        for (int i = top; i < top + n; ++i)
            blankRow(row(i), background);
    }
}

void TerminalGrid::scrollRect(int top, int bottom, int left, int right, int downward, int rightward,
                              uint32_t background)
{
    const int width = right - left;
    const int height = bottom - top;
    // The region is copied out first because source and target rows overlap; cells past a source
    // row's length are read as default cells. Both width and height must be positive, as
    // cells[left] and cells[right - 1] are written.
    std::vector<TerminalCell> copy(size_t(width) * size_t(height));
    for (int r = 0; r < height; ++r) {
        Row &source = row(top + r);
        fixWideNeighbours(source, left, right);
        const TerminalCell *cells = cellsOf(source);
        for (int c = 0; c < width; ++c) {
            if (left + c < source.length)
                copy[size_t(r * width + c)] = cells[left + c];
        }
    }
    const TerminalCell blank{0, 0, background, 0};
    for (int r = 0; r < height; ++r) {
        Row &target = row(top + r);
        ensureLength(target, right);
        TerminalCell *cells = cellsOf(target);
        // Target row r takes source row r + downward, so downward 1 over height 5 moves each row
        // up by one and fills the last one with blanks; rightward works the same way across
        // columns.
        const int sourceRow = r + downward;
        for (int c = 0; c < width; ++c) {
            const int sourceColumn = c + rightward;
            const bool inside = sourceRow >= 0 && sourceRow < height && sourceColumn >= 0 && sourceColumn < width;
            cells[left + c] = inside ? copy[size_t(sourceRow * width + sourceColumn)] : blank;
        }
        // A wide character cut by the region's edge loses its other half.
        if (cells[left].flags & TerminalCell::wideTail) {
            cells[left].character = 0;
            cells[left].flags &= ~TerminalCell::layoutFlags;
        }
        if (cells[right - 1].flags & TerminalCell::wide) {
            cells[right - 1].character = 0;
            cells[right - 1].flags &= ~TerminalCell::layoutFlags;
        }
    }
}

int TerminalGrid::resize(int newColumns, int newRows, std::optional<int> cursorRow, int savedCursorRow,
                         TerminalScrollback *history, bool bringHistoryBack, TerminalClusterTable &clusters)
{
    // Every row is copied out up to its length, because reset below clears all the cells and row
    // entries.
    std::vector<std::vector<TerminalCell>> lines;
    std::vector<bool> wrapped;
    lines.reserve(size_t(m_rowCount));
    for (int i = 0; i < m_rowCount; ++i) {
        const Row &current = row(i);
        const TerminalCell *cells = cellsOf(current);
        lines.emplace_back(cells, cells + current.length);
        wrapped.push_back(current.wrapped);
    }
    int lastUsed = -1;
    for (int i = 0; i < int(lines.size()); ++i) {
        if (!isDefaultBlankRow(lines[size_t(i)]))
            lastUsed = i;
    }
    // Without a cursor row, the row kept on screen is the last row that is not blank, or the saved
    // cursor's row when that one is on screen and lower.
    const int keptRow = cursorRow.value_or(std::max(lastUsed, savedCursorRow < m_rowCount ? savedCursorRow : -1));

    int shift = 0;
    const int oldRows = int(lines.size());
    if (newRows < oldRows) {
        int excess = oldRows - newRows;
        // Blank lines below the cursor go first; then lines leave at the top, into the history.
        while (excess > 0 && int(lines.size()) - 1 > keptRow && isDefaultBlankRow(lines.back())) {
            lines.pop_back();
            wrapped.pop_back();
            --excess;
        }
        // Lines leave at the top only down to the cursor's line, which stays on the screen (libvterm moves its
        // cursor by the shift, and a row above the screen is outside its own arrays); what is still too much is cut
        // below the cursor.
        const int leaving = std::min(excess, std::max(keptRow, 0));
        if (leaving > 0) {
            if (history) {
                for (int i = 0; i < leaving; ++i)
                    history->push(lines[size_t(i)].data(), int(lines[size_t(i)].size()), wrapped[size_t(i)], clusters);
            }
            lines.erase(lines.begin(), lines.begin() + leaving);
            wrapped.erase(wrapped.begin(), wrapped.begin() + leaving);
            shift = -leaving;
        }
        lines.resize(size_t(newRows));
        wrapped.resize(size_t(newRows));
    } else if (newRows > oldRows) {
        int extra = newRows - oldRows;
        if (history && bringHistoryBack) {
            std::vector<TerminalCell> cells;
            bool lineWrapped = false;
            // Each line taken back from the history goes on top and raises the shift, which
            // returns how far rows moved down, negative when they moved up.
            while (extra > 0 && history->popNewest(cells, lineWrapped, clusters)) {
                lines.insert(lines.begin(), cells);
                wrapped.insert(wrapped.begin(), lineWrapped);
                --extra;
                ++shift;
            }
        }
        while (int(lines.size()) < newRows) {
            lines.emplace_back();
            wrapped.push_back(false);
        }
    }

    reset(newColumns, newRows);
    for (int i = 0; i < newRows; ++i) {
        Row &target = row(i);
        const std::vector<TerminalCell> &source = lines[size_t(i)];
        target.length = std::min(int(source.size()), newColumns);
        // A line cut by fewer columns loses its wrapped flag, as its end is no longer the one that
        // wrapped.
        target.wrapped = wrapped[size_t(i)] && int(source.size()) <= newColumns;
        TerminalCell *cells = cellsOf(target);
        std::copy(source.begin(), source.begin() + target.length, cells);
        // A left half of a wide character left in the last column has lost its right half and is
        // blanked.
        if (target.length > 0 && (cells[target.length - 1].flags & TerminalCell::wide)) {
            cells[target.length - 1].character = 0;
            cells[target.length - 1].flags &= ~TerminalCell::layoutFlags;
        }
    }
    return shift;
}

void TerminalGrid::appendText(const TerminalCell *cells, int count, bool wrapped, int from, int to, int width,
                              const TerminalClusterTable &clusters, std::string &utf8)
{
    const size_t lineStart = utf8.size();
    const int end = std::min(to, count);
    for (int c = std::max(from, 0); c < end; ++c) {
        // Right halves are skipped, so each wide character appears once in the text.
        if (!(cells[c].flags & TerminalCell::wideTail))
            appendCellText(cells[c], clusters, utf8);
    }
    // Trailing spaces stay only when the line wrapped and the range reaches the full width, where
    // they are part of the text that goes on in the next line.
    if (!wrapped || to < width)
        trimTrailingBlanks(utf8, lineStart);
}
