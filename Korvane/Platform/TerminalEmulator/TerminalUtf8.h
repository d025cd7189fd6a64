#pragma once

#include <cstddef>
#include <string>

// Small UTF-8 helpers of the emulation. `append` and `next` serve the scroll-back encoding and never see invalid
// input other than their own output; the lengths serve the cutting of the child's output into whole characters.
namespace TerminalUtf8 {

// The length of the sequence a lead byte starts; 1 for anything that starts none.
inline size_t sequenceLength(char lead)
{
    const auto byte = static_cast<unsigned char>(lead);
    return byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
}

// The length of an incomplete UTF-8 sequence at the end of `data`, 0 when it ends on a whole character.
inline size_t unfinishedSuffix(const char *data, size_t size)
{
    for (size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(data[size - back]);
        if ((byte & 0xc0) == 0x80)
            continue;
        if (byte >= 0xc0 && sequenceLength(char(byte)) > back)
            return back;
        return 0;
    }
    return 0;
}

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
