#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include "Korvane/Platform/TerminalEmulator/TerminalCharacterWidths.h"
#include "Korvane/Platform/TerminalEmulator/TerminalColor.h"
#include "Korvane/Platform/TerminalEmulator/TerminalTextScan.h"
#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vterm.h>

namespace {

// libvterm declares a buffer of four bytes per input byte on the stack; slices keep it small.
constexpr size_t maximumWriteSlice = 16 * 1024;
// libvterm gives a line of double width (ESC # 6) half the screen's columns: on a screen of one column that is none,
// and libvterm bounds its cursor to column -1 of it, where its next tab stop is written before its own array.
constexpr int minimumColumns = 2;
constexpr int maximumColumns = 4096;
constexpr int maximumRows = 2048;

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

uint32_t toTerminalColor(const VTermColor &color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color))
        return TerminalColor::defaultColor;
    if (VTERM_COLOR_IS_INDEXED(&color))
        return TerminalColor::indexed(color.indexed.idx);
    return TerminalColor::rgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

QString withoutControlCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0))
            result.append(c);
    }
    return result;
}

} // namespace

class TerminalEmulator::FilterSink final : public TerminalStreamFilter::Sink {
public:
    explicit FilterSink(TerminalEmulator &emulator)
        : m_emulator(emulator)
    {}

    void passThrough(const char *data, size_t size) override { m_emulator.writeToTerminal(data, size); }
    void operatingSystemCommand(std::string_view payload, std::string_view terminator) override
    {
        m_emulator.handleCommand(payload, terminator);
    }
    void privateModeSequence(std::string_view sequence) override { m_emulator.handlePrivateModes(sequence); }
    void eraseScrollback() override { m_emulator.clearScrollback(); }
    void fullReset() override
    {
        // libvterm's reset leaves the screen buffers to its user; like xterm, a reset shows the normal screen.
        m_emulator.setAlternateScreen(false);
        m_emulator.m_otherCharacterSet = false;
        m_emulator.m_asciiCharacterSet = false;
        m_emulator.m_insertMode = false;
        m_emulator.m_newlineMode = false;
        m_emulator.m_textLayout.known = false;
        m_emulator.m_lineAttributes = false;
        m_emulator.m_columnMargins = false;
    }
    void repeatCharacter(int count) override { m_emulator.repeatCharacter(count); }
    void plainText(const char *data, size_t size) override { m_emulator.writePlainText(data, size); }
    void characterSetDesignation(std::string_view sequence) override
    {
        m_emulator.handleCharacterSetDesignation(sequence);
    }
    void ansiModeSequence(std::string_view sequence) override { m_emulator.handleAnsiModes(sequence); }
    void layoutSequence(std::string_view sequence) override
    {
        m_emulator.m_textLayout.known = false;
        m_emulator.writeToTerminal(sequence.data(), sequence.size());
    }

private:
    TerminalEmulator &m_emulator;
};

struct TerminalEmulator::Callbacks {
    static constexpr uint16_t wideLayout = TerminalCell::wide | TerminalCell::wideTail;

    static TerminalEmulator &self(void *user) { return *static_cast<TerminalEmulator *>(user); }

    static int putglyph(VTermGlyphInfo *info, VTermPos pos, void *user)
    {
        TerminalEmulator &emulator = self(user);
        const uint32_t *chars = info->chars;
        // Most glyphs are one narrow character after the previous one on the same row, short of the right edge (a
        // glyph there may start a wrap, which the full path notes).
        if (chars[1] == 0 && info->width == 1 && pos.row == emulator.m_cachedRowIndex && pos.col > 0 &&
            pos.col + 1 < emulator.m_columns) {
            TerminalGrid::Row &row = *emulator.m_cachedRow;
            TerminalCell *cell = emulator.m_cachedCells + pos.col;
            if (pos.col == row.length || (pos.col < row.length && !(cell->flags & wideLayout))) {
                if (pos.col == row.length)
                    ++row.length;
                const TerminalCell &pen = emulator.m_pen;
                *cell = TerminalCell{chars[0], pen.foreground, pen.background, pen.flags};
                emulator.m_lastGlyph[0] = chars[0];
                emulator.m_lastGlyphLength = 1;
                emulator.m_lastGlyphWidth = 1;
                emulator.m_wrapPending = false;
                return 1;
            }
        }
        emulator.m_lastGlyphWidth = info->width;
        emulator.m_lastGlyphLength = 0;
        while (emulator.m_lastGlyphLength < int(std::size(emulator.m_lastGlyph)) &&
               (emulator.m_lastGlyphLength == 0 || chars[emulator.m_lastGlyphLength] != 0)) {
            emulator.m_lastGlyph[emulator.m_lastGlyphLength] = chars[emulator.m_lastGlyphLength];
            ++emulator.m_lastGlyphLength;
        }
        return emulator.putGlyph(chars, info->width, pos.row, pos.col);
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void *user)
    {
        return self(user).moveCursor(pos.row, pos.col, visible != 0);
    }
    static int scrollrect(VTermRect rect, int downward, int rightward, void *user)
    {
        return self(user).scrollRect(rect.start_row, rect.end_row, rect.start_col, rect.end_col, downward, rightward);
    }
    static int erase(VTermRect rect, int, void *user)
    {
        return self(user).erase(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
    }
    static int initpen(void *user)
    {
        self(user).m_pen = TerminalCell{};
        return 1;
    }
    static int setpenattr(VTermAttr attribute, VTermValue *value, void *user)
    {
        return self(user).setPenAttribute(attribute, value);
    }
    static int settermprop(VTermProp property, VTermValue *value, void *user)
    {
        return self(user).setTerminalProperty(property, value);
    }
    static int bell(void *user)
    {
        ++self(user).m_bells;
        return 1;
    }
    static int resize(int rows, int columns, VTermPos *delta, void *user)
    {
        return self(user).resizeCallback(rows, columns, &delta->row);
    }
    static int setlineinfo(int, const VTermLineInfo *info, const VTermLineInfo *, void *user)
    {
        if (info->doublewidth || info->doubleheight)
            self(user).m_lineAttributes = true;
        return 1;
    }
    static void output(const char *data, size_t size, void *user)
    {
        TerminalEmulator &emulator = self(user);
        if (emulator.m_capture)
            emulator.m_capture->append(data, qsizetype(size));
        else
            emulator.m_output.append(data, qsizetype(size));
    }
};

TerminalEmulator::TerminalEmulator(int columns, int rows, int scrollbackLimit)
    : m_columns(std::clamp(columns, minimumColumns, maximumColumns))
    , m_rows(std::clamp(rows, 1, maximumRows))
    , m_scrollback(scrollbackLimit)
{
    m_normal.reset(m_columns, m_rows);
    m_alternate.reset(m_columns, m_rows);

    static const VTermStateCallbacks callbacks = {
        Callbacks::putglyph, Callbacks::movecursor, Callbacks::scrollrect,  nullptr,
        Callbacks::erase,    Callbacks::initpen,    Callbacks::setpenattr,  Callbacks::settermprop,
        Callbacks::bell,     Callbacks::resize,     Callbacks::setlineinfo,
    };
    m_vterm = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vterm, 1);
    vterm_output_set_callback(m_vterm, Callbacks::output, this);
    m_state = vterm_obtain_state(m_vterm);
    vterm_state_set_callbacks(m_state, &callbacks, this);
    vterm_state_set_bold_highbright(m_state, 0);
    vterm_state_reset(m_state, 1);
    m_output.clear();
    m_changed = {};
}

TerminalEmulator::~TerminalEmulator()
{
    vterm_free(m_vterm);
}

void TerminalEmulator::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    const bool outermost = !m_feeding;
    if (outermost) {
        m_feeding = true;
        m_alternateAtFeedStart = m_alternateActive;
        m_mouseModeAtFeedStart = m_mouseMode;
    }
    FilterSink sink(*this);
    const char *data = bytes.data();
    size_t size = size_t(bytes.size());
    // libvterm 0.1.4 loses a UTF-8 character split across two writes: an unfinished one at the end of a chunk waits
    // for the rest.
    if (!m_utf8Carry.empty()) {
        std::string joined = m_utf8Carry;
        m_utf8Carry.clear();
        size_t taken = 0;
        while (taken < size && joined.size() < TerminalUtf8::sequenceLength(joined.front()) &&
               (static_cast<unsigned char>(data[taken]) & 0xc0) == 0x80)
            joined.push_back(data[taken++]);
        m_filter.feed(joined.data(), joined.size(), sink);
        data += taken;
        size -= taken;
    }
    const size_t unfinished = TerminalUtf8::unfinishedSuffix(data, size);
    m_utf8Carry.assign(data + size - unfinished, unfinished);
    m_filter.feed(data, size - unfinished, sink);
    if (outermost) {
        m_feeding = false;
        dispatchNotifications();
    }
}

void TerminalEmulator::writeToTerminal(const char *data, size_t size)
{
    while (size > 0) {
        const size_t slice = std::min(size, maximumWriteSlice);
        vterm_input_write(m_vterm, data, slice);
        data += slice;
        size -= slice;
        takeCursorFromState();
        assertCursorInsideScreen();
    }
}

void TerminalEmulator::takeCursorFromState()
{
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    // libvterm restores a cursor saved before the screen shrank (ESC 8) as it was; the stream filter ends the write
    // there. A relative move brings it back: libvterm bounds it to the screen (in origin mode to the scroll region)
    // like any other move and reports the result.
    if (cursor.row >= m_rows || cursor.col >= m_columns) {
        const bool up = cursor.row >= m_rows;
        const std::string move =
            "\x1b[" + std::to_string(up ? cursor.row - (m_rows - 1) : cursor.col - (m_columns - 1)) + (up ? 'A' : 'D');
        vterm_input_write(m_vterm, move.data(), move.size());
        vterm_state_get_cursorpos(m_state, &cursor);
    }
    // libvterm bounds its cursor after some moves without reporting it (leaving the alternate screen after a resize
    // restores a cursor outside the screen, reports it, and bounds it silently): its state is what counts.
    if (cursor.row != m_cursorRow || cursor.col != m_cursorColumn)
        moveCursor(cursor.row, cursor.col, m_cursorVisible);
}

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
    // DECRQM answers "CSI ? 7 ; 1 $ y" for autowrap set, 2 for reset; the same for origin mode (6).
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
    // CUP takes libvterm's cursor to where the text got to (without origin mode, as knowTextLayout made sure) and ends
    // its pending wrap, which the text has none of at this point.
    char move[32] = "\x1b[";
    char *out = appendNumber(move + 2, cursor.row + 1);
    *out++ = ';';
    out = appendNumber(out, cursor.column + 1);
    *out++ = 'H';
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

void TerminalEmulator::handleCharacterSetDesignation(std::string_view sequence)
{
    // ESC ( B and its likes designate ASCII, which is what the shortcut writes; but libvterm's ASCII decoder ends its
    // text at the first byte of UTF-8, where its UTF-8 decoder goes on, and a combining mark at the start of libvterm's
    // text joins the glyph before it only when that one left the cursor beside it. Where the shortcut has libvterm
    // start text is then no longer free, so it takes only ASCII text.
    if (sequence.size() != 3 || sequence[2] != 'B')
        m_otherCharacterSet = true;
    else
        m_asciiCharacterSet = true;
    writeToTerminal(sequence.data(), sequence.size());
}

void TerminalEmulator::handleAnsiModes(std::string_view sequence)
{
    // libvterm 0.1.4 sets or resets only the first mode of the sequence. Insert mode and new-line mode count as on when
    // any of them sets them, and as off only when the first one resets them, which holds also for a libvterm that
    // reads them all.
    const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
    const size_t firstEnd = std::min(parameters.find_first_of(";:"), parameters.size());
    if (sequence.back() == 'l') {
        if (parameters.substr(0, firstEnd) == "4")
            m_insertMode = false;
        if (parameters.substr(0, firstEnd) == "20")
            m_newlineMode = false;
    } else {
        for (size_t start = 0; start <= parameters.size();) {
            const size_t end = std::min(parameters.find_first_of(";:", start), parameters.size());
            if (parameters.substr(start, end - start) == "4")
                m_insertMode = true;
            if (parameters.substr(start, end - start) == "20")
                m_newlineMode = true;
            start = end + 1;
        }
    }
    writeToTerminal(sequence.data(), sequence.size());
}

void TerminalEmulator::repeatCharacter(int count)
{
    // libvterm's own REP repeats a glyph of no width for ever; a repeat is the glyph's text again instead, at most up
    // to the end of the line.
    if (m_lastGlyphWidth < 1)
        return;
    const int times = std::min(count, std::max(1, (m_columns - m_cursorColumn) / m_lastGlyphWidth));
    std::string text;
    for (int i = 0; i < times; ++i) {
        for (int k = 0; k < m_lastGlyphLength; ++k)
            TerminalUtf8::append(text, m_lastGlyph[k]);
    }
    writeToTerminal(text.data(), text.size());
}

void TerminalEmulator::assertCursorInsideScreen() const
{
#ifndef QT_NO_DEBUG
    // libvterm writes its tab stops and line attributes at the cursor without checking it: input that moves the
    // cursor off the screen would let the next such write land outside libvterm's arrays.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    Q_ASSERT_X(cursor.row >= 0 && cursor.row < m_rows && cursor.col >= 0 && cursor.col < m_columns, "TerminalEmulator",
               "libvterm's cursor left the screen");
    Q_ASSERT_X(m_cursorRow >= 0 && m_cursorRow < m_rows && m_cursorColumn >= 0 && m_cursorColumn < m_columns,
               "TerminalEmulator", "the cursor left the screen");
#endif
}

void TerminalEmulator::dispatchNotifications()
{
    if (!m_output.isEmpty()) {
        QByteArray output;
        output.swap(m_output);
        if (onOutput)
            onOutput(output);
    }
    if (m_titleDirty) {
        m_titleDirty = false;
        if (onTitleChanged)
            onTitleChanged(m_title);
    }
    if (m_directoryDirty) {
        m_directoryDirty = false;
        if (onCurrentDirectoryChanged)
            onCurrentDirectoryChanged(m_currentDirectory);
    }
    if (m_alternateActive != m_alternateAtFeedStart && onAlternateScreenChanged)
        onAlternateScreenChanged(m_alternateActive);
    if (m_mouseMode != m_mouseModeAtFeedStart && onMouseModeChanged)
        onMouseModeChanged(m_mouseMode);
    if (m_bells > 0) {
        m_bells = 0;
        if (onBell)
            onBell();
    }
}

void TerminalEmulator::resize(int columns, int rows)
{
    columns = std::clamp(columns, minimumColumns, maximumColumns);
    rows = std::clamp(rows, 1, maximumRows);
    if (columns == m_columns && rows == m_rows)
        return;
    const bool fewerRows = rows < m_rows;
    m_textLayout.known = false;
    vterm_set_size(m_vterm, rows, columns);
    if (fewerRows)
        resetScrollRegion();
    takeCursorFromState();
    assertCursorInsideScreen();
}

void TerminalEmulator::resetScrollRegion()
{
    // libvterm bounds only the bottom of a scroll region to a smaller screen: a top below the new bottom makes its
    // next scroll move its line attributes by a negative length. Like xterm, the region becomes the whole screen
    // again (DECSTBM, which also homes the cursor); relative moves, which libvterm bounds, put the cursor back.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    vterm_input_write(m_vterm, "\x1b[r", 3);
    VTermPos home;
    vterm_state_get_cursorpos(m_state, &home);
    std::string back;
    if (cursor.row > home.row)
        back += "\x1b[" + std::to_string(cursor.row - home.row) + 'B';
    if (cursor.col != home.col)
        back += "\x1b[" + std::to_string(std::abs(cursor.col - home.col)) + (cursor.col > home.col ? 'C' : 'D');
    vterm_input_write(m_vterm, back.data(), back.size());
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    m_scrollback.setLimit(lines);
}

void TerminalEmulator::clearScrollback()
{
    m_scrollback.clear();
    if (!m_alternateActive)
        markChanged(screenTopLine(), screenTopLine() + m_rows - 1);
}

void TerminalEmulator::markChanged(qint64 first, qint64 last)
{
    if (m_changed.isEmpty()) {
        m_changed = {first, last};
        return;
    }
    m_changed.first = std::min(m_changed.first, first);
    m_changed.last = std::max(m_changed.last, last);
}

TerminalEmulator::LineRange TerminalEmulator::takeChangedLines()
{
    const LineRange changed = m_changed;
    m_changed = {};
    // The row cache skips marking rows it already marked.
    m_cachedRowIndex = -1;
    return changed;
}

int TerminalEmulator::putGlyph(const uint32_t *chars, int width, int rowIndex, int column)
{
    if (rowIndex < 0 || rowIndex >= m_rows || column < 0 || column >= m_columns)
        return 1;
    TerminalGrid &grid = active();
    if (m_wrapPending && column == 0 && rowIndex > 0 && grid.row(rowIndex - 1).slot == m_wrapSlot)
        grid.row(rowIndex - 1).wrapped = true;

    TerminalGrid::Row &row = grid.row(rowIndex);
    TerminalCell *cells = grid.cellsOf(row);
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
        width = std::clamp(width, 1, 2);
        if (width == 2 && column + 1 >= m_columns)
            width = 1; // no room for the right half at the edge
        grid.ensureLength(row, column + width);
        grid.fixWideNeighbours(row, column, column + width);
        TerminalCell &cell = cells[column];
        cell = TerminalCell{chars[0], m_pen.foreground, m_pen.background, m_pen.flags};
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
        if (width == 2) {
            cell.flags |= TerminalCell::wide;
            cells[column + 1] =
                TerminalCell{0, m_pen.foreground, m_pen.background, uint16_t(m_pen.flags | TerminalCell::wideTail)};
        }
    }

    m_wrapPending = column + width >= m_columns;
    m_wrapSlot = row.slot;
    m_wrapRow = rowIndex;
    m_wrapColumn = column;
    const qint64 line = activeLine(rowIndex);
    markChanged(line, line);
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

void TerminalEmulator::setAlternateScreen(bool activate)
{
    if (activate == m_alternateActive)
        return;
    m_alternateActive = activate;
    m_wrapPending = false;
    m_cachedRowIndex = -1;
    markChanged(activeLine(0), activeLine(m_rows - 1));
}

int TerminalEmulator::resizeCallback(int rows, int columns, int *rowDelta)
{
    m_cachedRowIndex = -1;
    // Only the shown screen keeps the cursor's line; only the normal one has a history.
    const std::optional<int> normalCursor = m_alternateActive ? std::nullopt : std::optional<int>(m_cursorRow);
    const std::optional<int> alternateCursor = m_alternateActive ? std::optional<int>(m_cursorRow) : std::nullopt;
    const int normalShift = m_normal.resize(columns, rows, normalCursor, &m_scrollback, !m_alternateActive, m_clusters);
    const int alternateShift = m_alternate.resize(columns, rows, alternateCursor, nullptr, false, m_clusters);
    m_columns = columns;
    m_rows = rows;
    m_wrapPending = false;
    *rowDelta = m_alternateActive ? alternateShift : normalShift;
    m_changed = {};
    markChanged(activeLine(0), activeLine(m_rows - 1));
    return 1;
}

void TerminalEmulator::handleCommand(std::string_view payload, std::string_view terminator)
{
    const size_t separator = payload.find(';');
    if (separator == std::string_view::npos)
        return;
    int code = -1;
    const auto parsed = std::from_chars(payload.data(), payload.data() + separator, code);
    if (parsed.ec != std::errc() || parsed.ptr != payload.data() + separator)
        return;
    const std::string_view argument = payload.substr(separator + 1);
    switch (code) {
    case 0:
    case 2: {
        const QString title =
            withoutControlCharacters(QString::fromUtf8(QByteArrayView(argument.data(), qsizetype(argument.size()))));
        if (title != m_title) {
            m_title = title;
            m_titleDirty = true;
        }
        break;
    }
    case 7: {
        std::optional<QString> directory;
        if (!argument.empty())
            directory = QString::fromUtf8(QByteArrayView(argument.data(), qsizetype(argument.size())));
        if (directory != m_currentDirectory) {
            m_currentDirectory = directory;
            m_directoryDirty = true;
        }
        break;
    }
    case 10:
    case 11:
    case 12: {
        if (argument != "?")
            break;
        const uint32_t color = code == 10 ? m_reportedForeground : code == 11 ? m_reportedBackground : m_reportedCursor;
        const auto component = [color](int shift) {
            const unsigned value = (color >> shift) & 0xff;
            return QByteArray::number(value * 257, 16).rightJustified(4, '0');
        };
        m_output += "\x1b]" + QByteArray::number(code) + ";rgb:" + component(16) + '/' + component(8) + '/' +
                    component(0) + QByteArray(terminator.data(), qsizetype(terminator.size()));
        break;
    }
    default:
        break;
    }
}

void TerminalEmulator::handlePrivateModes(std::string_view sequence)
{
    // Autowrap, origin mode, the screen switches: the text shortcut asks libvterm again.
    m_textLayout.known = false;
    const char final = sequence.back();
    const std::string_view parameters = sequence.substr(3, sequence.size() - 4);
    if (final == 'h' && !m_columnMargins) {
        for (size_t start = 0; start <= parameters.size();) {
            const size_t end = std::min(parameters.find_first_of(";:", start), parameters.size());
            if (parameters.substr(start, end - start) == "69")
                m_columnMargins = true;
            start = end + 1;
        }
    }
    const bool plainModes =
        (final == 'h' || final == 'l') && parameters.find_first_not_of("0123456789;") == std::string_view::npos;
    if (!plainModes || final != 'l' || m_alternateActive || parameters.find("1049") == std::string_view::npos) {
        writeToTerminal(sequence.data(), sequence.size());
        return;
    }
    // Leaving the alternate screen while the normal one is shown: libvterm would restore a cursor that was never
    // saved and move it home. Mode 1047 switches screens the same way without touching the cursor.
    std::string rewritten = "\x1b[?";
    size_t start = 0;
    while (start <= parameters.size()) {
        const size_t end = std::min(parameters.find(';', start), parameters.size());
        const std::string_view parameter = parameters.substr(start, end - start);
        if (start > 0)
            rewritten += ';';
        rewritten += parameter == "1049" ? std::string_view("1047") : parameter;
        start = end + 1;
    }
    rewritten += final;
    writeToTerminal(rewritten.data(), rewritten.size());
}

void TerminalEmulator::setReportedColors(uint32_t foreground, uint32_t background, uint32_t cursor)
{
    m_reportedForeground = foreground & 0xffffff;
    m_reportedBackground = background & 0xffffff;
    m_reportedCursor = cursor & 0xffffff;
}

QByteArray TerminalEmulator::captureOutput(const std::function<void(VTerm *)> &action) const
{
    QByteArray captured;
    m_capture = &captured;
    action(m_vterm);
    m_capture = nullptr;
    return captured;
}

bool TerminalEmulator::isApplicationCursorKeys() const
{
    return captureOutput([](VTerm *vt) { vterm_keyboard_key(vt, VTERM_KEY_UP, VTERM_MOD_NONE); }) == "\x1bOA";
}

bool TerminalEmulator::isBracketedPaste() const
{
    return !captureOutput([](VTerm *vt) { vterm_keyboard_start_paste(vt); }).isEmpty();
}

int TerminalEmulator::lineCells(qint64 line, const TerminalCell **cells, bool *wrapped,
                                std::vector<TerminalCell> &scratch) const
{
    *cells = nullptr;
    *wrapped = false;
    if (m_alternateActive || line >= screenTopLine()) {
        const qint64 row = m_alternateActive ? line : line - screenTopLine();
        if (row < 0 || row >= m_rows)
            return 0;
        const TerminalGrid &grid = active();
        const TerminalGrid::Row &screenRow = grid.row(int(row));
        *cells = grid.cellsOf(screenRow);
        *wrapped = screenRow.wrapped;
        return screenRow.length;
    }
    if (line < firstLine())
        return 0;
    m_scrollback.decode(line, scratch, *wrapped, m_clusters);
    *cells = scratch.data();
    return int(scratch.size());
}

std::u32string_view TerminalEmulator::cellCharacters(const TerminalCell &cell, char32_t &storage) const
{
    if (cell.flags & TerminalCell::cluster)
        return m_clusters.chars(cell.character);
    storage = cell.character == 0 ? U' ' : cell.character;
    return std::u32string_view(&storage, 1);
}

QString TerminalEmulator::text(qint64 fromLine, int fromColumn, qint64 toLine, int toColumn) const
{
    std::string utf8;
    std::vector<TerminalCell> scratch;
    for (qint64 line = fromLine; line <= toLine; ++line) {
        const int from = line == fromLine ? fromColumn : 0;
        const int to = line == toLine ? toColumn : m_columns;
        if (line == toLine && to <= 0 && line != fromLine)
            break;
        const TerminalCell *cells = nullptr;
        bool wrapped = false;
        const int count = lineCells(line, &cells, &wrapped, scratch);
        TerminalGrid::appendText(cells, count, wrapped, from, to, m_columns, m_clusters, utf8);
        if (line < toLine && !wrapped)
            utf8.push_back('\n');
    }
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString TerminalEmulator::normalScreenText() const
{
    std::string utf8;
    utf8.reserve(size_t(m_scrollback.count()) * 64 + size_t(m_rows) * size_t(m_columns));
    for (qint64 line = m_scrollback.firstLine(); line < m_scrollback.endLine(); ++line) {
        if (!m_scrollback.appendText(line, utf8))
            utf8.push_back('\n');
    }
    for (int i = 0; i < m_normal.rowCount(); ++i) {
        const TerminalGrid::Row &row = m_normal.row(i);
        TerminalGrid::appendText(m_normal.cellsOf(row), row.length, row.wrapped, 0, m_normal.columns(),
                                 m_normal.columns(), m_clusters, utf8);
        if (!row.wrapped)
            utf8.push_back('\n');
    }
    size_t end = utf8.size();
    while (end > 0 && utf8[end - 1] == '\n')
        --end;
    utf8.resize(end);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
