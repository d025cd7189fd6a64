#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <algorithm>
#include <cstdlib>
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
    void savedCursorSequence(std::string_view sequence) override { m_emulator.handleSavedCursorSequence(sequence); }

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
        // A character stays in one slice: libvterm 0.1.4 loses one split across two writes.
        size_t slice = std::min(size, maximumWriteSlice);
        for (int back = 0; back < 3 && slice < size && (static_cast<unsigned char>(data[slice]) & 0xc0) == 0x80; ++back)
            --slice;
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
    // libvterm restores a cursor saved before the screen shrank (ESC 8) as it was; the stream filter hands ESC 8 over
    // on its own. A relative move brings it back: libvterm bounds it to the screen (in origin mode to the scroll
    // region) like any other move and reports the result.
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
