// TerminalEmulator: the text shortcut, which places plain text in the cells without libvterm.
#include "Korvane/Platform/TerminalEmulator/TerminalCharacterWidths.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "Korvane/Platform/TerminalEmulator/TerminalTextScan.h"
#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <vterm.h>

namespace {

// Shorter stretches of text go through libvterm: the shortcut's own writes to libvterm would cost more than they save.
constexpr size_t minimumTextStretch = 24;
// On a screen of two columns a wide character wraps from the first column; the shortcut leaves such screens alone.
constexpr int minimumShortcutColumns = 3;

bool isAscii(const char *data, size_t size)
{
    return std::all_of(data, data + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The end of the characters at `from` that the text shortcut places itself: printable ASCII, CR, LF and characters of
// a known width. The stream filter hands over well-formed UTF-8 only.
size_t shortcutTextEnd(const char *data, size_t from, size_t size)
{
    size_t i = from;
    while ((i = TerminalTextScan::end<TerminalTextScan::Kind::ascii>(data, i, size)) < size) {
        const char *p = data + i;
        if (TerminalCharacterWidths::of(TerminalUtf8::next(p, data + size)) == 0)
            return i;
        i = size_t(p - data);
    }
    return size;
}

// The end of the characters at `from` that libvterm places itself (combining marks and the like).
size_t libvtermTextEnd(const char *data, size_t from, size_t size)
{
    size_t i = from;
    while (i < size && static_cast<unsigned char>(data[i]) >= 0x80) {
        const char *p = data + i;
        if (TerminalCharacterWidths::of(TerminalUtf8::next(p, data + size)) != 0)
            return i;
        i = size_t(p - data);
    }
    return i;
}

// The start of the last character before `end` that is not a line end; `end` when there is none.
size_t lastGlyphStart(const char *data, size_t end)
{
    size_t i = end;
    while (i > 0 && isLineEnd(data[i - 1]))
        --i;
    if (i == 0)
        return end;
    --i;
    while (i > 0 && (static_cast<unsigned char>(data[i]) & 0xc0) == 0x80)
        --i;
    return i;
}

char *appendNumber(char *out, int value)
{
    return std::to_chars(out, out + 12, value).ptr;
}

} // namespace

void TerminalEmulator::writePlainText(const char *data, size_t size)
{
    if (!m_plainTextShortcut || m_otherCharacterSet || m_insertMode || m_lineAttributes || m_columnMargins ||
        m_newlineMode || m_columns < minimumShortcutColumns || size < minimumTextStretch ||
        (m_asciiCharacterSet && !isAscii(data, size)) || !knowTextLayout()) {
        writeToTerminal(data, size);
        return;
    }
    // Stretches of characters the shortcut places, each with the characters libvterm places itself behind it.
    size_t written = 0;
    size_t at = 0;
    while (at < size && m_plainTextShortcut) {
        const size_t stretchEnd = shortcutTextEnd(data, at, size);
        const size_t next = libvtermTextEnd(data, stretchEnd, size);
        if (stretchEnd - at >= minimumTextStretch) {
            if (at > written)
                writeToTerminal(data + written, at - written);
            writeTextStretch(data + at, stretchEnd - at, next - stretchEnd);
            written = next;
        }
        at = next;
    }
    if (size > written)
        writeToTerminal(data + written, size - written);
}

bool TerminalEmulator::knowTextLayout()
{
    if (m_textLayout.known)
        return m_textLayout.usable;
    m_textLayout = {};
    // libvterm answers DECRQSS for the scroll region with "DCS 1 $ r top ; bottom r ST", top counted from 1.
    const QByteArray region = captureOutput([](VTerm *vterm) {
        static constexpr char ask[] = "\x1bP$qr\x1b\\";
        vterm_input_write(vterm, ask, sizeof ask - 1);
    });
    const std::string_view regionText(region.constData(), size_t(region.size()));
    const size_t regionAt = regionText.find("1$r");
    if (regionAt == std::string_view::npos)
        return false;
    int top = 0;
    int bottom = 0;
    const char *end = regionText.data() + regionText.size();
    const auto parsedTop = std::from_chars(regionText.data() + regionAt + 3, end, top);
    if (parsedTop.ec != std::errc() || parsedTop.ptr == end || *parsedTop.ptr != ';')
        return false;
    const auto parsedBottom = std::from_chars(parsedTop.ptr + 1, end, bottom);
    if (parsedBottom.ec != std::errc() || top < 1 || top >= bottom || bottom > m_rows)
        return false;
    // The modes are asked with control sequences, after each of which libvterm bounds its cursor: in origin mode to
    // the scroll region. Outside the region that would move it; the text goes through libvterm until the cursor is
    // inside, and the layout is asked for again then.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    if (cursor.row < top - 1 || cursor.row >= bottom)
        return false;
    m_textLayout.known = true;
    // DECRQM answers "CSI ? 7 ; 1 $ y" for autowrap set, 2 for reset; the same for origin mode (6). Each question has
    // one parameter, like the moves in writeTextStretch.
    const QByteArray modes = captureOutput([](VTerm *vterm) {
        static constexpr char ask[] = "\x1b[?7$p\x1b[?6$p";
        vterm_input_write(vterm, ask, sizeof ask - 1);
    });
    const std::string_view modesText(modes.constData(), size_t(modes.size()));
    const auto mode = [modesText](std::string_view number) {
        const size_t at = modesText.find(number);
        return at == std::string_view::npos || at + number.size() >= modesText.size() ? '?'
                                                                                      : modesText[at + number.size()];
    };
    const char autowrap = mode("?7;");
    if ((autowrap != '1' && autowrap != '2') || mode("?6;") != '2')
        return false;
    m_textLayout.usable = true;
    m_textLayout.autowrap = autowrap == '1';
    m_textLayout.top = top - 1;
    m_textLayout.bottom = bottom;
    return true;
}

void TerminalEmulator::writeTextStretch(const char *text, size_t size, size_t after)
{
    // libvterm writes the first character itself, so that its pending wrap, which nothing here can read, is known
    // after it. The shortcut places what follows up to the last character, or up to the one before it when that one
    // ends at the right edge; libvterm writes the rest, so that its state after the text is its own: the glyph that
    // combining marks join and REP repeats, the pending wrap at the edge.
    size_t first = 0;
    while (first < size && isLineEnd(text[first]))
        ++first;
    const size_t last = lastGlyphStart(text, size);
    const size_t beforeLast = last < size ? lastGlyphStart(text, last) : last;
    if (first >= size || beforeLast >= last || beforeLast <= first) {
        writeToTerminal(text, size + after);
        return;
    }
    const size_t firstEnd = first + TerminalUtf8::sequenceLength(text[first]);
    writeToTerminal(text, firstEnd);
    VTermPos start;
    vterm_state_get_cursorpos(m_state, &start);
    TextCursor cursor{start.row, start.col, m_textLayout.autowrap && m_wrapPending};
    placeText(cursor, text, firstEnd, beforeLast);
    size_t rest = beforeLast;
    const char *p = text + beforeLast;
    const int width = TerminalCharacterWidths::of(TerminalUtf8::next(p, text + last));
    const int column = cursor.pendingWrap || cursor.column + width > m_columns ? 0 : cursor.column;
    if (column + width < m_columns) {
        placeText(cursor, text, beforeLast, last);
        rest = last;
    }
    // VPA and CHA take libvterm's cursor to where the text got to (without origin mode, as knowTextLayout made sure)
    // and end its pending wrap, which the text has none of at this point. They take one parameter each: libvterm keeps
    // the parameters of earlier sequences past those the last one set, and an SGR 38 or 48 without its colour reads
    // them, so a CUP here would change the colour such an SGR gives after the text.
    char move[32] = "\x1b[";
    char *out = appendNumber(move + 2, cursor.row + 1);
    *out++ = 'd';
    *out++ = '\x1b';
    *out++ = '[';
    out = appendNumber(out, cursor.column + 1);
    *out++ = 'G';
    vterm_input_write(m_vterm, move, size_t(out - move));
    VTermPos moved;
    vterm_state_get_cursorpos(m_state, &moved);
    if (moved.row != cursor.row || moved.col != cursor.column) {
        // libvterm places text in a way not foreseen here. The shortcut stays off.
        Q_ASSERT_X(false, "TerminalEmulator", "libvterm's cursor did not follow the text");
        m_plainTextShortcut = false;
    }
    writeToTerminal(text + rest, size + after - rest);
}

void TerminalEmulator::placeText(TextCursor &cursor, const char *data, size_t from, size_t to)
{
    // What libvterm's text and control callbacks do with these characters, in the same calls to the grid.
    size_t at = from;
    while (at < to) {
        const int row = cursor.row;
        const int column = cursor.column;
        if (isLineEnd(data[at])) {
            if (data[at] == '\r')
                cursor.column = 0;
            else
                textLineFeed(cursor);
            ++at;
            if (cursor.row != row || cursor.column != column) {
                cursor.pendingWrap = false;
                moveCursor(cursor.row, cursor.column, m_cursorVisible);
            }
            continue;
        }
        // A run of glyphs, which libvterm takes in one go and reports the cursor after.
        while (at < to && !isLineEnd(data[at])) {
            const auto byte = static_cast<unsigned char>(data[at]);
            if (byte < 0x80) {
                if (cursor.pendingWrap)
                    wrapText(cursor);
                if (cursor.column < m_columns - 1) {
                    const int count = putNarrowRun(cursor.row, cursor.column, data + at,
                                                   int(std::min(to - at, size_t(m_columns - 1 - cursor.column))));
                    cursor.column += count;
                    at += size_t(count);
                    continue;
                }
                const uint32_t chars[2] = {byte, 0};
                putGlyph(chars, 1, cursor.row, cursor.column);
                cursor.pendingWrap = m_textLayout.autowrap;
                ++at;
                continue;
            }
            const char *p = data + at;
            const char32_t character = TerminalUtf8::next(p, data + to);
            at = size_t(p - data);
            const int width = TerminalCharacterWidths::of(character);
            if (cursor.pendingWrap || cursor.column + width > m_columns)
                wrapText(cursor);
            const uint32_t chars[2] = {character, 0};
            putGlyph(chars, width, cursor.row, cursor.column);
            if (cursor.column + width >= m_columns)
                cursor.pendingWrap = m_textLayout.autowrap;
            else
                cursor.column += width;
        }
        if (cursor.row != row || cursor.column != column)
            moveCursor(cursor.row, cursor.column, m_cursorVisible);
    }
}

void TerminalEmulator::textLineFeed(TextCursor &cursor)
{
    if (cursor.row == m_textLayout.bottom - 1)
        scrollRect(m_textLayout.top, m_textLayout.bottom, 0, m_columns, 1, 0);
    else if (cursor.row < m_rows - 1)
        ++cursor.row;
}

void TerminalEmulator::wrapText(TextCursor &cursor)
{
    textLineFeed(cursor);
    cursor.column = 0;
    cursor.pendingWrap = false;
}

int TerminalEmulator::putNarrowRun(int rowIndex, int column, const char *data, int count)
{
    // As many glyphs of printable ASCII as putGlyph would write one by one, none of them at the right edge.
    TerminalGrid &grid = active();
    if (m_wrapPending && column == 0 && rowIndex > 0 && grid.row(rowIndex - 1).slot == m_wrapSlot)
        grid.row(rowIndex - 1).wrapped = true;
    TerminalGrid::Row &row = grid.row(rowIndex);
    TerminalCell *cells = grid.cellsOf(row);
    // A wide character that the run cuts in two loses both halves (see TerminalGrid::fixWideNeighbours).
    const auto blankOut = [](TerminalCell &cell) {
        cell.character = 0;
        cell.flags &= ~TerminalCell::layoutFlags;
    };
    if (column > row.length)
        std::fill(cells + row.length, cells + column, TerminalCell{});
    else if (column > 0 && column < row.length && (cells[column].flags & TerminalCell::wideTail))
        blankOut(cells[column - 1]);
    const int written = int(TerminalTextScan::end<TerminalTextScan::Kind::printable>(data, 0, size_t(count)));
    if (written == 0)
        return 0;
    // Each cell as two words: the character and the foreground, then the background and the flags.
    static_assert(sizeof(TerminalCell) == 16 && offsetof(TerminalCell, foreground) == 4 &&
                  offsetof(TerminalCell, background) == 8 && offsetof(TerminalCell, flags) == 12);
    const uint64_t foreground = uint64_t(m_pen.foreground) << 32;
    const uint64_t rest = m_pen.background | (uint64_t(m_pen.flags) << 32);
    auto *out = reinterpret_cast<unsigned char *>(cells + column);
    for (int i = 0; i < written; ++i, out += sizeof(TerminalCell)) {
        const uint64_t first = static_cast<unsigned char>(data[i]) | foreground;
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &rest, 8);
    }
    if (column + written < row.length && (cells[column + written].flags & TerminalCell::wideTail))
        blankOut(cells[column + written]);
    row.length = std::max(row.length, column + written);
    m_wrapPending = false;
    const qint64 line = activeLine(rowIndex);
    markChanged(line, line);
    return written;
}
