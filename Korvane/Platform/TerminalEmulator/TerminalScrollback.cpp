/*
 * Stores lines that scrolled off the screen in a compact byte form: a byte with the wrapped flag,
 * followed by segments, each a 14-byte header (foreground, background, flags, cell count, byte
 * count) and then that run's UTF-8 text. Encoded lines are copied end to end into blocks, and a
 * ring of LineRefs (m_lines, starting at m_head, m_count entries long) points into them. Each
 * block counts its live lines, so dropping the oldest lines frees whole blocks from the front.
 * Lines have absolute numbers starting at m_firstLine, which grows as lines are dropped or
 * cleared, so the numbers of the remaining lines never shift. push encodes into m_scratch before
 * copying, popNewest takes the latest line back, and decode and appendText read a line by its
 * number.
 */
#include "Korvane/Platform/TerminalEmulator/TerminalScrollback.h"

#include "Korvane/Platform/TerminalEmulator/TerminalClusterTable.h"
#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Ends each cell's characters in a cluster segment, because a cluster has a variable number of
// code points; appendText strips it out.
constexpr char cellSeparator = '\x1f';
// 4 + 4 + 2 + 2 + 2 bytes. The fields are copied one by one, so the struct's padding is never
// stored.
constexpr size_t headerSize = 14;
constexpr size_t blockSize = 64 * 1024;
// Keeps a segment's byte count within header.bytes, which is a uint16_t. The loops stop adding
// cells once this is reached, so the last cell can take a segment past it by at most one cell's
// bytes.
constexpr size_t maximumSegmentBytes = 60000;
// At most 32 code points of up to four UTF-8 bytes each, plus the separator; encode cuts longer
// clusters.
constexpr size_t maximumClusterBytes = 32 * 4 + 1;

struct SegmentHeader {
    uint32_t foreground;
    uint32_t background;
    uint16_t flags;
    uint16_t cells;
    uint16_t bytes;
};

void writeHeader(char *out, const SegmentHeader &header)
{
    std::memcpy(out, &header.foreground, 4);
    std::memcpy(out + 4, &header.background, 4);
    std::memcpy(out + 8, &header.flags, 2);
    std::memcpy(out + 10, &header.cells, 2);
    std::memcpy(out + 12, &header.bytes, 2);
}

SegmentHeader readHeader(const char *in)
{
    SegmentHeader header;
    std::memcpy(&header.foreground, in, 4);
    std::memcpy(&header.background, in + 4, 4);
    std::memcpy(&header.flags, in + 8, 2);
    std::memcpy(&header.cells, in + 10, 2);
    std::memcpy(&header.bytes, in + 12, 2);
    return header;
}

// Writes 1 to 4 bytes depending on the range. Example: U+00E9 gives 0xC3 0xA9.
char *appendUtf8(char *out, char32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xc0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out++ = char(0xe0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    } else {
        *out++ = char(0xf0 | ((c >> 18) & 0x07));
        *out++ = char(0x80 | ((c >> 12) & 0x3f));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    }
    return out;
}

// Writes the characters of cells[i] onwards, four at a time, while four cells in a row have the pen of cells[i] and
// hold characters of 0x01 to 0x7f, up to `limit`; moves `i` past them. The rest is left to the caller.
char *encodeAsciiCells(const TerminalCell *cells, int &i, int limit, char *out)
{
#if defined(__SSE2__)
    static_assert(sizeof(TerminalCell) == 16);
    // Bytes 4 to 13 of a cell: its foreground, background and flags, not the padding behind them.
    constexpr int penBytes = 0x3ff0;
    // Each load takes one whole 16-byte cell. The pen is taken from cells[i] itself, and each
    // group of four cells is compared with it byte by byte.
    const auto load = [cells](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + at)); };
    const __m128i pen = load(i);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ceiling = _mm_set1_epi32(0x80);
    while (i + 4 <= limit) {
        const __m128i c0 = load(i);
        const __m128i c1 = load(i + 1);
        const __m128i c2 = load(i + 2);
        const __m128i c3 = load(i + 3);
        const __m128i samePen = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(c0, pen), _mm_cmpeq_epi8(c1, pen)),
                                              _mm_and_si128(_mm_cmpeq_epi8(c2, pen), _mm_cmpeq_epi8(c3, pen)));
        // Interleaving the low 32 bits of the four cells gives their characters in order: c0, c1,
        // c2, c3.
        const __m128i characters = _mm_unpacklo_epi64(_mm_unpacklo_epi32(c0, c1), _mm_unpacklo_epi32(c2, c3));
        // Signed 32-bit compares keep 1 to 0x7f. A blank (character 0) stops the fast path, and
        // the scalar loop writes it as a space.
        const __m128i ascii = _mm_and_si128(_mm_cmpgt_epi32(characters, zero), _mm_cmplt_epi32(characters, ceiling));
        // On a mismatch, i stays at the start of the failing group so the caller's loop resumes
        // exactly there.
        if ((_mm_movemask_epi8(samePen) & penBytes) != penBytes || _mm_movemask_epi8(ascii) != 0xffff)
            break;
        // Both narrowing packs keep values from 1 to 127 intact, so the low four bytes are the
        // four characters in order.
        const int four = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(characters, zero), zero));
        std::memcpy(out, &four, 4);
        out += 4;
        i += 4;
    }
#else
    (void)cells;
    (void)i;
    (void)limit;
#endif
    return out;
}

} // namespace

// A limit of 0 or less makes push discard every line while still advancing the line numbers.
TerminalScrollback::TerminalScrollback(int limit)
    : m_limit(std::max(0, limit))
{}

void TerminalScrollback::setLimit(int limit)
{
    limit = std::max(0, limit);
    if (limit == m_limit)
        return;
    if (m_count > limit)
        dropOldest(m_count - limit);
    // Rebuilds the ring as a flat vector holding exactly the kept lines, oldest first, so m_head
    // goes back to 0. Later pushes grow it again, up to the limit.
    std::vector<LineRef> kept;
    kept.reserve(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
        kept.push_back(ref(i));
    m_lines = std::move(kept);
    m_head = 0;
    m_limit = limit;
}

// LineRef.block is a serial that keeps counting as blocks leave the front; subtracting
// m_firstBlockSerial gives the deque index. Example: serial 7 with first serial 5 is m_blocks[2].
TerminalScrollback::Block &TerminalScrollback::blockOf(const LineRef &line)
{
    return m_blocks[line.block - m_firstBlockSerial];
}

void TerminalScrollback::releaseLine(const LineRef &line)
{
    --blockOf(line).lines;
    // Blocks go in order; the newest one stays for the lines still to come.
    while (m_blocks.size() > 1 && m_blocks.front().lines == 0) {
        m_blocks.pop_front();
        ++m_firstBlockSerial;
    }
}

// Expects lines <= m_count. Incrementing m_firstLine keeps the absolute numbers of the remaining
// lines unchanged.
void TerminalScrollback::dropOldest(int lines)
{
    for (int i = 0; i < lines; ++i) {
        releaseLine(ref(0));
        m_head = (m_head + 1) % m_lines.size();
        --m_count;
        ++m_firstLine;
    }
}

void TerminalScrollback::push(const TerminalCell *cells, int length, bool wrapped, const TerminalClusterTable &clusters)
{
    // Nothing is stored, but the line is counted as passed, so the absolute numbers keep
    // advancing.
    if (m_limit == 0) {
        ++m_firstLine;
        return;
    }
    // The line is encoded into scratch first because its exact size, and so the block it goes
    // into, is only known afterwards.
    const size_t bound = maximumEncodedSize(length);
    if (m_scratch.size() < bound)
        m_scratch.resize(bound);
    const size_t size = encode(cells, length, wrapped, clusters, m_scratch.data());

    // At the limit, the oldest line goes first, so its block may be freed before a new one is
    // chosen.
    if (m_count == m_limit)
        dropOldest(1);
    // A line larger than a block gets a block of exactly its own size. When the next line does not
    // fit, the rest of the current block stays unused.
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < size) {
        Block block;
        block.capacity = std::max(blockSize, size);
        block.data = std::make_unique<char[]>(block.capacity);
        m_blocks.push_back(std::move(block));
    }
    Block &block = m_blocks.back();
    char *target = block.data.get() + block.used;
    std::memcpy(target, m_scratch.data(), size);
    block.used += size;
    ++block.lines;
    // The newest block's serial is the first serial plus its index.
    const LineRef line{target, uint32_t(size), m_firstBlockSerial + uint32_t(m_blocks.size() - 1)};

    // When the ring is full, rotating moves the oldest line to index 0 before appending. Example:
    // [C, D, A, B] with head 2 becomes [A, B, C, D], and then E goes at the end.
    if (size_t(m_count) == m_lines.size()) {
        std::rotate(m_lines.begin(), m_lines.begin() + std::ptrdiff_t(m_head), m_lines.end());
        m_head = 0;
        m_lines.push_back(line);
    } else {
        // Otherwise the free slot just after the newest line, wrapping around.
        m_lines[(m_head + size_t(m_count)) % m_lines.size()] = line;
    }
    ++m_count;
}

// Takes the newest line back, for example for a resize. Its bytes are reclaimed only when they are
// the last thing written to their block, and a following push then reuses them. m_firstLine is
// unchanged, so the next push reuses the popped line's number.
bool TerminalScrollback::popNewest(std::vector<TerminalCell> &cells, bool &wrapped, TerminalClusterTable &clusters)
{
    if (m_count == 0)
        return false;
    const LineRef line = ref(m_count - 1);
    wrapped = decode(line.data, line.size, cells, clusters);
    Block &block = blockOf(line);
    if (line.data + line.size == block.data.get() + block.used)
        block.used -= line.size;
    --m_count;
    --block.lines;
    return true;
}

// The block serial advances by the number of blocks dropped, so serials are never reused. Old line
// numbers now fall before m_firstLine, and reading them gives an empty line.
void TerminalScrollback::clear()
{
    m_firstLine += m_count;
    m_count = 0;
    m_head = 0;
    std::vector<LineRef>().swap(m_lines);
    m_firstBlockSerial += uint32_t(m_blocks.size());
    m_blocks.clear();
}

void TerminalScrollback::decode(qint64 line, std::vector<TerminalCell> &cells, bool &wrapped,
                                TerminalClusterTable &clusters) const
{
    cells.clear();
    wrapped = false;
    // A line outside the stored range comes back as no cells, unwrapped.
    if (line < m_firstLine || line >= endLine())
        return;
    const LineRef &stored = ref(int(line - m_firstLine));
    wrapped = decode(stored.data, stored.size, cells, clusters);
}

bool TerminalScrollback::appendText(qint64 line, std::string &utf8) const
{
    // A line outside the stored range gives false, the same as an unwrapped line, and appends
    // nothing.
    if (line < m_firstLine || line >= endLine())
        return false;
    const LineRef &stored = ref(int(line - m_firstLine));
    return appendText(stored.data, stored.size, utf8);
}

// Counts reserved capacity (whole blocks, the ring and scratch), not the bytes in use.
size_t TerminalScrollback::memoryUsed() const
{
    size_t total = m_lines.capacity() * sizeof(LineRef) + m_scratch.capacity();
    for (const Block &block : m_blocks)
        total += block.capacity;
    return total;
}

// Worst case: the flag byte, plus a full header and a maximum cluster for every cell, as when each
// cell starts its own segment. Example: 80 cells gives 1 + 80 × (14 + 129) = 11441 bytes.
size_t TerminalScrollback::maximumEncodedSize(int length)
{
    return 1 + size_t(std::max(length, 0)) * (headerSize + maximumClusterBytes);
}

// The plain segments read a cell's foreground and background as one word.
static_assert(offsetof(TerminalCell, background) == offsetof(TerminalCell, foreground) + sizeof(uint32_t));

// Groups consecutive cells with the same colours and flags into segments of three kinds (clusters,
// wide characters, plain characters) and returns the number of bytes written. `out` needs
// maximumEncodedSize(length) bytes.
size_t TerminalScrollback::encode(const TerminalCell *cells, int length, bool wrapped,
                                  const TerminalClusterTable &clusters, char *out)
{
    // An all-blank line encodes to just the flag byte.
    while (length > 0 && cells[length - 1].isDefaultBlank())
        --length;
    char *p = out;
    *p++ = wrapped ? 1 : 0;
    int i = 0;
    while (i < length) {
        const TerminalCell &first = cells[i];
        if (first.flags & TerminalCell::wideTail) {
            // A right half without its left half (overwritten): keep the column as a blank.
            writeHeader(p,
                        {first.foreground, first.background, uint16_t(first.flags & ~TerminalCell::layoutFlags), 1, 1});
            p += headerSize;
            *p++ = ' ';
            ++i;
            continue;
        }
        // Space for the header is reserved now and filled in once the cell and byte counts are
        // known.
        char *header = p;
        p += headerSize;
        char *text = p;
        const uint32_t foreground = first.foreground;
        const uint32_t background = first.background;
        const uint16_t flags = first.flags;
        int cellCount = 0;
        if (flags & TerminalCell::cluster) {
            while (i < length && cells[i].foreground == foreground && cells[i].background == background &&
                   cells[i].flags == flags && size_t(p - text) < maximumSegmentBytes) {
                int stored = 0;
                for (const char32_t c : clusters.chars(cells[i].character)) {
                    // Code points past 32 are cut, so the cell fits in maximumClusterBytes.
                    if (++stored > 32)
                        break;
                    p = appendUtf8(p, c);
                }
                *p++ = cellSeparator;
                ++cellCount;
                ++i;
            }
        } else if (flags & TerminalCell::wide) {
            // The right half carries the same pen; it is rebuilt on decoding.
            while (i + 1 < length && cells[i].foreground == foreground && cells[i].background == background &&
                   cells[i].flags == flags && (cells[i + 1].flags & TerminalCell::wideTail) &&
                   size_t(p - text) < maximumSegmentBytes) {
                // One code point per pair; the right half is not stored.
                p = appendUtf8(p, cells[i].character);
                cellCount += 2;
                i += 2;
            }
            if (cellCount == 0) {
                // A left half whose right half is gone: a blank.
                *p++ = ' ';
                writeHeader(header, {foreground, background, uint16_t(flags & ~TerminalCell::layoutFlags), 1, 1});
                ++i;
                continue;
            }
        } else {
            // The cells with this pen, at most four bytes a cell; equal flags keep out wide and combined cells.
            const int limit = std::min(length, i + int(maximumSegmentBytes / 4));
            const int start = i;
            p = encodeAsciiCells(cells, i, limit, p);
            uint64_t colours;
            // Foreground and background are read as one 64-bit word, so a single compare checks
            // both.
            std::memcpy(&colours, &first.foreground, sizeof colours);
            for (; i < limit; ++i) {
                const TerminalCell &cell = cells[i];
                uint64_t cellColours;
                std::memcpy(&cellColours, &cell.foreground, sizeof cellColours);
                if (cellColours != colours || cell.flags != flags)
                    break;
                const char32_t c = cell.character;
                // Unsigned wraparound: this is true for 1 to 0x7f, while 0 becomes 0xFFFFFFFF and
                // takes the blank branch.
                if (c - 1 < 0x7f)
                    *p++ = char(c);
                else if (c == 0)
                    *p++ = ' ';
                else
                    p = appendUtf8(p, c);
            }
            cellCount = i - start;
        }
        // For wide segments the cell count is twice the number of characters stored.
        writeHeader(header, {foreground, background, flags, uint16_t(cellCount), uint16_t(p - text)});
    }
    return size_t(p - out);
}

// Rebuilds the cells of an encoded line and returns its wrapped flag. When the cluster table has
// no room (noIndex), the cell falls back to the cluster's first code point, or to a space if the
// cluster is empty, without the cluster flag.
bool TerminalScrollback::decode(const char *encoded, size_t size, std::vector<TerminalCell> &cells,
                                TerminalClusterTable &clusters)
{
    cells.clear();
    if (size == 0)
        return false;
    const bool wrapped = encoded[0] & 1;
    size_t at = 1;
    std::u32string cluster;
    // Stops when fewer bytes than a header remain.
    while (at + headerSize <= size) {
        const SegmentHeader header = readHeader(encoded + at);
        at += headerSize;
        const char *p = encoded + at;
        const char *end = p + header.bytes;
        at += header.bytes;
        TerminalCell cell{0, header.foreground, header.background, header.flags};
        const size_t segmentEnd = cells.size() + header.cells;
        // Each segment ends at whichever comes first, its bytes or its cell count.
        while (p < end && cells.size() < segmentEnd) {
            if (header.flags & TerminalCell::cluster) {
                cluster.clear();
                while (p < end && *p != cellSeparator)
                    cluster.push_back(TerminalUtf8::next(p, end));
                if (p < end)
                    ++p;
                const uint32_t index = clusters.intern(cluster);
                if (index == TerminalClusterTable::noIndex) {
                    cell.character = cluster.empty() ? U' ' : cluster.front();
                    cell.flags = header.flags & ~TerminalCell::cluster;
                } else {
                    cell.character = index;
                    cell.flags = header.flags;
                }
            } else {
                cell.character = TerminalUtf8::next(p, end);
                cell.flags = header.flags;
            }
            cells.push_back(cell);
            if (header.flags & TerminalCell::wide) {
                cells.push_back(
                    TerminalCell{0, header.foreground, header.background,
                                 uint16_t((header.flags & ~TerminalCell::layoutFlags) | TerminalCell::wideTail)});
            }
        }
    }
    return wrapped;
}

// Joins the segments' text, with cluster separators removed. Wide characters appear once because
// their right halves are not stored, and blanks were already stored as spaces. Returns the wrapped
// flag.
bool TerminalScrollback::appendText(const char *encoded, size_t size, std::string &utf8)
{
    if (size == 0)
        return false;
    const size_t lineStart = utf8.size();
    size_t at = 1;
    while (at + headerSize <= size) {
        const SegmentHeader header = readHeader(encoded + at);
        at += headerSize;
        if (header.flags & TerminalCell::cluster) {
            for (size_t i = at; i < at + header.bytes; ++i) {
                if (encoded[i] != cellSeparator)
                    utf8.push_back(encoded[i]);
            }
        } else {
            utf8.append(encoded + at, header.bytes);
        }
        at += header.bytes;
    }
    // Only default blanks are dropped when encoding; coloured blanks are blanks too in a text. A wrapped line keeps
    // its trailing blanks: the text goes on in the next line.
    const bool wrapped = encoded[0] & 1;
    if (!wrapped) {
        size_t end = utf8.size();
        while (end > lineStart && utf8[end - 1] == ' ')
            --end;
        utf8.resize(end);
    }
    return wrapped;
}
