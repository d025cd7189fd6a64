#pragma once

#include <string>

// Small UTF-8 helpers for the scroll-back encoding; they never see invalid input other than their own output.
namespace TerminalUtf8 {

inline void append(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xc0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(char(0xe0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    } else {
        out.push_back(char(0xf0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(char(0x80 | (c & 0x3f)));
    }
}

// Decodes one code point at `p` and advances it; a truncated sequence at `end` yields U+FFFD.
inline char32_t next(const char *&p, const char *end)
{
    const auto lead = static_cast<unsigned char>(*p++);
    if (lead < 0x80)
        return lead;
    int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
    char32_t c = lead & (0x3f >> extra);
    while (extra-- > 0) {
        if (p >= end)
            return U'\uFFFD';
        c = (c << 6) | (static_cast<unsigned char>(*p++) & 0x3f);
    }
    return c;
}

} // namespace TerminalUtf8
