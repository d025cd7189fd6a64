#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Finding the end of plain text in the child's output, which is by far the most of it: sixteen bytes at a time where
// the processor has SSE2 (every x86-64 one), a byte at a time elsewhere.
namespace TerminalTextScan {

enum class Kind {
    ascii,     // bytes below 0x80
    printable, // 0x20 to 0x7e
    text,      // 0x20 to 0x7e, CR and LF
};

inline bool isKind(Kind kind, unsigned char c)
{
    switch (kind) {
    case Kind::ascii:
        return c < 0x80;
    case Kind::printable:
        return c >= 0x20 && c < 0x7f;
    case Kind::text:
        return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\r';
    }
    return false;
}

// The first byte at or after `from` that is not of `kind`; `size` when there is none.
template<Kind kind> size_t end(const char *data, size_t from, size_t size)
{
    size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        int stops;
        if constexpr (kind == Kind::ascii) {
            stops = _mm_movemask_epi8(bytes);
        } else {
            // A signed comparison: bytes of 0x80 and above count as negative, so below the space too.
            __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
            if constexpr (kind == Kind::text) {
                const __m128i lineEnds = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
                below = _mm_andnot_si128(lineEnds, below);
            }
            stops = _mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7f))));
        }
        if (stops != 0)
            return i + size_t(__builtin_ctz(unsigned(stops)));
    }
#endif
    while (i < size && isKind(kind, static_cast<unsigned char>(data[i])))
        ++i;
    return i;
}

} // namespace TerminalTextScan
