/*
 * Checks TerminalSelection against a TerminalEmulator fed with raw output. A table drives begin,
 * extendTo and finish in each mode and compares text(). Separate tests cover when a selection
 * exists, selectAll over the history and the alternate screen, and which changed lines take a
 * selection away. Selection positions are absolute lines in which the screen's top line is
 * screenTopLine(), so the table's screen-relative lines are shifted by it before use.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalSelection.h"

#include <gtest/gtest.h>

namespace {

using Mode = TerminalSelection::Mode;

// One table row holds the output to feed, the mode, and the anchor and extent in screen-relative
// lines. In character mode a column is a boundary between cells, so {0, 1} to {0, 4} on "hello
// world" covers cells 1 to 3, giving "ell"; equal boundaries select nothing.
struct SelectionCase {
    const char *name;
    const char *output; // fed to a 20 x 4 terminal
    Mode mode;
    TerminalSelection::Position anchor; // line 0 is the screen's top line
    TerminalSelection::Position extent;
    QString expected;
};

class SelectionTable : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTable, SelectsText)
{
    const SelectionCase &c = GetParam();
    // The terminal has 20 columns, 4 rows and a history of 100 lines; the wrap case depends on the
    // 20-column width.
    TerminalEmulator emulator(20, 4, 100);
    emulator.feed(c.output);
    // Output may have scrolled, so the screen's top line is read after feeding and added to each
    // row's line.
    const qint64 top = emulator.screenTopLine();
    TerminalSelection selection(emulator);
    selection.begin(c.mode, {top + c.anchor.line, c.anchor.column});
    selection.extendTo({top + c.extent.line, c.extent.column});
    selection.finish();
    EXPECT_EQ(selection.text(), c.expected);
}

// In the wrap case the 26 letters fill row 0 with a to t and go on in row 1. So boundary 18 of row
// 0 to boundary 3 of row 1 gives "st" plus "uvw", with no newline because row 0 wrapped rather
// than ended. In word mode a column names a cell, and the whole run around it is taken: column 6
// of the path case is the '-', and column 5 of "alpha beta" is the blank, which selects nothing.
// Line mode takes whole lines joined by "\n".
const SelectionCase selectionCases[] = {
    {"CharactersBetweenBoundaries", "hello world", Mode::character, {0, 1}, {0, 4}, "ell"},
    {"CharactersBackwards", "hello world", Mode::character, {0, 4}, {0, 1}, "ell"},
    {"CharactersOverLines", "one\r\ntwo", Mode::character, {0, 1}, {1, 2}, "ne\ntw"},
    {"CharactersAtTheSameBoundarySelectNothing", "hello", Mode::character, {0, 2}, {0, 2}, ""},
    {"WrappedLineJoinsWithoutNewline", "abcdefghijklmnopqrstuvwxyz", Mode::character, {0, 18}, {1, 3}, "stuvw"},
    {"WordWithPathCharacters", "ls ~/a-b_c.d:e@f%g x", Mode::word, {0, 6}, {0, 6}, "~/a-b_c.d:e@f%g"},
    {"WordStopsAtBlanks", "alpha beta gamma", Mode::word, {0, 7}, {0, 7}, "beta"},
    {"WordStopsAtBrackets", "(alpha)", Mode::word, {0, 3}, {0, 3}, "alpha"},
    {"WordOfUmlautsAndDigits", "x Grüße123 y", Mode::word, {0, 4}, {0, 4}, "Grüße123"},
    {"BlankIsItsOwnWord", "alpha beta", Mode::word, {0, 5}, {0, 5}, ""},
    {"PunctuationIsItsOwnWord", "a;b", Mode::word, {0, 1}, {0, 1}, ";"},
    {"WordsDraggedOverTwoWords", "alpha beta gamma", Mode::word, {0, 2}, {0, 8}, "alpha beta"},
    {"WideCharactersAreWordCharacters", "x \xe6\x97\xa5\xe6\x9c\xac y", Mode::word, {0, 3}, {0, 3}, "\u65e5\u672c"},
    {"LineWhole", "first\r\nsecond line", Mode::line, {1, 3}, {1, 3}, "second line"},
    {"LinesDragged", "first\r\nsecond\r\nthird", Mode::line, {0, 3}, {1, 0}, "first\nsecond"},
};

// The name generator returns each row's name, so gtest reports a case under that name; names must
// stay unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SelectionTable, testing::ValuesIn(selectionCases),
                         [](const testing::TestParamInfo<SelectionCase> &info) { return info.param.name; });

TEST(TerminalSelection, CharacterSelectionExistsOnlyOnceItLeavesItsAnchor)
{
    TerminalEmulator emulator(20, 4, 100);
    emulator.feed("hello");
    TerminalSelection selection(emulator);
    // A character-mode press alone selects nothing yet, although a drag is under way.
    selection.begin(Mode::character, {0, 1});
    EXPECT_FALSE(selection.hasSelection());
    EXPECT_TRUE(selection.isSelecting());
    selection.extendTo({0, 3});
    EXPECT_TRUE(selection.hasSelection());
    selection.extendTo({0, 1});
    EXPECT_FALSE(selection.hasSelection()) << "dragged back onto the anchor";
    selection.begin(Mode::word, {0, 1});
    EXPECT_TRUE(selection.hasSelection()) << "a double click selects at once";
    // clear reports whether there was a selection to remove, so the second call returns false.
    EXPECT_TRUE(selection.clear());
    EXPECT_FALSE(selection.clear()) << "nothing left to clear";
}

TEST(TerminalSelection, SelectAllEndsAtTheLastLineWithText)
{
    TerminalEmulator emulator(10, 4, 100);
    // Five lines on a 4-row screen push "one" into the history; the closing "\r\n" leaves an empty
    // last row, which selectAll does not reach.
    emulator.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
    TerminalSelection selection(emulator);
    selection.selectAll();
    EXPECT_FALSE(selection.isSelecting());
    EXPECT_EQ(selection.text(), QStringLiteral("one\ntwo\nthree\nfour\nfive")) << "history included, blank end left";

    // ESC [ ? 1049 h switches to the alternate screen and ESC [ H puts the cursor at its top left,
    // so only "alt" is shown there.
    emulator.feed("\x1b[?1049h\x1b[Halt");
    selection.selectAll();
    EXPECT_EQ(selection.text(), QStringLiteral("alt")) << "the alternate screen has no history";
}

TEST(TerminalSelection, OutputTakesTheSelectionAwayOnlyWhereItChangesItsLines)
{
    // The history holds only two lines, so the scrolling further down can push a selected line out
    // of the terminal.
    TerminalEmulator emulator(20, 4, 2);
    emulator.feed("one\r\ntwo\r\nthree");
    // This drops the changes from the first feed, so the next takeChangedLines reports only what
    // later output touched.
    emulator.takeChangedLines();
    TerminalSelection selection(emulator);
    const qint64 top = emulator.screenTopLine();
    selection.begin(Mode::line, {top, 0});
    selection.extendTo({top + 1, 0});
    selection.finish();

    // On the 4-row screen "four" lands on row 4 without scrolling, below the selected "one" and
    // "two".
    emulator.feed("\r\nfour");
    EXPECT_FALSE(selection.isInvalidatedBy(emulator.takeChangedLines())) << "output below the selection";
    // ESC [ 2 ; 1 H moves the cursor to row 2, column 1, where "two" stands, and "xx" overwrites
    // it.
    emulator.feed("\x1b[2;1Hxx");
    EXPECT_TRUE(selection.isInvalidatedBy(emulator.takeChangedLines())) << "a selected line overwritten";

    TerminalSelection kept(emulator);
    kept.begin(Mode::line, {emulator.screenTopLine(), 0});
    kept.finish();
    // From row 4, six line feeds scroll the screen by six lines, more than the two-line history
    // holds, so the kept line is dropped.
    emulator.feed("\x1b[4;1H\r\n\r\n\r\n\r\n\r\n\r\n");
    emulator.takeChangedLines();
    EXPECT_TRUE(kept.isInvalidatedBy({})) << "its first line left the two-line history";
    EXPECT_FALSE(TerminalSelection(emulator).isInvalidatedBy({0, 100})) << "no selection, nothing to take";
}

} // namespace
