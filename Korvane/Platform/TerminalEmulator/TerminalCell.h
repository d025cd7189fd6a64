#pragma once

#include <cstdint>

// One character cell of the screen. 16 bytes, so that a 200 x 50 screen is a few hundred kilobytes; the scroll-back
// keeps lines in a compact encoded form instead (TerminalScrollback).
struct TerminalCell {
    enum Flag : uint16_t {
        bold = 1 << 0,
        italic = 1 << 1,
        underline = 1 << 2,
        doubleUnderline = 1 << 3,
        blink = 1 << 4,
        reverse = 1 << 5,
        strike = 1 << 6,
        // The left half of a double-width character; the cell to its right carries `wideTail`.
        wide = 1 << 7,
        wideTail = 1 << 8,
        // `character` is an index into the emulator's table of characters with combining marks.
        cluster = 1 << 9,
    };
    static constexpr uint16_t layoutFlags = wide | wideTail | cluster;

    char32_t character = 0;  // 0 is a blank that was never written
    uint32_t foreground = 0; // TerminalColor
    uint32_t background = 0; // TerminalColor
    uint16_t flags = 0;

    bool isBlank() const { return (character == 0 || character == U' ') && !(flags & cluster); }
    // Blank with the default colours and no attributes: what a line holds beyond its end.
    bool isDefaultBlank() const { return isBlank() && foreground == 0 && background == 0 && flags == 0; }
};
