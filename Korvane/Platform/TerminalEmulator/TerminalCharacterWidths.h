#pragma once

// How many columns libvterm gives a character that it places on its own, as far as the emulator's text shortcut needs
// to know: 1 or 2 for a character that makes a glyph of its own of that width, 0 for any other (combining marks,
// characters of no width, characters libvterm replaces). The answers come from libvterm itself, which is asked once
// per character: its own table is not part of its interface, and an answer of ours could differ from it.
// Safe to call from any thread.
namespace TerminalCharacterWidths {

int of(char32_t character);

} // namespace TerminalCharacterWidths
