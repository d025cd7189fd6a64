#include "Korvane/Platform/TerminalEmulator/TerminalColor.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "TerminalTestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

struct EmulationCase {
    const char *name;
    std::vector<QByteArray> chunks;
    QString screen;
    QString title = {};
    std::optional<QString> directory = std::nullopt;
    QByteArray reply = {};
    int cursorRow = -1;
    int cursorColumn = -1;
    bool alternate = false;
    int columns = 10;
    int rows = 5;
};

struct FeedResult {
    QString screen;
    QString title;
    std::optional<QString> directory;
    QByteArray reply;
    int titleSignals = 0;
};

FeedResult feedChunks(TerminalEmulator &emulator, const std::vector<QByteArray> &chunks)
{
    FeedResult run;
    emulator.onOutput = [&run](QByteArrayView bytes) { run.reply += bytes.toByteArray(); };
    emulator.onTitleChanged = [&run](const QString &title) {
        run.title = title;
        ++run.titleSignals;
    };
    emulator.onCurrentDirectoryChanged = [&run](const std::optional<QString> &directory) { run.directory = directory; };
    for (const QByteArray &chunk : chunks)
        emulator.feed(chunk);
    run.screen = screenText(emulator);
    return run;
}

class Emulation : public testing::TestWithParam<EmulationCase> {};

TEST_P(Emulation, ScreenTitleDirectoryAndReply)
{
    const EmulationCase &c = GetParam();
    TerminalEmulator emulator(c.columns, c.rows);
    const FeedResult run = feedChunks(emulator, c.chunks);
    EXPECT_EQ(run.screen, c.screen);
    EXPECT_EQ(run.title, c.title);
    EXPECT_EQ(run.directory, c.directory);
    EXPECT_EQ(run.reply, c.reply);
    EXPECT_EQ(emulator.isAlternateScreen(), c.alternate);
    if (c.cursorRow >= 0) {
        EXPECT_EQ(emulator.cursorRow(), c.cursorRow);
        EXPECT_EQ(emulator.cursorColumn(), c.cursorColumn);
    }
}

const EmulationCase emulationCases[] = {
    {"PlainLines", {"hello\r\nworld"}, "hello\nworld", {}, {}, {}, 1, 5},
    {"AutowrapAtTheRightEdge", {"abcdefghijKLM"}, "abcdefghij\nKLM", {}, {}, {}, 1, 3},
    {"CursorPosition", {"\x1b[3;5Hx"}, "\n\n    x"},
    {"EraseToEndOfLine", {"abcdef\r\x1b[3C\x1b[K"}, "abc"},
    {"EraseDisplayKeepsCursor", {"abc\r\ndef\x1b[2J"}, "", {}, {}, {}, 1, 3},
    {"InsertCharacters", {"abcdef\r\x1b[2@XY"}, "XYabcdef"},
    {"DeleteCharacters", {"abcdef\r\x1b[2P"}, "cdef"},
    {"InsertLine", {"1\r\n2\r\n3\x1b[2;1H\x1b[L"}, "1\n\n2\n3"},
    {"DeleteLine", {"1\r\n2\r\n3\x1b[1;1H\x1b[M"}, "2\n3"},
    {"ScrollRegion", {"1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\r\nX"}, "1\n3\n4\nX\n5"},
    {"ReverseIndexAtTheTop", {"a\r\nb\x1b[H\x1bM"}, "\na\nb"},
    {"ColoursAreNotText", {"\x1b[1;31mred\x1b[0m \x1b[38;2;1;2;3mrgb"}, "red rgb"},
    {"Utf8SplitAcrossReads", {"gr\xc3", "\xbc\xc3\x9f"}, QStringLiteral("grüß")},
    {"InvalidUtf8",
     {"a\xff"
      "b"},
     QStringLiteral("a\uFFFDb")},
    {"WideCharacters",
     {"\xe4\xb8\xad\xe6\x96\x87"
      "ab"},
     QStringLiteral("中文ab"),
     {},
     {},
     {},
     0,
     6},
    {"CombiningMark", {"e\xcc\x81x"}, QStringLiteral("e\u0301x"), {}, {}, {}, 0, 2},
    {"CombiningMarkInNextRead", {"e", "\xcc\x81"}, QStringLiteral("e\u0301")},
    {"NarrowOverWideHead", {"\xe4\xb8\xad\rx"}, "x"},
    {"NarrowOverWideTail", {"\xe4\xb8\xad\x1b[2Gx"}, " x"},
    {"Tab", {"a\tb"}, "a       b"},
    {"Backspace", {"abc\bX"}, "abX"},
    {"TitleWithBell",
     {"\x1b]0;Mein Titel\x07"
      "x"},
     "x",
     QStringLiteral("Mein Titel")},
    {"TitleWithStringTerminator",
     {"\x1b]2;Gr\xc3\xbc\xc3\x9f"
      "e\x1b\\x"},
     "x",
     QStringLiteral("Grüße")},
    {"TitleControlCharactersDropped",
     {"\x1b]2;a\x01"
      "b\x07"},
     "",
     QStringLiteral("ab")},
    {"IconNameIsNotTheTitle", {"\x1b]1;icon\x07"}, ""},
    {"TitleSplitInThree",
     {"\x1b]2;ab", "cd",
      "ef\x07"
      "x"},
     "x",
     QStringLiteral("abcdef")},
    {"CurrentDirectory", {"\x1b]7;file://host/home/anna\x07"}, "", {}, QStringLiteral("file://host/home/anna")},
    {"CancelledCommand",
     {"\x1b]2;abc\x18"
      "def"},
     "def"},
    {"CommandEndedByEscape", {"\x1b]2;abc\x1b[1mdef"}, "def"},
    {"BackgroundColourQuery", {"\x1b]11;?\x07"}, "", {}, {}, "\x1b]11;rgb:2121/2222/2c2c\x07"},
    {"ForegroundColourQueryWithST", {"\x1b]10;?\x1b\\"}, "", {}, {}, "\x1b]10;rgb:f8f8/f8f8/f2f2\x1b\\"},
    {"CursorPositionReport", {"ab\x1b[6n"}, "ab", {}, {}, "\x1b[1;3R"},
    {"DeviceAttributes", {"\x1b[c"}, "", {}, {}, "\x1b[?1;2c"},
    {"DcsPassesThrough", {"\x1bP1$r0m\x1b\\ok"}, "ok"},
    {"StatusRequestAnswered", {"\x1bP$qr\x1b\\"}, "", {}, {}, "\x1bP1$r1;5r\x1b\\"},
    {"AlternateScreenAndBack", {"normal\x1b[?1049halt", "\x1b[?1049l"}, "normal", {}, {}, {}, 0, 6},
    {"AlternateScreenShown", {"normal\x1b[?1049h\x1b[Halt"}, "alt", {}, {}, {}, 0, 3, true},
    {"AlternateScreenSequenceSplit", {"n\x1b[?10", "49", "h\x1b[HA"}, "A", {}, {}, {}, -1, -1, true},
    {"LeavingAlternateWhenNotOnItKeepsTheCursor", {"ab\x1b[3;4H\x1b[?1049lX"}, "ab\n\n   X", {}, {}, {}, 2, 4},
    {"LeavingAlternateSplitWhenNotOnIt", {"ab\x1b[3;4H\x1b", "[?1049", "lX"}, "ab\n\n   X", {}, {}, {}, 2, 4},
    {"SessionResetTextAfterExit", {"ok\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1049lX"}, "okX"},
    {"FullResetLeavesAlternateScreen",
     {"\x1b[?1049hX\x1b"
      "c"
      "Y"},
     "Y"},
};

INSTANTIATE_TEST_SUITE_P(Table, Emulation, testing::ValuesIn(emulationCases),
                         [](const testing::TestParamInfo<EmulationCase> &info) { return info.param.name; });

// Every way of cutting a command in two (and into single bytes) still gives the whole command.
TEST(EmulationSplits, OperatingSystemCommandsAtEverySplitPoint)
{
    const QByteArray stream = QByteArrayLiteral("A\x1b]2;Gr\xc3\xbc\xc3\x9f"
                                                "e aus K\xc3\xb6ln\x1b\\B"
                                                "\x1b]7;file://host/tmp/x\x07"
                                                "C");
    const auto check = [](const std::vector<QByteArray> &chunks, const std::string &label) {
        TerminalEmulator emulator(20, 3);
        const FeedResult run = feedChunks(emulator, chunks);
        EXPECT_EQ(run.title, QStringLiteral("Grüße aus Köln")) << label;
        EXPECT_EQ(run.titleSignals, 1) << label;
        EXPECT_EQ(run.directory, std::optional<QString>(QStringLiteral("file://host/tmp/x"))) << label;
        EXPECT_EQ(run.screen, QStringLiteral("ABC")) << label;
    };
    for (qsizetype split = 1; split < stream.size(); ++split)
        check({stream.left(split), stream.mid(split)}, "split at " + std::to_string(split));
    std::vector<QByteArray> bytes;
    for (const char byte : stream)
        bytes.emplace_back(1, byte);
    check(bytes, "byte by byte");
}

TEST(EmulationSplits, PrivateModesAndScrollbackEraseAtEverySplitPoint)
{
    const QByteArray stream = QByteArrayLiteral("ab\x1b[2;3H\x1b[?1049lX\x1b[3JY\x1b[?1049h\x1b[HZ");
    for (qsizetype split = 1; split < stream.size(); ++split) {
        TerminalEmulator emulator(10, 3);
        emulator.feed(stream.left(split));
        emulator.feed(stream.mid(split));
        EXPECT_TRUE(emulator.isAlternateScreen()) << split;
        EXPECT_EQ(screenText(emulator), QStringLiteral("Z")) << split;
        emulator.feed("\x1b[?1049l");
        EXPECT_EQ(screenText(emulator), QStringLiteral("ab\n  XY")) << split;
    }
}

struct SplitCase {
    const char *name;
    QByteArray stream;
    QString screen;
};

// Feeds `c.stream` whole, cut in two at every point, and byte by byte; the screen must be the same each time and the
// cursor inside it.
void checkAtEverySplit(const SplitCase &c, int columns = 10, int rows = 3)
{
    const auto check = [&](const std::vector<QByteArray> &chunks, const std::string &how) {
        TerminalEmulator emulator(columns, rows);
        for (const QByteArray &chunk : chunks)
            emulator.feed(chunk);
        EXPECT_EQ(screenText(emulator), c.screen) << c.name << ", " << how;
        EXPECT_TRUE(emulator.cursorRow() >= 0 && emulator.cursorRow() < rows && emulator.cursorColumn() >= 0 &&
                    emulator.cursorColumn() < columns)
            << c.name << ", " << how << ": cursor at " << emulator.cursorRow() << "," << emulator.cursorColumn();
    };
    check({c.stream}, "whole");
    for (qsizetype split = 1; split < c.stream.size(); ++split)
        check({c.stream.left(split), c.stream.mid(split)}, "split at " + std::to_string(split));
    std::vector<QByteArray> bytes;
    for (const char byte : c.stream)
        bytes.emplace_back(1, byte);
    check(bytes, "byte by byte");
}

// libvterm gives U+0080-U+009F a width of -1 and moves its cursor off the screen, where the next ESC H sets a tab
// stop before libvterm's own array; its decoder also finishes a sequence that a control character or an escape
// sequence interrupted. Every case ends with ESC H.
TEST(EmulationText, C1ControlsAndBrokenSequencesNeverMoveTheCursorOffTheScreen)
{
    const SplitCase cases[] = {
        {"C1 control alone", "\xc2\x95\x1bH", ""},
        {"C1 controls inside text",
         "a\xc2\x80\xc2\x9f"
         "b\x1bH",
         "ab"},
        {"sequence interrupted by a return", "\xc2\r\x95\x1bHx", QStringLiteral("\uFFFDx")},
        {"sequence interrupted by an escape sequence", "\xc2\x1b[m\x95\x1bHx", QStringLiteral("\uFFFD\uFFFDx")},
        {"sequence interrupted by DEL", "\xc2\x7f\x95\x1bH", QStringLiteral("\uFFFD\uFFFD")},
        {"three-byte sequence interrupted", "\xe2\x82\a\xac\x1bH", QStringLiteral("\uFFFD\uFFFD")},
        {"overlong C1 control", "\xe0\x82\x95\x1bH", QStringLiteral("\uFFFD\uFFFD\uFFFD")},
        {"five-byte form", "\xf8\x88\x80\x80\x80\x1bH", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD")},
        {"surrogate", "\xed\xa0\x80\x1bH", QStringLiteral("\uFFFD\uFFFD\uFFFD")},
        {"after APC, which libvterm shows as text", "\x1b_\xc2\x95\x1bH", ""},
        {"after a DCS cancelled by CAN", "\x1bP\x18\xc2\x95\x1bH", ""},
        {"well-formed text stays", "gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x98\x80\x1bH",
         QStringLiteral("grüß 中 \U0001F600")},
    };
    for (const SplitCase &c : cases)
        checkAtEverySplit(c);
}

// The emulator hands libvterm long output in slices; libvterm 0.1.4 loses a character split across two writes. Each
// slice boundary is tried inside a character of two, three and four bytes, with the shortcut that places text itself
// and without it.
TEST(EmulationText, ACharacterAcrossTheWritesToLibvtermStaysWhole)
{
    constexpr qsizetype slice = 16 * 1024;
    for (const QByteArray character :
         {QByteArray("\xc3\xa9"), QByteArray("\xe4\xb8\xad"), QByteArray("\xf0\x9f\x98\x80")}) {
        for (qsizetype before = slice - character.size() + 1; before < slice; ++before) {
            for (const bool shortcut : {true, false}) {
                TerminalEmulator emulator(80, 24, 1000);
                emulator.setPlainTextShortcut(shortcut);
                emulator.feed(QByteArray(before, 'a') + character + "xyz");
                const qint64 line = emulator.firstLine() + before / 80;
                const int column = int(before % 80);
                const QString text = emulator.text(line, column, line, column + 4);
                EXPECT_TRUE(text.startsWith(QString::fromUtf8(character) + QLatin1Char('x')))
                    << text.toStdString() << "a character of " << character.size() << " bytes after " << before
                    << " bytes, shortcut " << shortcut;
            }
        }
    }
}

// Control sequences libvterm 0.1.4 mishandles: a 17th parameter is stored past its array (over its own callback
// pointers), REP after a glyph of no width loops for ever, and numbers overflow. libvterm also starts a sequence
// after control characters, NUL, DEL, stray bytes and intermediate bytes behind an ESC, so those ways in are tried
// too.
TEST(EmulationSequences, LibvtermNeverSeesSequencesItMishandles)
{
    const QByteArray separators(20, ';');
    const SplitCase cases[] = {
        {"twenty separators", "\x1b[" + separators + "5H" + "x", "x"},
        {"twenty separators in a private sequence", "\x1b[?" + separators + "25lx", "x"},
        {"separators after ESC and a return", "ab\x1b\r[" + separators + "5Hx", "xb"},
        {"separators after ESC, NUL and DEL", QByteArrayLiteral("\x1b\x00\x7f[") + separators + "5Hx", "x"},
        {"separators after ESC and an intermediate", "\x1b([" + separators + "5Hx", "x"},
        {"separators after ESC and a stray byte", "\x1b\xc2[" + separators + "5Hx", "x"},
        {"separators after a string's ESC", "\x1bPq\x1b[" + separators + "5Hx", "x"},
        {"huge count", "\x1b[99999999999999999999Cx", "         x"},
        {"huge row", "\x1b[99999999999999999999;2Hx", "\n\n x"},
        {"repeat before any text", "\x1b[5bx", "x"},
        {"repeat after a lone combining mark", "\x1b[2;1H\xcc\x81\x1b[5bx", "\nx"},
        {"repeat after a control inside the sequence",
         "\xcc\x81\x1b[5\r"
         "bx",
         "x"},
        {"repeat", "ab\x1b[3bc", "abbbbc"},
        {"repeat stops at the end of the line", "a\x1b[100b", "aaaaaaaaaa"},
        {"repeat of a wide character", "\xe4\xb8\xad\x1b[2b", QStringLiteral("中中中")},
        {"unknown status request", "\x1bP$qU\x1b\\x", "x"},
        {"unknown status request ended by BEL", "\x1bP$q\"p\ax", "x"},
        {"status request after ESC and a return", "\x1b\rP$qU\x1b\\x", "x"},
        {"private mode split and kept", "n\x1b[?1049h\x1b[?1049lx", "nx"},
    };
    for (const SplitCase &c : cases)
        checkAtEverySplit(c);
}

TEST(EmulationNotifications, AreMadeAfterTheChunkAndOnlyOnChange)
{
    TerminalEmulator emulator(10, 3);
    std::vector<bool> alternate;
    std::vector<TerminalEmulator::MouseMode> mouse;
    int bells = 0;
    emulator.onAlternateScreenChanged = [&](bool active) {
        alternate.push_back(active);
        // Calling back into the emulator from a notification is allowed.
        emulator.feed("x");
    };
    emulator.onMouseModeChanged = [&](TerminalEmulator::MouseMode mode) { mouse.push_back(mode); };
    emulator.onBell = [&] { ++bells; };

    emulator.feed("\x1b[?1049h\x1b[?1049l");
    EXPECT_TRUE(alternate.empty());
    emulator.feed("\x1b[?1049h\a\a");
    EXPECT_EQ(alternate, std::vector<bool>{true});
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(screenText(emulator), QStringLiteral("x"));

    emulator.feed("\x1b[?1002h");
    emulator.feed("\x1b[?1000l");
    EXPECT_EQ(mouse, (std::vector<TerminalEmulator::MouseMode>{TerminalEmulator::MouseMode::drag,
                                                               TerminalEmulator::MouseMode::off}));
    EXPECT_EQ(emulator.mouseMode(), TerminalEmulator::MouseMode::off);
}

TEST(EmulationCells, AttributesAndColoursReachTheCells)
{
    TerminalEmulator emulator(10, 2);
    emulator.feed("\x1b[1;4;31;44ma\x1b[0;7;38;5;200;48;2;1;2;3mb\x1b[0mc");
    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    std::vector<TerminalCell> scratch;
    ASSERT_EQ(emulator.lineCells(emulator.screenTopLine(), &cells, &wrapped, scratch), 3);
    EXPECT_EQ(cells[0].flags, TerminalCell::bold | TerminalCell::underline);
    EXPECT_EQ(cells[0].foreground, TerminalColor::indexed(1));
    EXPECT_EQ(cells[0].background, TerminalColor::indexed(4));
    EXPECT_EQ(cells[1].flags, TerminalCell::reverse);
    EXPECT_EQ(cells[1].foreground, TerminalColor::indexed(200));
    EXPECT_EQ(cells[1].background, TerminalColor::rgb(1, 2, 3));
    EXPECT_TRUE(cells[2].foreground == TerminalColor::defaultColor && cells[2].flags == 0);
}

TEST(EmulationCells, EraseWithBackgroundColourPaintsTheCells)
{
    TerminalEmulator emulator(6, 2);
    emulator.feed("\x1b[42m\x1b[2J\x1b[0m");
    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    std::vector<TerminalCell> scratch;
    ASSERT_EQ(emulator.lineCells(emulator.screenTopLine() + 1, &cells, &wrapped, scratch), 6);
    EXPECT_EQ(cells[5].background, TerminalColor::indexed(2));
    EXPECT_EQ(screenText(emulator), QString());
}

struct ShrinkCase {
    const char *name;
    QByteArray before; // fed at 200 x 50
    QByteArray after;  // fed at 80 x 24, ends with an "x"
    int cursorRow;
    int cursorColumn;
};

// A program saves the cursor far down and right, the window shrinks to 80 x 24, the program restores the cursor:
// libvterm bounds it to the screen (after ESC 8 only once the emulator moves it back), and the emulator's cursor, the
// "x" written there and the cursor after it are all on the screen, in the last column.
TEST(EmulationCursor, StaysOnTheScreenWhenRestoredAfterTheWindowShrank)
{
    const ShrinkCase cases[] = {
        {"full-screen program", "\033[41;101Hm\033[?1049h", "\033[?1049lx", 23, 79},
        {"full-screen program, only the column outside", "\033[10;101Hm\033[?1049h", "\033[?1049lx", 9, 79},
        {"alternate screen without saving the cursor", "\033[41;101Hm\033[?1047h", "\033[?1047lx", 23, 79},
        {"mode 1048", "\033[41;101Hm\033[?1048h", "\033[?1048lx", 23, 79},
        {"ESC 8", "\033[41;101Hm\0337", "\0338x", 23, 79},
        {"ESC 8, only the column outside", "\033[10;101Hm\0337", "\0338x", 9, 79},
        {"ESC 8 in origin mode below the scroll region", "\033[30;45r\033[?6h\033[12;101Hm\0337", "\0338x", 23, 79},
    };
    for (const ShrinkCase &c : cases) {
        TerminalEmulator emulator(200, 50);
        emulator.feed(c.before);
        emulator.resize(80, 24);
        emulator.feed(c.after);
        EXPECT_EQ(emulator.cursorRow(), c.cursorRow) << c.name;
        EXPECT_EQ(emulator.cursorColumn(), c.cursorColumn) << c.name;
        const qint64 line = emulator.screenTopLine() + c.cursorRow;
        EXPECT_EQ(emulator.text(line, 0, line, 80), QString(c.cursorColumn, QLatin1Char(' ')) + QLatin1Char('x'))
            << c.name;
        // A repeat at the last column wraps to the next line once, within the screen.
        emulator.feed("\x1b[3b");
        EXPECT_TRUE(emulator.cursorRow() < 24 && emulator.cursorColumn() < 80) << c.name;
    }
}

struct SavedCursorCase {
    const char *name;
    QByteArray before; // fed at 20 x 6
    std::vector<int> rows;
    QByteArray after;
    QString normalText; // the history and the normal screen
    int cursorRow;
    int cursorColumn;
};

// A full-screen program starts from a prompt, the window changes its height while it runs, the program ends and the
// shell writes its next prompt: the saved cursor moved with the normal screen's content, so the prompt stands on the
// line below the command that started the program and no line of the history or the screen is written over. The same
// for a cursor saved and restored on the normal screen while the window changes. Each input is also cut in two at
// every point.
TEST(EmulationCursor, TheSavedCursorMovesWithTheNormalScreensContent)
{
    const QByteArray promptAtTheBottom = "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n$ vim\r\n";
    const QByteArray editor = "\x1b[H\x1b[2Jeditor";
    const QString afterTheEditor = QStringLiteral("l1\nl2\nl3\nl4\nl5\n$ vim\n$ next");
    const QByteArray sevenLines = "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7";
    const SavedCursorCase cases[] = {
        {"1049, prompt at the bottom, shrink",
         promptAtTheBottom + "\x1b[?1049h" + editor,
         {4},
         "\x1b[?1049l$ next",
         afterTheEditor,
         3,
         6},
        {"1049, prompt at the bottom, shrink and grow",
         promptAtTheBottom + "\x1b[?1049h" + editor,
         {4, 8},
         "\x1b[?1049l$ next",
         afterTheEditor,
         3,
         6},
        {"1049, prompt at the bottom, grow and shrink",
         promptAtTheBottom + "\x1b[?1049h" + editor,
         {9, 4},
         "\x1b[?1049l$ next",
         afterTheEditor,
         3,
         6},
        {"1049, prompt at the bottom, grow",
         promptAtTheBottom + "\x1b[?1049h" + editor,
         {8},
         "\x1b[?1049l$ next",
         afterTheEditor,
         5,
         6},
        {"1049, prompt at the top, shrink",
         "$ vim\r\n\x1b[?1049h" + editor,
         {4},
         "\x1b[?1049l$ next",
         QStringLiteral("$ vim\n$ next"),
         1,
         6},
        {"1049, prompt at the top, shrink and grow",
         "$ vim\r\n\x1b[?1049h" + editor,
         {3, 7},
         "\x1b[?1049l$ next",
         QStringLiteral("$ vim\n$ next"),
         1,
         6},
        {"1047 and 1048",
         promptAtTheBottom + "\x1b[?1048h\x1b[?1047h" + editor,
         {4},
         "\x1b[?1047l\x1b[?1048l$ next",
         afterTheEditor,
         3,
         6},
        {"ESC 7 and 8 around 1047",
         promptAtTheBottom +
             "\x1b"
             "7\x1b[?1047h" +
             editor,
         {4},
         "\x1b[?1047l\x1b"
         "8$ next",
         afterTheEditor,
         3,
         6},
        {"ESC 7 and 8 on the normal screen, which grows",
         sevenLines + "\x1b[3;3H\x1b"
                      "7\x1b[6;3H",
         {8},
         "\x1b"
         "8x",
         QStringLiteral("l1\nl2\nl3\nl4x\nl5\nl6\nl7"),
         3,
         3},
        {"ESC 7 and 8 on the normal screen, which shrinks",
         sevenLines + "\x1b[5;3H\x1b"
                      "7\x1b[6;3H",
         {4},
         "\x1b"
         "8x",
         QStringLiteral("l1\nl2\nl3\nl4\nl5\nl6x\nl7"),
         2,
         3},
    };
    const auto check = [](const SavedCursorCase &c, const std::vector<QByteArray> &before,
                          const std::vector<QByteArray> &after, const std::string &how) {
        TerminalEmulator emulator(20, 6);
        for (const QByteArray &chunk : before)
            emulator.feed(chunk);
        for (const int rows : c.rows)
            emulator.resize(20, rows);
        for (const QByteArray &chunk : after)
            emulator.feed(chunk);
        EXPECT_FALSE(emulator.isAlternateScreen()) << c.name << ", " << how;
        EXPECT_EQ(emulator.normalScreenText(), c.normalText) << c.name << ", " << how;
        EXPECT_EQ(emulator.cursorRow(), c.cursorRow) << c.name << ", " << how;
        EXPECT_EQ(emulator.cursorColumn(), c.cursorColumn) << c.name << ", " << how;
    };
    for (const SavedCursorCase &c : cases) {
        check(c, {c.before}, {c.after}, "whole");
        for (qsizetype split = 1; split < c.before.size(); ++split)
            check(c, {c.before.left(split), c.before.mid(split)}, {c.after}, "before cut at " + std::to_string(split));
        for (qsizetype split = 1; split < c.after.size(); ++split)
            check(c, {c.before}, {c.after.left(split), c.after.mid(split)}, "after cut at " + std::to_string(split));
    }
}

// A scroll region set on a tall screen whose top no longer fits after the window shrank: the region is the whole
// screen again (libvterm would scroll its line attributes by a negative length), and the cursor stays put.
TEST(EmulationCursor, AScrollRegionThatNoLongerFitsIsTheWholeScreenAfterShrinking)
{
    const struct {
        const char *name;
        QByteArray after; // fed at 80 x 24
    } cases[] = {
        {"line feed at the bottom", "\nx"},
        {"scroll up", "\033[Sx"},
    };
    for (const auto &c : cases) {
        TerminalEmulator emulator(200, 50);
        emulator.feed("\033[30;45r\033[41;1Hm");
        emulator.resize(80, 24);
        EXPECT_EQ(emulator.cursorRow(), 23) << c.name;
        EXPECT_EQ(emulator.cursorColumn(), 1) << c.name;
        emulator.feed(c.after);
        // The whole screen moved up by one line.
        EXPECT_EQ(screenText(emulator).split(QLatin1Char('\n')).mid(21),
                  (QStringList{QString(), QStringLiteral("m"), QStringLiteral(" x")}))
            << c.name;
    }
}

// A line of double width has half the screen's columns: a screen is never narrower than two, so that such a line
// keeps one and libvterm's cursor stays on it.
TEST(EmulationCursor, ALineOfDoubleWidthOnTheNarrowestScreenKeepsTheCursor)
{
    for (const QByteArray &input : {QByteArrayLiteral("\033#6\033[C\033Hx"), QByteArrayLiteral("\033#6\033[m\tx")}) {
        TerminalEmulator emulator(80, 24);
        emulator.resize(1, 1);
        EXPECT_EQ(emulator.columns(), 2);
        emulator.feed(input);
        EXPECT_EQ(emulator.cursorRow(), 0) << input.toStdString();
        EXPECT_EQ(emulator.cursorColumn(), 0) << input.toStdString();
        EXPECT_EQ(screenText(emulator), QStringLiteral("x")) << input.toStdString();
    }
}

} // namespace
