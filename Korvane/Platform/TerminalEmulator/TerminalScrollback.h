#pragma once

#include "Korvane/Platform/TerminalEmulator/TerminalCell.h"

#include <QtGlobal>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class TerminalClusterTable;

// The lines that scrolled off the top of the normal screen, oldest first, at most `limit` of them.
//
// Lines are numbered for their whole life: the oldest line kept has number firstLine(), and trimming the oldest line
// raises firstLine() instead of renumbering the others, so a position in the history stays on the same text.
//
// Each line is stored encoded: a flag byte (bit 0: the line wrapped into the next one), then segments of cells that
// share colours and attributes, each a 14-byte header (foreground, background, flags, cell count, byte count) and
// the UTF-8 text of its cells. Trailing default blanks are dropped. A segment of wide characters holds one code point
// per two cells; a segment of combining sequences ends each cell's text with U+001F. A 200-column line of plain text
// takes about 215 bytes. Encoded lines are packed one after the other into 64 KiB blocks, which are freed once all
// their lines are gone, so the history makes no allocation per line.
class TerminalScrollback {
public:
    explicit TerminalScrollback(int limit);

    int limit() const { return m_limit; }
    void setLimit(int limit);

    int count() const { return m_count; }
    qint64 firstLine() const { return m_firstLine; }
    qint64 endLine() const { return m_firstLine + m_count; }

    void push(const TerminalCell *cells, int length, bool wrapped, const TerminalClusterTable &clusters);
    // Takes the newest line back (the screen grew); false when there is none.
    bool popNewest(std::vector<TerminalCell> &cells, bool &wrapped, TerminalClusterTable &clusters);
    void clear();

    // The cells of line `line` (firstLine() <= line < endLine()); cells past the returned size are blank.
    void decode(qint64 line, std::vector<TerminalCell> &cells, bool &wrapped, TerminalClusterTable &clusters) const;
    // Appends the UTF-8 text of line `line`, trailing blanks dropped unless it wrapped into the next line; returns
    // whether it wrapped.
    bool appendText(qint64 line, std::string &utf8) const;

    // Bytes held for the history (blocks and line index), for the memory benchmark.
    size_t memoryUsed() const;

    // The most bytes encode() writes for a line of `length` cells.
    static size_t maximumEncodedSize(int length);
    static size_t encode(const TerminalCell *cells, int length, bool wrapped, const TerminalClusterTable &clusters,
                         char *out);
    static bool decode(const char *encoded, size_t size, std::vector<TerminalCell> &cells,
                       TerminalClusterTable &clusters);
    static bool appendText(const char *encoded, size_t size, std::string &utf8);

private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t used = 0;
        int lines = 0; // lines of the history stored in it
    };
    struct LineRef {
        const char *data;
        uint32_t size;
        uint32_t block; // serial number of its block
    };

    const LineRef &ref(int index) const { return m_lines[(m_head + size_t(index)) % m_lines.size()]; }
    Block &blockOf(const LineRef &line);
    void releaseLine(const LineRef &line);
    void dropOldest(int lines);

    int m_limit;
    std::vector<LineRef> m_lines; // a ring of up to m_limit entries
    size_t m_head = 0;
    int m_count = 0;
    qint64 m_firstLine = 0;
    std::deque<Block> m_blocks;
    uint32_t m_firstBlockSerial = 0;
    std::vector<char> m_scratch;
};
