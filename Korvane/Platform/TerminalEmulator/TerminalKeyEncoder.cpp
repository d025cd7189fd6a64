/*
 * Turns Qt input into the bytes a terminal sends. A key passes through four steps in turn: a fixed
 * switch for Return, Tab, Backspace and Escape; libvterm for cursor, editing, function and keypad
 * keys, reached through the emulator's captureOutput, which returns what libvterm writes during
 * the call; the Ctrl table for control bytes; and finally the event's text as UTF-8. The meta
 * prefix goes in front of the fixed keys, control bytes and text, but not in front of libvterm's
 * sequences, which carry Alt in their own modifier. Paste, focus and mouse calls use the same
 * capture, and mouse calls return nothing while the mouse mode is off.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalKeyEncoder.h"

#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include <vterm.h>

namespace {

constexpr char ESC = '\x1b';

// Qt's Shift, Alt and Control as libvterm's modifiers.
VTermModifier toVTermModifier(Qt::KeyboardModifiers modifiers)
{
    // Held as an int because OR-ing the enumerators gives an int; it is cast back once at the end.
    // Qt's Keypad, GroupSwitch and Meta flags are not mapped.
    int result = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        result |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        result |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        result |= VTERM_MOD_CTRL;
    return VTermModifier(result);
}

// Returns VTERM_KEY_NONE for any key it does not handle, and encode then moves on to control bytes
// and text. The keypad table is tried first, so a keypad 5 becomes VTERM_KEY_KP_5 rather than
// text, while a keypad arrow falls through to the second switch.
VTermKey specialKey(int key, bool keypad)
{
    if (keypad) {
        switch (key) {
        case Qt::Key_0:
            return VTERM_KEY_KP_0;
        case Qt::Key_1:
            return VTERM_KEY_KP_1;
        case Qt::Key_2:
            return VTERM_KEY_KP_2;
        case Qt::Key_3:
            return VTERM_KEY_KP_3;
        case Qt::Key_4:
            return VTERM_KEY_KP_4;
        case Qt::Key_5:
            return VTERM_KEY_KP_5;
        case Qt::Key_6:
            return VTERM_KEY_KP_6;
        case Qt::Key_7:
            return VTERM_KEY_KP_7;
        case Qt::Key_8:
            return VTERM_KEY_KP_8;
        case Qt::Key_9:
            return VTERM_KEY_KP_9;
        case Qt::Key_Asterisk:
            return VTERM_KEY_KP_MULT;
        case Qt::Key_Plus:
            return VTERM_KEY_KP_PLUS;
        case Qt::Key_Comma:
            return VTERM_KEY_KP_COMMA;
        case Qt::Key_Minus:
            return VTERM_KEY_KP_MINUS;
        case Qt::Key_Period:
            return VTERM_KEY_KP_PERIOD;
        case Qt::Key_Slash:
            return VTERM_KEY_KP_DIVIDE;
        case Qt::Key_Equal:
            return VTERM_KEY_KP_EQUAL;
        default:
            break;
        }
    }
    switch (key) {
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    // Depends on Qt's F-key codes being consecutive: F1 gives VTERM_KEY_FUNCTION(1) and F12 gives
    // 12.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return VTERM_KEY_NONE;
}

// The control byte for Ctrl plus `key`, as xterm sends it; -1 when the key has none.
int controlByte(int key)
{
    // Qt's letter codes are the uppercase ASCII codes, so Key_A gives 1 and Key_Z gives 26, with
    // or without Shift.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space:
    case Qt::Key_2:
        return 0x00;
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return 0x1b;
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return 0x1c;
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return 0x1d;
    case Qt::Key_AsciiCircum:
    case Qt::Key_AsciiTilde:
    case Qt::Key_6:
        return 0x1e;
    case Qt::Key_Underscore:
    case Qt::Key_Minus:
    case Qt::Key_Slash:
    case Qt::Key_7:
        return 0x1f;
    case Qt::Key_Question:
    case Qt::Key_8:
        return 0x7f;
    default:
        return -1;
    }
}

// Rejects empty text (keys with no character) and any text containing a C0 control or DEL.
bool isPrintable(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

QByteArray TerminalKeyEncoder::encode(const TerminalEmulator &emulator, int key, Qt::KeyboardModifiers modifiers,
                                      const QString &text, bool altIsMeta)
{
    const bool altGr = modifiers & Qt::GroupSwitchModifier;
    // When the group-switch modifier is set, an Alt flag alongside it does not count: no meta
    // prefix, and no Alt for libvterm.
    const bool alt = (modifiers & Qt::AltModifier) && !altGr;
    const bool control = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool keypad = modifiers & Qt::KeypadModifier;
    const bool meta = alt && altIsMeta;
    // Example: Alt+x with altIsMeta gives ESC then 'x'; without altIsMeta, Alt adds nothing to
    // plain text.
    const QByteArray prefix = meta ? QByteArray(1, ESC) : QByteArray();

    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (keypad) {
            // In application keypad mode the keypad's Enter has its own sequence; otherwise it is Return (libvterm
            // would send LF).
            const QByteArray sequence =
                emulator.captureOutput([](VTerm *vt) { vterm_keyboard_key(vt, VTERM_KEY_KP_ENTER, VTERM_MOD_NONE); });
            // Only a sequence starting with ESC counts as the application-keypad form; anything
            // else is replaced by CR below.
            if (sequence.startsWith(ESC))
                return sequence;
        }
        return prefix + '\r';
    case Qt::Key_Tab:
        // Shift+Tab sends the back-tab sequence without the meta prefix.
        return shift ? QByteArray("\x1b[Z") : prefix + '\t';
    case Qt::Key_Backtab:
        return QByteArray("\x1b[Z");
    case Qt::Key_Backspace:
        return prefix + (control ? '\x08' : '\x7f');
    case Qt::Key_Escape:
        return prefix + ESC;
    default:
        break;
    }

    // Comes before the control-byte step, so Ctrl+Up reaches libvterm and gets its modifier form
    // instead of a control byte.
    if (const VTermKey vtermKey = specialKey(key, keypad); vtermKey != VTERM_KEY_NONE) {
        // AltGr's characters are never Alt combinations.
        const VTermModifier vtermModifiers = toVTermModifier(altGr ? modifiers & ~Qt::AltModifier : modifiers);
        return emulator.captureOutput(
            [vtermKey, vtermModifiers](VTerm *vt) { vterm_keyboard_key(vt, vtermKey, vtermModifiers); });
    }

    // Example: Ctrl+C gives 0x03, and Ctrl+Alt+C with altIsMeta gives ESC 0x03. With AltGr held,
    // Ctrl skips this table and the key goes on to the text.
    if (control && !altGr) {
        if (const int byte = controlByte(key); byte >= 0)
            return prefix + char(byte);
    }

    if (isPrintable(text))
        return prefix + text.toUtf8();
    // Some platforms deliver the control character itself as the text (Ctrl+A as "\x01").
    if (text.size() == 1 && (text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7f))
        return prefix + text.toLatin1();
    // Nothing to send, as for a bare modifier key with empty text.
    return {};
}

QByteArray TerminalKeyEncoder::paste(const TerminalEmulator &emulator, const QString &text)
{
    QString normalized = text;
    // CR LF pairs are collapsed first, so each becomes one CR rather than two.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    normalized.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    QByteArray body = normalized.toUtf8();
    const QByteArray start = emulator.captureOutput([](VTerm *vt) { vterm_keyboard_start_paste(vt); });
    // An empty start sequence means bracketed-paste mode is off, and the body goes out unbracketed
    // and unfiltered.
    if (start.isEmpty())
        return body;
    // Pasted text must not end the bracket early: a paste-end marker inside it would let the rest run as typed
    // commands. Removing one marker can join another, so repeat until none is left.
    static const QByteArray markers[] = {QByteArrayLiteral("\x1b[201~"), QByteArrayLiteral("\x1b[200~")};
    // The start marker is stripped as well as the end marker. The outer loop runs until a full
    // pass removes nothing: for example, "\x1b[20" + "\x1b[201~" + "1~" leaves "\x1b[201~" after
    // the first removal, and the next pass removes that.
    bool removed = true;
    while (removed) {
        removed = false;
        for (const QByteArray &marker : markers) {
            qsizetype at = 0;
            while ((at = body.indexOf(marker)) >= 0) {
                body.remove(at, marker.size());
                removed = true;
            }
        }
    }
    return start + body + emulator.captureOutput([](VTerm *vt) { vterm_keyboard_end_paste(vt); });
}

QByteArray TerminalKeyEncoder::focusReport(const TerminalEmulator &emulator, bool focused)
{
    // Focus changes go to the state layer obtained from the VTerm, and whatever it writes in
    // response is returned.
    return emulator.captureOutput([focused](VTerm *vt) {
        if (focused)
            vterm_state_focus_in(vterm_obtain_state(vt));
        else
            vterm_state_focus_out(vterm_obtain_state(vt));
    });
}

QByteArray TerminalKeyEncoder::mouseMove(const TerminalEmulator &emulator, int row, int column,
                                         Qt::KeyboardModifiers modifiers)
{
    // libvterm reports mouse events even when the remote program asked for none.
    if (emulator.mouseMode() == TerminalEmulator::MouseMode::off)
        return {};
    // Row and column are passed to libvterm as given. Modifiers are converted without the AltGr
    // stripping that keys get.
    const VTermModifier vtermModifiers = toVTermModifier(modifiers);
    return emulator.captureOutput([=](VTerm *vt) { vterm_mouse_move(vt, row, column, vtermModifiers); });
}

QByteArray TerminalKeyEncoder::mouseButton(const TerminalEmulator &emulator, int button, bool pressed,
                                           Qt::KeyboardModifiers modifiers)
{
    if (emulator.mouseMode() == TerminalEmulator::MouseMode::off)
        return {};
    const VTermModifier vtermModifiers = toVTermModifier(modifiers);
    // The button number goes to libvterm unchanged.
    return emulator.captureOutput([=](VTerm *vt) { vterm_mouse_button(vt, button, pressed, vtermModifiers); });
}
