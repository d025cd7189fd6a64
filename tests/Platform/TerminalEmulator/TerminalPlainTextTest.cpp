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
        const TerminalCell *cellsA = nullptr;
        const TerminalCell *cellsB = nullptr;
        bool wrappedA = false;
        bool wrappedB = false;
        const int countA = a.lineCells(line, &cellsA, &wrappedA, scratchA);
        const int countB = b.lineCells(line, &cellsB, &wrappedB, scratchB);
        if (wrappedA != wrappedB)
            return QStringLiteral("wrap of line %1").arg(line);
        for (int c = 0; c < std::max(countA, countB); ++c) {
            const TerminalCell cellA = c < countA ? cellsA[c] : TerminalCell{};
            const TerminalCell cellB = c < countB ? cellsB[c] : TerminalCell{};
            char32_t storageA = 0;
            char32_t storageB = 0;
            if (a.cellCharacters(cellA, storageA) != b.cellCharacters(cellB, storageB) ||
                cellA.foreground != cellB.foreground || cellA.background != cellB.background ||
                cellA.flags != cellB.flags)
                return QStringLiteral("line %1, column %2").arg(line).arg(c);
        }
    }
    return {};
}

struct Case {
    const char *name;
    QByteArray bytes;
};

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
};

class PlainTextShortcut : public testing::TestWithParam<Case> {};

// Feeds `bytes` cut at `cuts` to both emulators and compares them after every piece.
void feedBoth(const QByteArray &bytes, const std::vector<qsizetype> &cuts, int columns, int rows, const char *name)
{
    TerminalEmulator shortcut(columns, rows, 3);
    TerminalEmulator reference(columns, rows, 3);
    reference.setPlainTextShortcut(false);
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        if (cut <= from || cut > bytes.size())
            continue;
        shortcut.feed(QByteArrayView(bytes).sliced(from, cut - from));
        reference.feed(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
        const QString found = difference(shortcut, reference);
        ASSERT_TRUE(found.isEmpty()) << name << " at " << columns << " columns, cut at " << cut << ": "
                                     << found.toStdString();
    }
}

TEST_P(PlainTextShortcut, GivesWhatLibvtermGives)
{
    const Case &c = GetParam();
    for (const int columns : {16, 80}) {
        feedBoth(c.bytes, {c.bytes.size()}, columns, 4, c.name);
        for (qsizetype split = 1; split < c.bytes.size(); ++split)
            feedBoth(c.bytes, {split, c.bytes.size()}, columns, 4, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PlainTextShortcut, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The cases' pieces strung together at random, in reads of random length.
TEST(PlainTextShortcutMixed, GivesWhatLibvtermGives)
{
    std::mt19937 random(40);
    QByteArray bytes;
    for (int i = 0; i < 400; ++i)
        bytes += cases[random() % std::size(cases)].bytes;
    std::vector<qsizetype> cuts;
    for (qsizetype at = 0; at < bytes.size();) {
        at += qsizetype(1 + random() % 300);
        cuts.push_back(std::min(at, bytes.size()));
    }
    for (const int columns : {13, 80})
        feedBoth(bytes, cuts, columns, 5, "mixed");
}

} // namespace
