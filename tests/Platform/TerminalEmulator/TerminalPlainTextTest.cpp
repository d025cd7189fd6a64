// Plain text goes into the cells without libvterm where that gives the same result: every case here is fed to an
// emulator with the shortcut and to one without, cut in every way, and the two must agree on every cell of the
// history and the screen, on the cursor and on the wrapped lines.
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// The first difference between the two emulators' states, empty when there is none.
QString difference(const TerminalEmulator &a, const TerminalEmulator &b)
{
    // The cursor is checked first, then the screen in use and the line numbering; only when these
    // agree are the lines compared, since the range of lines depends on them.
    if (a.cursorRow() != b.cursorRow() || a.cursorColumn() != b.cursorColumn())
        return QStringLiteral("cursor %1,%2 against %3,%4")
            .arg(QString::number(a.cursorRow()), QString::number(a.cursorColumn()), QString::number(b.cursorRow()),
                 QString::number(b.cursorColumn()));
    if (a.isAlternateScreen() != b.isAlternateScreen() || a.firstLine() != b.firstLine() ||
        a.screenTopLine() != b.screenTopLine())
        return QStringLiteral("screen or history");
    std::vector<TerminalCell> scratchA;
    std::vector<TerminalCell> scratchB;
    const qint64 first = a.isAlternateScreen() ? 0 : a.firstLine();
    const qint64 end = (a.isAlternateScreen() ? 0 : a.screenTopLine()) + a.rows();
    for (qint64 line = first; line < end; ++line) {
        // Each emulator has its own scratch vector, so cells that lineCells puts there for a stay
        // intact while b's line is read.
        const TerminalCell *cellsA = nullptr;
        const TerminalCell *cellsB = nullptr;
        bool wrappedA = false;
        bool wrappedB = false;
        const int countA = a.lineCells(line, &cellsA, &wrappedA, scratchA);
        const int countB = b.lineCells(line, &cellsB, &wrappedB, scratchB);
        if (wrappedA != wrappedB)
            return QStringLiteral("wrap of line %1").arg(line);
        // A line holding fewer cells than the other is padded with default cells, so it matches
        // only if the other's extra cells equal a default cell.
        for (int c = 0; c < std::max(countA, countB); ++c) {
            const TerminalCell cellA = c < countA ? cellsA[c] : TerminalCell{};
            const TerminalCell cellB = c < countB ? cellsB[c] : TerminalCell{};
            // Each side gets its own storage for cellCharacters, and the characters are compared
            // through its return value.
            char32_t storageA = 0;
            char32_t storageB = 0;
            if (a.cellCharacters(cellA, storageA) != b.cellCharacters(cellB, storageB) ||
                cellA.foreground != cellB.foreground || cellA.background != cellB.background ||
                cellA.flags != cellB.flags)
                return QStringLiteral("line %1, column %2").arg(line).arg(c);
        }
    }
    // An empty string means the two states match.
    return {};
}

// A named byte string that is fed to both emulators.
struct Case {
    const char *name;
    QByteArray bytes;
};

// Most cases mix plain text with something that changes where or how it lands: character sets,
// insert mode, margins, line sizes, wide and combining characters, scroll regions and colours.
// Many are at least 16 characters long, so at 16 columns they reach the last column and test the
// wrap.
const Case cases[] = {
    {"long lines wrap", "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ\r\nshort line here\r\n"},
    {"combining mark after the text", "abcdefghijklm\xcc\x81nopqrstu e\xcc\x81"},
    {"repeat after the text", "abcdefghijk\x1b[3b"},
    {"DEC graphics", "\x1b(0lqqqqqqqqqqqqqqk\x1b(B plain text here, then \x1b(0qqqqqqqqqqqq"},
    {"DEC graphics in G1, shifted in", "\x1b)0\x0eqqqqqqqqqqqqq\x0fqqqqqqqqqqqqq"},
    {"single shifts", "\x1bNabcdefghijkl\x1bOabcdefghijkl"},
    {"British character set", "\x1b(A###############"},
    {"insert mode", "0123456789012345\r\x1b[4habcdefghijk\x1b[4lmnopqrstuvw"},
    {"insert mode among other modes", "0123456789012345\r\x1b[20;4habcdefghijk\x1b[2;4;20lmnopqrstuvw"},
    {"insert mode kept by a reset of other modes", "0123456789012345\r\x1b[4h\x1b[2;4labcdefghijk\x1b[4lmnopqrstuvw"},
    {"double width line", "\x1b#6abcdefghijklmnopqrst\r\n\x1b#3abcdefghijklmnopqrs"},
    {"left and right margins", "\x1b[?69h\x1b[3;9s\x1b[1;4Habcdefghijklmnopqrstuv"},
    {"autowrap off", "\x1b[?7labcdefghijklmnopqrstuvwxyz\x1b[?7habcdefghijklmnopqrstuvwxyz"},
    {"origin mode in a scroll region",
     "\x1b[2;4r\x1b[?6h\x1b[1;3Habcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop"},
    {"wide characters overwritten",
     "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\x1b[1;2Habcdefghijkl"},
    {"wide character at the edge, then text", "abcdefghijklmn\xe6\x97\xa5xyzxyzxyzxyzxyz"},
    {"colours", "\x1b[31;44mabcdefghijkl\x1b[0m mnopqrstuvw \x1b[1;7mxyzxyzxyzxyz\x1b[0m"},
    {"alternate screen", "normal text here\x1b[?1049halternate text here\x1b[?1049lback on the normal one"},
    {"tabs and backspaces", "abc\tdefghijklmnop\bqrstuvwxyz\tabcdefghij"},
    {"full reset ends DEC graphics and insert mode", "\x1b(0\x1b[4hqqqq\x1b"
                                                     "cqqqqqqqqqqqqqqqqq"},
    {"text at the last columns", "\x1b[1;14Habcdefghijklmn\x1b[2;16Habcdefghijk"},
    {"overwriting a longer line", "abcdefghijklmnop\x1b[1;3Hxyzxyzxyzx"},
    {"text after a gap", "\x1b[1;5Habcdefghijkl\x1b[2;9Habcdefghij"},
    {"on a painted background", "\x1b[44m\x1b[2J\x1b[0m\x1b[2;2Habcdefghijkl"},
    {"protected text", "\x1b[1\"qabcdefghijkl\x1b[0\"q\x1b[1;3H\x1b[1?Kxyz"},
    {"soft reset", "\x1b[4h\x1b[!pabcdefghijklmnop"},
    {"scrolling into the history",
     "line one of the text\r\nline two of the text\r\nline three of the text\r\nline four\r\nline five\r\n"
     "line six of the text\r\nline seven of the text"},
    {"cursor moves between runs", "abcdefghijkl\x1b[2D mnopqrstu\x1b[5G vwxyzabcdefg\x1b[A hijklmnopq"},
    {"pending wrap then a move", "abcdefghijklmnop\x1b[2Dqrstuvwxyzab"},
    {"lines of text scroll", "first line of text\r\nsecond line of text\r\nthird line\r\nfourth line of text\r\n"
                             "fifth line of the text\r\nsixth"},
    {"line feeds alone", "some text at the start\n\n\nmore text after line feeds\n\rand after a return"},
    {"a line feed at the bottom after a full line keeps the pending wrap",
     "\x1b[4;1Habcdefghijklmnopqrstuvwxyzabcdef\nXYZ and then more text\r\nand more"},
    {"text in a scroll region", "\x1b[2;3r\x1b[2;1Hline one in the region\r\nline two in the region\r\nline three "
                                "in the region\r\nline four in the region"},
    {"text below a scroll region", "\x1b[1;2r\x1b[3;1Hbelow the region, line one\r\nline two below\r\nline "
                                   "three below\r\nline four"},
    {"autowrap off with lines", "\x1b[?7lthis line is far longer than the screen\r\nand so is this one, much "
                                "longer\r\nshort"},
    {"new-line mode", "\x1b[20hline feeds that also return\nto the start\nof the line\x1b[20lnot any more\nnow"},
    {"new-line mode among other modes", "\x1b[4;20hline feeds return\nto the start\x1b[4lof the line\nnow then"},
    {"origin mode with text", "\x1b[2;3r\x1b[?6hline in the origin mode region\r\nsecond line of it\r\nthird"},
    {"soft reset ends the scroll region", "\x1b[2;3r\x1b[!p\x1b[4;1Hline after the soft reset\r\nanother line"},
    {"umlauts and other narrow letters", "Gr\xc3\xbc\xc3\x9f"
                                         "e aus K\xc3\xb6ln, Stra\xc3\x9f"
                                         "e, na\xc3\xafve "
                                         "caf\xc3\xa9 \xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba"
                                         "\xce\xac \xd1\x80\xd1\x83\xd1\x81\xd1\x81\xd0\xba\xd0\xb8\xd0\xb9"},
    {"wide characters in text", "text \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text \xe3\x83\x86\xe3\x82\xad"
                                "\xe3\x82\xb9\xe3\x83\x88 and more \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\n"},
    {"combining marks in text", "combining e\xcc\x81 and a\xcc\x88\xcc\x81 marks among text of length\r\n"},
    {"a combining mark after a glyph at the edge", "abcdefghijklmnoe\xcc\x81 and abcdefghijklmno\xcc\x81"},
    {"characters of no width", "zero\xe2\x80\x8bwidth space and more\xe2\x80\x8b\xe2\x80\x8b text around it"},
    {"a character libvterm replaces", "text before \xef\xbf\xbe and text after it, long enough"},
    {"a wide character at the edge wraps", "abcdefghijklmno\xe6\x97\xa5 then text\x1b[?7labcdefghijklmno"
                                           "\xe6\x97\xa5 then more text"},
    {"a move at the edge ends the pending wrap", "abcdefghijklmnop\x1b[Cqrstuvwxyz and more text after it"},
    // libvterm takes the colour of an SGR 38 or 48 that lacks it from the parameters the previous sequence left.
    {"a colour without its value after text", "\x1b[3;5mabcdefghijklmnopqrstuvwxyz0123\x1b[48mxy\x1b[38mz"},
    {"a colour without its value after an unknown sequence",
     "\x1b\x1b[3;5u A small program to look at\nstatic\x1b[48m[>"},
};

// The fixture only carries the case; each run builds its own emulators in feedBoth.
class PlainTextShortcut : public testing::TestWithParam<Case> {};

// Feeds `bytes` cut at `cuts` to both emulators and compares them after every piece.
void feedBoth(const QByteArray &bytes, const std::vector<qsizetype> &cuts, int columns, int rows, const char *name)
{
    // Both emulators keep three lines of history, so lines scrolled off the screen are compared
    // too. Only the reference has the shortcut turned off, so it passes every byte through
    // libvterm.
    TerminalEmulator shortcut(columns, rows, 3);
    TerminalEmulator reference(columns, rows, 3);
    reference.setPlainTextShortcut(false);
    qsizetype from = 0;
    // A cut that does not go past the previous one, or that goes beyond the bytes, is skipped, so
    // no piece is empty or out of range. Cuts {5, 12} on 12 bytes feed bytes 0 to 5, then 5 to 12.
    for (const qsizetype cut : cuts) {
        if (cut <= from || cut > bytes.size())
            continue;
        shortcut.feed(QByteArrayView(bytes).sliced(from, cut - from));
        reference.feed(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
        const QString found = difference(shortcut, reference);
        // An ASSERT inside this helper returns only from feedBoth; the test is marked failed and
        // goes on with the next split.
        ASSERT_TRUE(found.isEmpty()) << name << " at " << columns << " columns, cut at " << cut << ": "
                                     << found.toStdString();
    }
}

TEST_P(PlainTextShortcut, GivesWhatLibvtermGives)
{
    const Case &c = GetParam();
    // Each case runs at 16 and 80 columns with 4 rows: once whole, then split in two at every
    // byte, so every escape sequence and every UTF-8 character is cut at each point. A 20-byte
    // case is fed 20 times per width.
    for (const int columns : {16, 80}) {
        feedBoth(c.bytes, {c.bytes.size()}, columns, 4, c.name);
        for (qsizetype split = 1; split < c.bytes.size(); ++split)
            feedBoth(c.bytes, {split, c.bytes.size()}, columns, 4, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlainTextShortcut, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // Test names may hold only letters, digits and underscores, so any
                             // other character becomes '_': "long lines wrap" turns into
                             // "long_lines_wrap".
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Random output: text of ASCII, UTF-8, line ends and the characters libvterm places itself, among the sequences that
// change where text lands, on screens of many sizes, resized now and then. Both emulators must agree after every
// read, and after a few characters that show libvterm's hidden state: a combining mark joins the glyph it saw last,
// a glyph goes to the next line after a pending wrap.
TEST(PlainTextShortcutRandom, GivesWhatLibvtermGives)
{
    // The first six entries are plain ASCII printables; the rest are line ends and multi-byte
    // UTF-8 sequences of the kinds the cases use.
    static const char *const characters[] = {"a",
                                             "b",
                                             "z",
                                             " ",
                                             ".",
                                             "~",
                                             "\r",
                                             "\n",
                                             "\r\n",
                                             "\xc3\xa9",
                                             "\xc3\x9f",
                                             "\xce\xa9",
                                             "\xd0\x96",
                                             "\xe6\x97\xa5",
                                             "\xe3\x83\x86",
                                             "\xcc\x81",
                                             "\xe2\x80\x8b",
                                             "\xef\xbf\xbe",
                                             "\xf0\x9f\x98\x80"};
    // Each entry is one complete sequence: scroll regions, modes, resets, cursor save and restore,
    // moves, erases, line and character insert and delete, character sets, line sizes, and SGR
    // with missing colour values. \x1b[6n asks for a cursor report, so both emulators answer
    // through onOutput.
    static const char *const sequences[] = {"\x1b[2;3r",
                                            "\x1b[r",
                                            "\x1b[1;2r",
                                            "\x1b[?7l",
                                            "\x1b[?7h",
                                            "\x1b[?6h",
                                            "\x1b[?6l",
                                            "\x1b[4h",
                                            "\x1b[4l",
                                            "\x1b[20h",
                                            "\x1b[20l",
                                            "\x1b[!p",
                                            "\x1b"
                                            "c",
                                            "\x1b"
                                            "7",
                                            "\x1b"
                                            "8",
                                            "\x1b[31m",
                                            "\x1b[0m",
                                            "\x1b[?1049h",
                                            "\x1b[?1049l",
                                            "\x1b[3b",
                                            "\x1b[C",
                                            "\x1b[D",
                                            "\x1b[A",
                                            "\x1b[2;5H",
                                            "\x1b[99;99H",
                                            "\x1b[K",
                                            "\x1b[2J",
                                            "\x1b[L",
                                            "\x1b[M",
                                            "\x1b[2P",
                                            "\x1b[2@",
                                            "\t",
                                            "\b",
                                            "\x1b"
                                            "D",
                                            "\x1b"
                                            "M",
                                            "\x1b[6n",
                                            "\x1b(0",
                                            "\x1b(B",
                                            "\x1b#6",
                                            "\x1b#5",
                                            "\x1b[3;5u",
                                            "\x1b[1;5;2m",
                                            "\x1b[48m",
                                            "\x1b[38m"};
    // Pairs of {columns, rows}, from 3 by 1 to 80 by 5.
    static const int sizes[][2] = {{3, 1}, {3, 4}, {5, 2}, {16, 4}, {17, 7}, {80, 5}};
    // The fixed seed makes every run the same, so a failure comes back on the next run.
    std::mt19937 random(4040);
    // pick(n) gives a number from 0 to n - 1.
    const auto pick = [&random](size_t count) { return size_t(random() % count); };
    for (int round = 0; round < 120; ++round) {
        const auto &size = sizes[pick(std::size(sizes))];
        // Five lines of history on both emulators.
        TerminalEmulator shortcut(size[0], size[1], 5);
        TerminalEmulator reference(size[0], size[1], 5);
        reference.setPlainTextShortcut(false);
        QByteArray answersShortcut;
        QByteArray answersReference;
        // The answers each emulator writes back are collected, so they can be compared after every
        // read.
        shortcut.onOutput = [&](QByteArrayView bytes) { answersShortcut += bytes.toByteArray(); };
        reference.onOutput = [&](QByteArrayView bytes) { answersReference += bytes.toByteArray(); };
        for (int read = 0; read < 30; ++read) {
            QByteArray bytes;
            // A read has 1 to 12 pieces; each piece is a sequence with a chance of 1 in 4,
            // otherwise 1 to 90 characters.
            const int pieces = 1 + int(pick(12));
            for (int piece = 0; piece < pieces; ++piece) {
                if (pick(4) == 0) {
                    bytes += sequences[pick(std::size(sequences))];
                    continue;
                }
                // Mostly ASCII, so that stretches are long enough for the shortcut.
                const int length = 1 + int(pick(90));
                for (int k = 0; k < length; ++k)
                    bytes += pick(3) == 0 ? characters[pick(std::size(characters))] : characters[pick(6)];
            }
            // In one read in ten, both emulators are resized to the same random size before the
            // bytes arrive.
            if (pick(10) == 0) {
                const auto &other = sizes[pick(std::size(sizes))];
                shortcut.resize(other[0], other[1]);
                reference.resize(other[0], other[1]);
            }
            shortcut.feed(bytes);
            reference.feed(bytes);
            QString found = difference(shortcut, reference);
            // The answers are compared only when the cells agree, so a cell difference is the one
            // reported.
            if (found.isEmpty() && answersShortcut != answersReference)
                found = QStringLiteral("answers");
            ASSERT_TRUE(found.isEmpty()) << "round " << round << ", read " << read << ": " << found.toStdString()
                                         << "\n"
                                         << bytes.toStdString();
        }
        // After the 30 reads come a combining mark, a plain glyph, another mark, then a repeat of
        // the last glyph and a Y, with the two compared after each.
        for (const char *probe : {"\xcc\x81", "X", "\xcc\x81", "\x1b[2bY"}) {
            shortcut.feed(probe);
            reference.feed(probe);
            const QString found = difference(shortcut, reference);
            ASSERT_TRUE(found.isEmpty()) << "round " << round << ", probe: " << found.toStdString();
        }
    }
}

// The cases' pieces strung together at random, in reads of random length.
TEST(PlainTextShortcutMixed, GivesWhatLibvtermGives)
{
    // The 400 cases are joined with no reset in between, so the modes, margins and character sets
    // one case leaves behind act on the next.
    std::mt19937 random(40);
    QByteArray bytes;
    for (int i = 0; i < 400; ++i)
        bytes += cases[random() % std::size(cases)].bytes;
    std::vector<qsizetype> cuts;
    // Cuts fall every 1 to 300 bytes; the last is clamped to the size, so the tail is fed as well.
    for (qsizetype at = 0; at < bytes.size();) {
        at += qsizetype(1 + random() % 300);
        cuts.push_back(std::min(at, bytes.size()));
    }
    // Here 13 columns and 5 rows are used, alongside 80 columns.
    for (const int columns : {13, 80})
        feedBoth(bytes, cuts, columns, 5, "mixed");
}

} // namespace
