/*
 * Checks the history that lines scrolled off the normal screen go into: its limit, given as the
 * third constructor argument, the line numbers it hands out, reading text across history and
 * screen, cells surviving its encoding, and how resizing moves lines between screen and history.
 * Line numbers are absolute: firstLine is the oldest line kept and screenTopLine the screen's
 * first row, and a line keeps its number while older ones are dropped. text takes a start line and
 * column and an end line and column, with the end column exclusive, and joins wrapped lines with
 * no newline.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalClusterTable.h"
#include "Korvane/Platform/TerminalEmulator/TerminalColor.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "TerminalTestSupport.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Builds "from" through "to" joined by newlines, to match normalScreenText, which runs from the
// history through the screen.
QString numberedLines(int from, int to)
{
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines << QString::number(i);
    return lines.join(QLatin1Char('\n'));
}

// There is no CRLF after the last number, so the cursor stays on it and no blank row appears at
// the bottom.
void feedNumberedLines(TerminalEmulator &emulator, int count)
{
    for (int i = 1; i <= count; ++i)
        emulator.feed(QByteArray::number(i) + (i < count ? "\r\n" : ""));
}

TEST(Scrollback, TrimsAtItsLimitAndKeepsLineNumbers)
{
    // 10 columns, 3 rows and at most 5 lines of history.
    TerminalEmulator emulator(10, 3, 5);
    feedNumberedLines(emulator, 20);
    // 17 lines left the screen; the five newest are kept as lines 12 to 16.
    EXPECT_EQ(emulator.scrollbackCount(), 5);
    EXPECT_EQ(emulator.firstLine(), 12);
    EXPECT_EQ(emulator.screenTopLine(), 17);
    EXPECT_EQ(emulator.normalScreenText(), numberedLines(13, 20));
    EXPECT_EQ(emulator.text(12, 0, 12, 10), QStringLiteral("13"));
    // The range spans the newest history line and the first screen row, and the two are joined by
    // a newline.
    EXPECT_EQ(emulator.text(16, 0, 17, 10), QStringLiteral("17\n18"));

    emulator.feed("\r\n21");
    EXPECT_EQ(emulator.firstLine(), 13);
    EXPECT_EQ(emulator.text(13, 0, 13, 10), QStringLiteral("14")) << "a line keeps its number when older ones go";

    // Lowering the limit drops the oldest lines at once: with the screen top at 18, firstLine
    // becomes 18 - 2 = 16.
    emulator.setScrollbackLimit(2);
    EXPECT_EQ(emulator.scrollbackCount(), 2);
    EXPECT_EQ(emulator.firstLine(), 16);
    EXPECT_EQ(emulator.normalScreenText(), numberedLines(17, 21));

    emulator.setScrollbackLimit(10);
    // Raising the limit brings nothing back; the two new lines only add 19 and 20, for 4 lines in
    // all.
    emulator.feed("\r\n22\r\n23");
    EXPECT_EQ(emulator.scrollbackCount(), 4);
    EXPECT_EQ(emulator.normalScreenText(), numberedLines(17, 23));

    // \x1b[3J erases the history and leaves the screen as it is.
    emulator.feed("\x1b[3J");
    EXPECT_EQ(emulator.scrollbackCount(), 0);
    EXPECT_EQ(emulator.firstLine(), emulator.screenTopLine());
    EXPECT_EQ(emulator.normalScreenText(), numberedLines(21, 23));
}

TEST(Scrollback, TenThousandLinesAtTheSessionLimit)
{
    // 200 columns, 50 rows and a limit of 10000.
    TerminalEmulator emulator(200, 50, 10000);
    QByteArray lines;
    for (int i = 0; i < 12000; ++i)
        lines += "line " + QByteArray::number(i) + ' ' + QByteArray(150, 'x') + "\r\n";
    emulator.feed(lines);
    EXPECT_EQ(emulator.scrollbackCount(), 10000);
    EXPECT_EQ(emulator.text(emulator.firstLine(), 0, emulator.firstLine(), 9), QStringLiteral("line 1951"));
    // Each line of about 160 characters takes about its text's size, not 200 cells of 16 bytes (3,200 bytes).
    EXPECT_LT(emulator.scrollback().memoryUsed(), size_t(10000) * 250);
}

TEST(Scrollback, WithoutLimitNothingIsKept)
{
    // A limit of 0 keeps no history at all.
    TerminalEmulator emulator(10, 2, 0);
    feedNumberedLines(emulator, 5);
    EXPECT_EQ(emulator.scrollbackCount(), 0);
    EXPECT_EQ(emulator.normalScreenText(), numberedLines(4, 5));
}

TEST(Scrollback, WrappedLinesJoinInText)
{
    // At 5 columns "abcdefghij" fills two rows, the first marked as wrapped; with four rows of
    // text and two on the screen, two go to the history.
    TerminalEmulator emulator(5, 2, 100);
    emulator.feed("abcdefghij\r\nxy\r\nz");
    EXPECT_EQ(emulator.scrollbackCount(), 2);
    EXPECT_EQ(emulator.normalScreenText(), QStringLiteral("abcdefghij\nxy\nz"));
    // From column 2 of the first line to before column 3 of the next, "cde" and "fgh" join with no
    // newline, because the first line wrapped.
    EXPECT_EQ(emulator.text(emulator.firstLine(), 2, emulator.firstLine() + 1, 3), QStringLiteral("cdefgh"));
    EXPECT_EQ(emulator.text(emulator.firstLine() + 1, 0, emulator.firstLine() + 3, 1), QStringLiteral("fghij\nxy\nz"));
}

TEST(Scrollback, AlternateScreenKeepsNoHistory)
{
    TerminalEmulator emulator(10, 2, 100);
    // ?1049h switches to the alternate screen after "a" and "b" are written on the normal one.
    emulator.feed("a\r\nb\x1b[?1049h");
    for (int i = 0; i < 10; ++i)
        emulator.feed("\r\nalt");
    EXPECT_EQ(emulator.scrollbackCount(), 0);
    EXPECT_EQ(emulator.normalScreenText(), QStringLiteral("a\nb"));
    emulator.feed("\x1b[?1049l");
    // Leaving the alternate screen shows the normal one as it was.
    EXPECT_EQ(screenText(emulator), QStringLiteral("a\nb"));
}

TEST(Scrollback, CellsSurviveTheEncoding)
{
    TerminalEmulator emulator(12, 1, 10);
    // The row holds a bold red 'a', a wide character over two cells, an 'e' with a combining mark,
    // a space on blue, a plain space, and an italic 'z' with an RGB foreground.
    emulator.feed("\x1b[1;31ma\x1b[0m\xe4\xb8\xad"
                  "e\xcc\x81\x1b[44m \x1b[0m \x1b[3;38;2;9;8;7mz");
    std::vector<TerminalCell> scratch;
    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    // The row is read and copied while it is still on the screen.
    const int count = emulator.lineCells(emulator.screenTopLine(), &cells, &wrapped, scratch);
    const std::vector<TerminalCell> before(cells, cells + count);

    // The screen has one row, so the new line pushes the row into the history.
    emulator.feed("\r\nnext");
    ASSERT_EQ(emulator.scrollbackCount(), 1);
    const int decoded = emulator.lineCells(emulator.firstLine(), &cells, &wrapped, scratch);
    ASSERT_EQ(decoded, int(before.size()));
    for (int i = 0; i < decoded; ++i) {
        // A character of 0 is a blank never written, so it counts as a space on both sides.
        EXPECT_EQ(cells[i].character == 0 ? U' ' : cells[i].character,
                  before[size_t(i)].character == 0 ? U' ' : before[size_t(i)].character)
            << i;
        EXPECT_EQ(cells[i].foreground, before[size_t(i)].foreground) << i;
        EXPECT_EQ(cells[i].background, before[size_t(i)].background) << i;
        EXPECT_EQ(cells[i].flags, before[size_t(i)].flags) << i;
    }
    // text gives the combining mark after its 'e' and the wide character once.
    EXPECT_EQ(emulator.text(emulator.firstLine(), 0, emulator.firstLine(), 12), QStringLiteral("a中e\u0301  z"));
}

// Rows of runs of a few pens, with blanks, DEL, characters beyond ASCII and wide characters among plain text, come
// back from the encoding as they went in (a blank never written comes back as a space).
TEST(Scrollback, RowsOfManyPensSurviveTheEncoding)
{
    // The pens give foreground, background and flags; the character field is filled in for each
    // cell.
    const TerminalCell pens[] = {{0, 0, 0, 0},
                                 {0, TerminalColor::indexed(1), 0, 0},
                                 {0, 0, TerminalColor::rgb(1, 2, 3), TerminalCell::bold},
                                 {0, 0, 0, TerminalCell::underline}};
    const char32_t characters[] = {U'a', U'z', U' ', 0, 0x7f, U'\u00e9', U'\u00df', U'\U0001f600'};
    std::mt19937 random(41);
    TerminalClusterTable clusters;
    for (int round = 0; round < 400; ++round) {
        std::vector<TerminalCell> row;
        // A row has 0 to 119 cells, in runs of 1 to 9 that share a pen.
        const int length = int(random() % 120);
        while (int(row.size()) < length) {
            TerminalCell cell = pens[random() % std::size(pens)];
            for (int run = 1 + int(random() % 9); run > 0 && int(row.size()) < length; --run) {
                // With a chance of 1 in 12, and only when two cells are left, a wide pair goes in:
                // the lead cell flagged wide, and the tail with character 0 flagged wideTail.
                if (random() % 12 == 0 && int(row.size()) + 1 < length) {
                    row.push_back(
                        {U'\u4e2d', cell.foreground, cell.background, uint16_t(cell.flags | TerminalCell::wide)});
                    row.push_back({0, cell.foreground, cell.background, uint16_t(cell.flags | TerminalCell::wideTail)});
                    continue;
                }
                cell.character =
                    random() % 3 == 0 ? characters[random() % std::size(characters)] : char32_t(U'a' + random() % 26);
                row.push_back(cell);
            }
        }
        // The buffer is sized by maximumEncodedSize for the row length; encode returns the bytes
        // it used.
        std::vector<char> encoded(TerminalScrollback::maximumEncodedSize(int(row.size())));
        const size_t size =
            TerminalScrollback::encode(row.data(), int(row.size()), round % 2 == 0, clusters, encoded.data());
        std::vector<TerminalCell> decoded;
        EXPECT_EQ(TerminalScrollback::decode(encoded.data(), size, decoded, clusters), round % 2 == 0);
        // The decoded row may be shorter; the missing cells are compared as default cells, with 0
        // read as a space.
        ASSERT_LE(decoded.size(), row.size()) << round;
        for (size_t i = 0; i < row.size(); ++i) {
            const TerminalCell expected = row[i];
            const TerminalCell found = i < decoded.size() ? decoded[i] : TerminalCell{};
            EXPECT_EQ(found.character == 0 ? U' ' : found.character,
                      expected.character == 0 ? U' ' : expected.character)
                << round << ", cell " << i;
            EXPECT_EQ(found.foreground, expected.foreground) << round << ", cell " << i;
            EXPECT_EQ(found.background, expected.background) << round << ", cell " << i;
            EXPECT_EQ(found.flags, expected.flags) << round << ", cell " << i;
        }
    }
}

TEST(Scrollback, ResizingMovesLinesBetweenScreenAndHistory)
{
    // 10 columns, 4 rows and a history of 100 lines.
    TerminalEmulator emulator(10, 4, 100);
    emulator.feed("1\r\n2\r\n3\r\n4");
    // With the cursor on the last row, shrinking to two rows sends "1" and "2" to the history; the
    // cursor stays after "4", at row 1, column 1.
    emulator.resize(10, 2);
    EXPECT_EQ(screenText(emulator), QStringLiteral("3\n4"));
    EXPECT_EQ(emulator.scrollbackCount(), 2);
    EXPECT_EQ(emulator.cursorRow(), 1);
    EXPECT_EQ(emulator.cursorColumn(), 1);

    // Growing back pulls both lines out of the history, and the cursor returns to row 3.
    emulator.resize(10, 4);
    EXPECT_EQ(screenText(emulator), QStringLiteral("1\n2\n3\n4"));
    EXPECT_EQ(emulator.scrollbackCount(), 0);
    EXPECT_EQ(emulator.cursorRow(), 3);

    // The new line scrolls "1" off again.
    emulator.feed("\r\nX");
    EXPECT_EQ(screenText(emulator), QStringLiteral("2\n3\n4\nX"));
}

TEST(Scrollback, ShrinkingDropsEmptyRowsBelowTheCursorFirst)
{
    TerminalEmulator emulator(10, 5, 100);
    emulator.feed("a\r\nb");
    // The cursor is on row 1, so the empty rows below it are removed and "a" and "b" stay on the
    // screen, now 4 columns wide.
    emulator.resize(4, 3);
    EXPECT_EQ(emulator.scrollbackCount(), 0);
    EXPECT_EQ(screenText(emulator), QStringLiteral("a\nb"));
    // "bcde" fills row 1 at 4 columns, and "fg" wraps to the next row.
    emulator.feed("cdefg");
    EXPECT_EQ(screenText(emulator), QStringLiteral("a\nbcde\nfg"));
}

// Found by the terminal fuzz target: with text below the cursor, every line above it and more left for the history,
// and libvterm moved its cursor above the screen, outside its own arrays.
TEST(Scrollback, ShrinkingKeepsTheCursorLineOnTheScreen)
{
    TerminalEmulator emulator(10, 6, 100);
    // \x1b[2;1H puts the cursor on the row holding "2", and X overwrites it, leaving the cursor at
    // row 1, column 1.
    emulator.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[2;1HX");
    // At two rows the cursor's line stays on the screen: "1" goes to the history, and 4 to 6 below
    // it are dropped, leaving X and 3.
    emulator.resize(10, 2);
    EXPECT_EQ(emulator.cursorRow(), 0);
    EXPECT_EQ(emulator.cursorColumn(), 1);
    EXPECT_EQ(screenText(emulator), QStringLiteral("X\n3"));
    EXPECT_EQ(emulator.scrollbackCount(), 1);
    // Writing after the resize must land on the screen: after the screen fills with E, the Y
    // replaces the top row's second cell.
    emulator.feed("\x1b#8\x1bHY");
    EXPECT_EQ(screenText(emulator), QStringLiteral("EYEEEEEEEE\nEEEEEEEEEE"));

    // The screen filled by DECALN (which homes the cursor), then four rows fewer.
    TerminalEmulator filled(80, 24, 100);
    filled.feed("\x1b#8");
    // With the cursor on the top row, every row below it can go, and none of them reaches the
    // history.
    filled.resize(13, 4);
    EXPECT_EQ(filled.cursorRow(), 0);
    EXPECT_EQ(filled.cursorColumn(), 0);
    EXPECT_EQ(filled.scrollbackCount(), 0);
}

TEST(Scrollback, NarrowerScreenCutsLinesAndWideCharacters)
{
    TerminalEmulator emulator(10, 2, 100);
    // The text is "abc", then a wide character in columns 3 and 4, then "def".
    emulator.feed("abc\xe4\xb8\xad"
                  "def");
    // A width of 4 ends inside the wide character, so it goes along with everything after it.
    emulator.resize(4, 2);
    EXPECT_EQ(screenText(emulator), QStringLiteral("abc"));
    // Growing back does not restore the cut cells.
    emulator.resize(10, 2);
    EXPECT_EQ(screenText(emulator), QStringLiteral("abc"));
}

} // namespace
