#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

class TerminalEmulator;

// Turns input (keys, pastes, focus changes, mouse events) into the bytes a terminal sends, for the emulator's
// current modes. Nothing is sent by these.
//
// - Cursor, editing, function and keypad keys go through libvterm (application cursor and keypad modes, xterm
//   modifier forms such as ESC [ 1 ; 5 A).
// - Ctrl with a letter or one of @ [ \ ] ^ _ ? (and the digit row as in xterm) sends the control byte; libvterm
//   would send CSI u sequences that shells do not understand.
// - Enter sends CR, Tab HT, Shift+Tab ESC [ Z, Backspace DEL (Ctrl+Backspace BS), Escape ESC.
// - With `altIsMeta`, Alt prefixes the key's bytes with ESC. AltGr (reported by Qt as the group-switch modifier) is
//   never meta: its characters are sent as they are.
class TerminalKeyEncoder {
public:
    static QByteArray encode(const TerminalEmulator &emulator, int key, Qt::KeyboardModifiers modifiers,
                             const QString &text, bool altIsMeta);
    // Line ends become CR; in bracketed-paste mode the text is bracketed and cannot end the bracket itself.
    static QByteArray paste(const TerminalEmulator &emulator, const QString &text);
    // Empty unless the remote program asked for focus reports.
    static QByteArray focusReport(const TerminalEmulator &emulator, bool focused);
    // Mouse reports in the protocol the remote program chose (empty when it asked for none). Rows and columns are
    // 0-based; buttons 1-3 are left, middle, right and 4/5 the wheel up/down.
    static QByteArray mouseMove(const TerminalEmulator &emulator, int row, int column, Qt::KeyboardModifiers modifiers);
    static QByteArray mouseButton(const TerminalEmulator &emulator, int button, bool pressed,
                                  Qt::KeyboardModifiers modifiers);
};
