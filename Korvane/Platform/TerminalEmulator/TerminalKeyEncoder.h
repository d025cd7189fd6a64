#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

class TerminalEmulator;

// Turns a key press into the bytes a terminal sends, for the emulator's current modes.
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
};
