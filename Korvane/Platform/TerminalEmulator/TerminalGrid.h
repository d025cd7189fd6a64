#pragma once

#include "Korvane/Platform/TerminalEmulator/TerminalCell.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TerminalClusterTable;
class TerminalScrollback;

// The cells of one screen (the normal or the alternate one) and what is done to them: writing rows, erasing,
// scrolling, resizing. The rows, in display order, are a window into a store of rows: scrolling the whole screen by a
// line moves the window instead of every row. A row has a length; cells past it are default blanks.
//
// Erasing and scrolling fill with blanks of a background colour (TerminalColor), the pen's: with the default
// background a row only gets shorter.
class TerminalGrid {
public:
    struct Row {
        int slot = 0;
        int length = 0; // cells past it are default blanks
        bool wrapped = false;
    };

    void reset(int columns, int rows);
    int columns() const { return m_columns; }
    int rowCount() const { return m_rowCount; }

    Row &row(int index) { return m_rowStore[m_rowStart + size_t(index)]; }
    const Row &row(int index) const { return m_rowStore[m_rowStart + size_t(index)]; }
    TerminalCell *cellsOf(const Row &row) { return m_cells.data() + size_t(row.slot) * size_t(m_columns); }
    const TerminalCell *cellsOf(const Row &row) const { return m_cells.data() + size_t(row.slot) * size_t(m_columns); }

    // Makes the row at least `length` cells long (at most the width); the new cells are default blanks.
    void ensureLength(Row &row, int length);
    void blankRow(Row &row, uint32_t background);
    // A wide character that [from, to) cuts in two loses both halves.
    void fixWideNeighbours(Row &row, int from, int to);
    void eraseCells(Row &row, int from, int to, uint32_t background);

    // Moves rows [top, bottom) up by `count` (down when negative); the rows that come in are blank. With a
    // `history`, the rows that leave at the top go into it first.
    void scrollRows(int top, int bottom, int count, uint32_t background, TerminalScrollback *history,
                    const TerminalClusterTable &clusters);
    // Moves the cells of the rectangle by `downward` rows and `rightward` columns; cells that come in are blank.
    void scrollRect(int top, int bottom, int left, int right, int downward, int rightward, uint32_t background);

    // Gives the screen a new size and returns how many rows the content moved down (negative: up). Blank lines
    // below `cursorRow` go first, then lines leave at the top, into `history` when given, down to the cursor's line;
    // what is still too much is cut below it. Without a cursor (the screen is not shown), the last line with content
    // and `savedCursorRow` (-1 for none; ignored outside the screen) take its place, whichever is lower. With
    // `bringHistoryBack`, a taller screen brings lines of `history` back above the content, as in xterm.
    int resize(int columns, int rows, std::optional<int> cursorRow, int savedCursorRow, TerminalScrollback *history,
               bool bringHistoryBack, TerminalClusterTable &clusters);

    // Appends the text of cells [from, to) of a line of `count` cells, wide characters once; the line's trailing
    // blanks are dropped unless it wrapped and the range reaches the end of the line (`width`).
    static void appendText(const TerminalCell *cells, int count, bool wrapped, int from, int to, int width,
                           const TerminalClusterTable &clusters, std::string &utf8);

private:
    // The top row moves to the bottom.
    void rotateUp();

    std::vector<TerminalCell> m_cells;
    std::vector<Row> m_rowStore;
    size_t m_rowStart = 0;
    int m_rowCount = 0;
    int m_columns = 0;
};
