#pragma once

#include "Korvane/Platform/TerminalEmulator/TerminalCell.h"
#include "Korvane/Platform/TerminalEmulator/TerminalClusterTable.h"
#include "Korvane/Platform/TerminalEmulator/TerminalGrid.h"
#include "Korvane/Platform/TerminalEmulator/TerminalScrollback.h"
#include "Korvane/Platform/TerminalEmulator/TerminalStreamFilter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct VTerm;
struct VTermState;

// The terminal emulation without any painting: libvterm's state layer parses the child's output and drives cell
// grids of our own (TerminalGrid: the normal and the alternate screen) and the scroll-back. libvterm's screen layer is
// not used: it moves its whole buffer on every line feed.
//
// Lines of the normal buffer are numbered for their whole life (see TerminalScrollback): the scroll-back holds
// firstLine() ... screenTopLine() - 1 and screen row r is line screenTopLine() + r. The alternate screen has no
// history; its lines are numbered 0 ... rows() - 1. "The current buffer" is the one that is shown.
//
// Notifications (the callbacks below) are made at the end of feed(), never from inside libvterm, so a callback may
// call back into the emulator. Bytes the emulator answers with (device reports, colour queries) go to onOutput.
class TerminalEmulator {
public:
    enum class MouseMode { off, click, drag, motion };
    enum class CursorShape { block, underline, bar };

    struct LineRange {
        qint64 first = 0;
        qint64 last = -1; // empty when last < first
        bool isEmpty() const { return last < first; }
    };

    explicit TerminalEmulator(int columns = 80, int rows = 24, int scrollbackLimit = 10000);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator &) = delete;
    TerminalEmulator &operator=(const TerminalEmulator &) = delete;

    // Output of the child (or text fed as if it came from there).
    void feed(QByteArrayView bytes);

    void resize(int columns, int rows);
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }

    int scrollbackLimit() const { return m_scrollback.limit(); }
    void setScrollbackLimit(int lines);
    int scrollbackCount() const { return m_scrollback.count(); }
    qint64 firstLine() const { return m_scrollback.firstLine(); }
    qint64 screenTopLine() const { return m_scrollback.endLine(); }
    void clearScrollback();
    const TerminalScrollback &scrollback() const { return m_scrollback; }

    bool isAlternateScreen() const { return m_alternateActive; }

    // The cells of `line` in the current buffer. Returns how many cells are valid; cells past that are blank.
    // `scratch` holds decoded scroll-back lines; the pointer stays valid until the next call or feed().
    int lineCells(qint64 line, const TerminalCell **cells, bool *wrapped, std::vector<TerminalCell> &scratch) const;
    // The code points of a cell (its character, or its combining sequence).
    std::u32string_view cellCharacters(const TerminalCell &cell, char32_t &storage) const;

    // Text of the current buffer from (fromLine, fromColumn) up to, not including, (toLine, toColumn). Lines are
    // joined with "\n" unless the first wrapped into the second; trailing blanks of each line are dropped.
    QString text(qint64 fromLine, int fromColumn, qint64 toLine, int toColumn) const;
    // The whole normal buffer, scroll-back first, whichever screen is shown; trailing empty lines dropped.
    QString normalScreenText() const;

    // Lines of the current buffer changed since the last call (written, erased, or moved within the screen).
    LineRange takeChangedLines();

    int cursorRow() const { return m_cursorRow; }
    int cursorColumn() const { return m_cursorColumn; }
    bool isCursorVisible() const { return m_cursorVisible; }
    bool isCursorBlinking() const { return m_cursorBlinking; }
    CursorShape cursorShape() const { return m_cursorShape; }
    bool isReverseVideo() const { return m_reverseVideo; }
    MouseMode mouseMode() const { return m_mouseMode; }
    bool isApplicationCursorKeys() const;
    bool isBracketedPaste() const;
    QString title() const { return m_title; }
    std::optional<QString> currentDirectory() const { return m_currentDirectory; }

    // Answers to OSC 10, 11 and 12 queries, as 0xRRGGBB.
    void setReportedColors(uint32_t foreground, uint32_t background, uint32_t cursor);

    // Plain text (printable characters and line ends) is written to the cells without libvterm where that gives the
    // same result; on by default. Off, every character goes through libvterm: for comparisons in tests.
    void setPlainTextShortcut(bool on) { m_plainTextShortcut = on; }

    // Runs `action` on libvterm and returns what it wrote for the child (input encoding, see TerminalKeyEncoder).
    QByteArray captureOutput(const std::function<void(VTerm *)> &action) const;

    std::function<void(QByteArrayView)> onOutput;
    std::function<void(const QString &)> onTitleChanged;
    std::function<void(const std::optional<QString> &)> onCurrentDirectoryChanged;
    std::function<void(bool)> onAlternateScreenChanged;
    std::function<void(MouseMode)> onMouseModeChanged;
    std::function<void()> onBell;

private:
    class FilterSink;
    friend class FilterSink;
    struct Callbacks;
    friend struct Callbacks;

    TerminalGrid &active() { return m_alternateActive ? m_alternate : m_normal; }
    const TerminalGrid &active() const { return m_alternateActive ? m_alternate : m_normal; }
    qint64 activeLine(int row) const { return m_alternateActive ? row : screenTopLine() + row; }
    void markChanged(qint64 first, qint64 last);
    void scrollRows(int top, int bottom, int count);
    void scrollColumns(int top, int bottom, int left, int right, int downward, int rightward);
    void setAlternateScreen(bool active);
    void writeToTerminal(const char *data, size_t size);
    void repeatCharacter(int count);
    // After every write to libvterm and every resize: the cursor is libvterm's, brought back onto the screen.
    void takeCursorFromState();
    // After a resize to fewer rows.
    void resetScrollRegion();
    // Debug builds only: stops the program when libvterm's cursor or ours lies outside the screen.
    void assertCursorInsideScreen() const;
    void handleCommand(std::string_view payload, std::string_view terminator);
    void handlePrivateModes(std::string_view sequence);
    void handleAnsiModes(std::string_view sequence);
    void handleCharacterSetDesignation(std::string_view sequence);
    void handleSavedCursorSequence(std::string_view sequence);
    // After libvterm saved the cursor (ESC 7, modes 1048 and 1049) on the alternate screen or the normal one.
    void noteSavedCursor(bool onAlternate);
    // After libvterm restored the saved cursor: moves it to where its line went since.
    void moveRestoredCursor();
    // The text shortcut: see writeTextStretch.
    struct TextCursor {
        int row;
        int column;
        bool pendingWrap; // libvterm's: the next glyph goes to the start of the next line
    };
    void writePlainText(const char *data, size_t size);
    bool knowTextLayout();
    void writeTextStretch(const char *text, size_t size, size_t after);
    void placeText(TextCursor &cursor, const char *data, size_t from, size_t to);
    void textLineFeed(TextCursor &cursor);
    void wrapText(TextCursor &cursor);
    int putNarrowRun(int rowIndex, int column, const char *data, int count);
    void dispatchNotifications();

    // libvterm callbacks
    int putGlyph(const uint32_t *chars, int width, int row, int column);
    int moveCursor(int row, int column, bool visible);
    int scrollRect(int top, int bottom, int left, int right, int downward, int rightward);
    int erase(int top, int bottom, int left, int right);
    int setPenAttribute(int attribute, const void *value);
    int setTerminalProperty(int property, const void *value);
    int resizeCallback(int rows, int columns, int *rowDelta);

    VTerm *m_vterm = nullptr;
    VTermState *m_state = nullptr;
    mutable QByteArray *m_capture = nullptr;
    QByteArray m_output;

    int m_columns;
    int m_rows;
    TerminalGrid m_normal;
    TerminalGrid m_alternate;
    bool m_alternateActive = false;
    TerminalScrollback m_scrollback;
    mutable TerminalClusterTable m_clusters;
    TerminalStreamFilter m_filter;
    std::string m_utf8Carry;

    TerminalCell m_pen;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_cursorVisible = true;
    bool m_cursorBlinking = true;
    CursorShape m_cursorShape = CursorShape::block;
    bool m_reverseVideo = false;
    MouseMode m_mouseMode = MouseMode::off;

    // The last glyph reached the right edge: if the next one lands in column 0 of the following row without the
    // cursor having been moved, the line wrapped.
    bool m_wrapPending = false;
    int m_wrapSlot = -1;
    int m_wrapRow = 0;
    int m_wrapColumn = 0;

    LineRange m_changed;

    // The cursor libvterm saved last. libvterm restores it where it was, but a resize moves the content of its screen
    // (lines leave at the top for the history, or come back from it): `row` is where its line is now.
    struct SavedCursor {
        int row;
        int libvtermRow;
        bool onAlternate;
    };
    std::optional<SavedCursor> m_savedCursor;

    // The row of the last glyph, for the next one on the same row.
    int m_cachedRowIndex = -1;
    TerminalGrid::Row *m_cachedRow = nullptr;
    TerminalCell *m_cachedCells = nullptr;

    // What libvterm does with plain text that the shortcut does not: other character sets, insert mode, new-line mode
    // (LF also returns), line attributes (double width or height), left and right margins and origin mode. Each stays
    // until a full reset, except insert and new-line mode, which are followed.
    bool m_plainTextShortcut = true;
    bool m_otherCharacterSet = false;
    bool m_asciiCharacterSet = false; // a set designated as ASCII: the shortcut takes ASCII text only
    bool m_insertMode = false;
    bool m_newlineMode = false;
    bool m_lineAttributes = false;
    bool m_columnMargins = false;
    // What decides where libvterm puts text, asked of libvterm when the shortcut first needs it after anything that
    // may have changed it (mode changes, scroll region, resets, resizes).
    struct TextLayout {
        bool known = false;
        bool usable = false; // answered, and origin mode off
        bool autowrap = true;
        int top = 0;    // of the scroll region
        int bottom = 0; // below the scroll region
    };
    TextLayout m_textLayout;

    // The last glyph put on the screen, for REP.
    char32_t m_lastGlyph[8] = {};
    int m_lastGlyphLength = 0;
    int m_lastGlyphWidth = 0;

    QString m_title;
    std::optional<QString> m_currentDirectory;
    uint32_t m_reportedForeground = 0xf8f8f2;
    uint32_t m_reportedBackground = 0x21222c;
    uint32_t m_reportedCursor = 0xf8f8f2;

    // Notifications collected during feed()
    bool m_feeding = false;
    bool m_titleDirty = false;
    bool m_directoryDirty = false;
    bool m_alternateAtFeedStart = false;
    MouseMode m_mouseModeAtFeedStart = MouseMode::off;
    int m_bells = 0;
};
