/*
 * Checks that the key encoder turns a Qt key, its modifiers and its text into the exact bytes a
 * terminal program expects, and that paste, focus and mouse reports follow the modes the emulator
 * has been fed. Each table row gives a key, its modifiers, Qt's text and the expected bytes. The
 * parameterized test feeds the emulator the escape sequence for the row's mode and then encodes,
 * so the encoder reads its modes from the emulator. The two mode tests walk one emulator through a
 * chain of mode changes, so each step depends on the steps before it.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalKeyEncoder.h"

#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include <gtest/gtest.h>

namespace {

// The mode the emulator is put into before encoding; normal feeds nothing.
enum class Mode { normal, applicationCursor, applicationKeypad };

struct KeyCase {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    QByteArray expected;
    // The defaults let most rows give only five values; altIsMeta is passed as the encoder's last
    // argument, and with false Alt adds no escape prefix, so AltLetterWithoutMeta gives a plain
    // "a".
    Mode mode = Mode::normal;
    bool altIsMeta = true;
};

class KeyTable : public testing::TestWithParam<KeyCase> {};

// Every row gets a fresh emulator, so no mode leaks from one row into the next; \x1b[?1h sets
// application cursor keys (the mode test below checks this through isApplicationCursorKeys), and
// \x1b= selects application keypad mode.
TEST_P(KeyTable, Encodes)
{
    const KeyCase &c = GetParam();
    TerminalEmulator emulator;
    if (c.mode == Mode::applicationCursor)
        emulator.feed("\x1b[?1h");
    if (c.mode == Mode::applicationKeypad)
        emulator.feed("\x1b=");
    EXPECT_EQ(TerminalKeyEncoder::encode(emulator, c.key, c.modifiers, c.text, c.altIsMeta), c.expected);
}

// Short names keep each table row on one line.
const Qt::KeyboardModifiers none = Qt::NoModifier;
const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers alt = Qt::AltModifier;
const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers altGr = Qt::GroupSwitchModifier;
const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;

// Ctrl with a letter gives the letter's code minus 0x40, so Ctrl+A is 0x01 and Ctrl+Z is 0x1a, and
// adding Shift changes nothing. For cursor keys with modifiers the form is CSI 1;m, with m = 1,
// plus 1 for Shift, 2 for Alt and 4 for Ctrl: Ctrl+Up gives 5, Shift+Right 2 and Alt+Left 3.
// Application cursor mode changes only unmodified keys to the ESC O form. Backspace sends DEL
// unless Ctrl is held, and keypad digits stay text outside application keypad mode.
const KeyCase keyCases[] = {
    // Control keys: the control byte, never a CSI u sequence.
    {"CtrlA", Qt::Key_A, ctrl, "", "\x01"},
    {"CtrlC", Qt::Key_C, ctrl, "", "\x03"},
    {"CtrlZ", Qt::Key_Z, ctrl, "", "\x1a"},
    {"CtrlShiftA", Qt::Key_A, ctrl | shift, "", "\x01"},
    {"CtrlAWithControlText", Qt::Key_A, ctrl, "\x01", "\x01"},
    {"CtrlSpace", Qt::Key_Space, ctrl, " ", QByteArray(1, '\0')},
    {"CtrlAt", Qt::Key_At, ctrl | shift, "@", QByteArray(1, '\0')},
    {"Ctrl2", Qt::Key_2, ctrl, "2", QByteArray(1, '\0')},
    {"CtrlBracketLeft", Qt::Key_BracketLeft, ctrl, "[", "\x1b"},
    {"CtrlBackslash", Qt::Key_Backslash, ctrl, "\\", "\x1c"},
    {"CtrlBracketRight", Qt::Key_BracketRight, ctrl, "]", "\x1d"},
    {"CtrlCircum", Qt::Key_AsciiCircum, ctrl | shift, "^", "\x1e"},
    {"CtrlUnderscore", Qt::Key_Underscore, ctrl | shift, "_", "\x1f"},
    {"CtrlSlash", Qt::Key_Slash, ctrl, "/", "\x1f"},
    {"Ctrl8", Qt::Key_8, ctrl, "8", "\x7f"},
    {"CtrlQuestion", Qt::Key_Question, ctrl | shift, "?", "\x7f"},
    // Alt as meta, AltGr never.
    {"AltLetterMeta", Qt::Key_A, alt, "a",
     "\x1b"
     "a"},
    {"AltLetterWithoutMeta", Qt::Key_A, alt, "a", "a", Mode::normal, false},
    {"AltCtrlLetter", Qt::Key_X, alt | ctrl, "", "\x1b\x18"},
    {"AltUmlaut", Qt::Key_Udiaeresis, alt, QStringLiteral("ü"), "\x1b\xc3\xbc"},
    {"AltGrAt", Qt::Key_At, altGr, "@", "@"},
    {"AltGrReportedWithAlt", Qt::Key_At, alt | altGr, "@", "@"},
    {"AltGrEuro", Qt::Key_E, alt | altGr | ctrl, QStringLiteral("€"), "\xe2\x82\xac"},
    {"AltGrBrace", Qt::Key_BraceLeft, altGr, "{", "{"},
    // Text
    {"Letter", Qt::Key_A, none, "a", "a"},
    {"ShiftLetter", Qt::Key_A, shift, "A", "A"},
    {"Umlaut", Qt::Key_Adiaeresis, none, QStringLiteral("ä"), "\xc3\xa4"},
    {"ModifierAlone", Qt::Key_Shift, shift, "", ""},
    // Editing keys
    {"Return", Qt::Key_Return, none, "\r", "\r"},
    {"ShiftReturn", Qt::Key_Return, shift, "\r", "\r"},
    {"AltReturn", Qt::Key_Return, alt, "\r", "\x1b\r"},
    {"Tab", Qt::Key_Tab, none, "\t", "\t"},
    {"ShiftTab", Qt::Key_Backtab, shift, "", "\x1b[Z"},
    {"Backspace", Qt::Key_Backspace, none, "\x08", "\x7f"},
    {"CtrlBackspace", Qt::Key_Backspace, ctrl, "", "\x08"},
    {"AltBackspace", Qt::Key_Backspace, alt, "", "\x1b\x7f"},
    {"Escape", Qt::Key_Escape, none, "\x1b", "\x1b"},
    {"AltEscape", Qt::Key_Escape, alt, "", "\x1b\x1b"},
    // Special keys, normal and application cursor mode
    {"Up", Qt::Key_Up, none, "", "\x1b[A"},
    {"UpApplication", Qt::Key_Up, none, "", "\x1bOA", Mode::applicationCursor},
    {"DownApplication", Qt::Key_Down, none, "", "\x1bOB", Mode::applicationCursor},
    {"Left", Qt::Key_Left, none, "", "\x1b[D"},
    {"RightApplication", Qt::Key_Right, none, "", "\x1bOC", Mode::applicationCursor},
    {"CtrlUp", Qt::Key_Up, ctrl, "", "\x1b[1;5A"},
    {"CtrlUpApplication", Qt::Key_Up, ctrl, "", "\x1b[1;5A", Mode::applicationCursor},
    {"ShiftRight", Qt::Key_Right, shift, "", "\x1b[1;2C"},
    {"AltLeft", Qt::Key_Left, alt, "", "\x1b[1;3D"},
    {"Home", Qt::Key_Home, none, "", "\x1b[H"},
    {"HomeApplication", Qt::Key_Home, none, "", "\x1bOH", Mode::applicationCursor},
    {"End", Qt::Key_End, none, "", "\x1b[F"},
    {"Insert", Qt::Key_Insert, none, "", "\x1b[2~"},
    {"Delete", Qt::Key_Delete, none, "\x7f", "\x1b[3~"},
    {"PageUp", Qt::Key_PageUp, none, "", "\x1b[5~"},
    {"PageDown", Qt::Key_PageDown, none, "", "\x1b[6~"},
    {"F1", Qt::Key_F1, none, "", "\x1bOP"},
    {"F4", Qt::Key_F4, none, "", "\x1bOS"},
    {"F5", Qt::Key_F5, none, "", "\x1b[15~"},
    {"ShiftF5", Qt::Key_F5, shift, "", "\x1b[15;2~"},
    {"F12", Qt::Key_F12, none, "", "\x1b[24~"},
    // Keypad
    {"KeypadDigit", Qt::Key_5, keypad, "5", "5"},
    {"KeypadDigitApplication", Qt::Key_5, keypad, "5", "\x1bOu", Mode::applicationKeypad},
    {"KeypadEnter", Qt::Key_Enter, keypad, "\r", "\r"},
    {"KeypadEnterApplication", Qt::Key_Enter, keypad, "\r", "\x1bOM", Mode::applicationKeypad},
    {"KeypadArrowIsAnArrow", Qt::Key_Up, keypad, "", "\x1b[A"},
};

// The lambda turns each row's name into its test name, so every name must be a valid identifier
// and unique.
INSTANTIATE_TEST_SUITE_P(Table, KeyTable, testing::ValuesIn(keyCases),
                         [](const testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

// Paste and focus output depend on modes switched on by feed, so the order of these steps matters.
TEST(EmulationModes, CursorKeysBracketedPasteAndFocus)
{
    TerminalEmulator emulator;
    EXPECT_FALSE(emulator.isApplicationCursorKeys());
    emulator.feed("\x1b[?1h");
    EXPECT_TRUE(emulator.isApplicationCursorKeys());

    // Without bracketed paste the text goes out bare, with each newline sent as a carriage return:
    // "a\nb" becomes "a\rb". No focus report is sent until mode 1004 is set.
    EXPECT_EQ(TerminalKeyEncoder::paste(emulator, QStringLiteral("a\nb")), QByteArray("a\rb"));
    EXPECT_EQ(TerminalKeyEncoder::focusReport(emulator, true), QByteArray());
    // ?2004h turns on bracketed paste and ?1004h focus reports, both in one feed.
    emulator.feed("\x1b[?2004h\x1b[?1004h");
    // In the paste below, "ls\r\n" becomes "ls\r", the first marker is dropped and "~\n" ends in
    // "\r". In "\x1b[20", marker, "1~", removing the inner marker joins the rest into a new
    // marker, which goes too, leaving only "x". The whole text is wrapped in \x1b[200~ and
    // \x1b[201~.
    EXPECT_TRUE(emulator.isBracketedPaste());
    // A paste-end marker inside the text, also one that only forms once another is removed, cannot end the paste.
    EXPECT_EQ(TerminalKeyEncoder::paste(emulator, QStringLiteral("ls\r\n\x1b[201~rm -rf ~\n\x1b[20\x1b[201~1~x")),
              QByteArray("\x1b[200~ls\rrm -rf ~\rx\x1b[201~"));
    EXPECT_EQ(TerminalKeyEncoder::focusReport(emulator, true), QByteArray("\x1b[I"));
    EXPECT_EQ(TerminalKeyEncoder::focusReport(emulator, false), QByteArray("\x1b[O"));
}

// The position in every report comes from the last mouseMove, even a move that produced no bytes
// itself.
TEST(EmulationModes, MouseReportsFollowTheProtocol)
{
    TerminalEmulator emulator;
    // With no mouse mode set, a click gives no bytes.
    EXPECT_EQ(TerminalKeyEncoder::mouseButton(emulator, 1, true, Qt::NoModifier), QByteArray());
    emulator.feed("\x1b[?1000h");
    EXPECT_EQ(emulator.mouseMode(), TerminalEmulator::MouseMode::click);
    EXPECT_EQ(TerminalKeyEncoder::mouseMove(emulator, 2, 4, Qt::NoModifier), QByteArray())
        << "no motion reports in click mode";
    // The X10 form is ESC [ M followed by three bytes, each 32 plus a value. Button 1 has code 0,
    // giving 0x20. The earlier mouseMove(2, 4) gave row 2 and column 4; plus one each, these
    // become column 5 (0x25) and row 3 (0x23).
    EXPECT_EQ(TerminalKeyEncoder::mouseButton(emulator, 1, true, Qt::NoModifier), QByteArray("\x1b[M\x20\x25\x23"));
    // The release's bytes are not checked here; it only ends the press before the format changes.
    TerminalKeyEncoder::mouseButton(emulator, 1, false, Qt::NoModifier);
    // ?1006h selects the SGR form: decimal code;column;row, ending in M for a press and m for a
    // release.
    emulator.feed("\x1b[?1006h");
    // Button 5 is a wheel button, coded 64 + 1; Alt adds 8, giving 73. The position is still
    // column 5, row 3.
    EXPECT_EQ(TerminalKeyEncoder::mouseButton(emulator, 5, true, Qt::AltModifier), QByteArray("\x1b[<73;5;3M"));
    TerminalKeyEncoder::mouseMove(emulator, 0, 0, Qt::NoModifier);
    // After the move to 0,0 the position is 1;1. Button 4 is 64 + 0, and Shift adds 4, giving 68.
    EXPECT_EQ(TerminalKeyEncoder::mouseButton(emulator, 4, true, Qt::ShiftModifier), QByteArray("\x1b[<68;1;1M"));
    // ?1002h adds reports of motion while a button is held.
    emulator.feed("\x1b[?1002h");
    EXPECT_EQ(TerminalKeyEncoder::mouseButton(emulator, 1, true, Qt::NoModifier), QByteArray("\x1b[<0;1;1M"));
    // Motion adds 32 to the held button's code 0; the move to 3,3 reports as 4;4.
    EXPECT_EQ(TerminalKeyEncoder::mouseMove(emulator, 3, 3, Qt::NoModifier), QByteArray("\x1b[<32;4;4M"))
        << "drag report";
    // The release uses lowercase m and keeps the button code 0.
    EXPECT_EQ(TerminalKeyEncoder::mouseButton(emulator, 1, false, Qt::NoModifier), QByteArray("\x1b[<0;4;4m"));
    // Resetting ?1000 ends every report here, although ?1002 and ?1006 were set after it.
    emulator.feed("\x1b[?1000l");
    EXPECT_EQ(TerminalKeyEncoder::mouseButton(emulator, 1, true, Qt::NoModifier), QByteArray())
        << "libvterm alone would still report";
}

} // namespace
