#include "Korvane/Platform/TerminalEmulator/TerminalScrollback.h"

#include "Korvane/Platform/TerminalEmulator/TerminalClusterTable.h"
#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char cellSeparator = '\x1f';
constexpr size_t headerSize = 14;
constexpr uint16_t maximumSegmentBytes = 60000;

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

bool samePen(const TerminalCell &a, const TerminalCell &b)
{
    return a.foreground == b.foreground && a.background == b.background &&
           (a.flags & ~TerminalCell::wideTail) == (b.flags & ~TerminalCell::wideTail);
}

} // namespace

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
    std::vector<std::string> kept;
    kept.reserve(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
        kept.push_back(std::move(slot(i)));
    m_ring = std::move(kept);
    m_head = 0;
    m_limit = limit;
}

void TerminalScrollback::dropOldest(int lines)
{
    for (int i = 0; i < lines; ++i)
        std::string().swap(slot(i));
    m_head = (m_head + size_t(lines)) % std::max<size_t>(m_ring.size(), 1);
    m_count -= lines;
    m_firstLine += lines;
}

void TerminalScrollback::push(const TerminalCell *cells, int length, bool wrapped, const TerminalClusterTable &clusters)
{
    if (m_limit == 0) {
        ++m_firstLine;
        return;
    }
    if (m_count == m_limit) {
        // Full: the oldest slot takes the new line, keeping its allocation.
        std::string &target = m_ring[m_head];
        encode(cells, length, wrapped, clusters, m_scratch);
        // Reuse the slot's allocation when it fits; growing it in place would double it.
        if (target.capacity() >= m_scratch.size() && target.capacity() <= 2 * m_scratch.size() + 64)
            target.assign(m_scratch);
        else
            std::string(m_scratch).swap(target);
        m_head = (m_head + 1) % m_ring.size();
        ++m_firstLine;
        return;
    }
    if (size_t(m_count) == m_ring.size()) {
        std::rotate(m_ring.begin(), m_ring.begin() + std::ptrdiff_t(m_head), m_ring.end());
        m_head = 0;
        m_ring.emplace_back();
    }
    // Encoded apart and then copied, so that each line's allocation fits it.
    encode(cells, length, wrapped, clusters, m_scratch);
    slot(m_count).assign(m_scratch);
    ++m_count;
}

bool TerminalScrollback::popNewest(std::vector<TerminalCell> &cells, bool &wrapped, TerminalClusterTable &clusters)
{
    if (m_count == 0)
        return false;
    std::string &newest = slot(m_count - 1);
    wrapped = decode(newest, cells, clusters);
    std::string().swap(newest);
    --m_count;
    return true;
}

void TerminalScrollback::clear()
{
    m_firstLine += m_count;
    m_count = 0;
    m_head = 0;
    std::vector<std::string>().swap(m_ring);
}

void TerminalScrollback::decode(qint64 line, std::vector<TerminalCell> &cells, bool &wrapped,
                                TerminalClusterTable &clusters) const
{
    cells.clear();
    wrapped = false;
    if (line < m_firstLine || line >= endLine())
        return;
    wrapped = decode(slot(int(line - m_firstLine)), cells, clusters);
}

bool TerminalScrollback::appendText(qint64 line, std::string &utf8) const
{
    if (line < m_firstLine || line >= endLine())
        return false;
    return appendText(slot(int(line - m_firstLine)), utf8);
}

size_t TerminalScrollback::encodedBytes() const
{
    size_t total = 0;
    for (int i = 0; i < m_count; ++i)
        total += slot(i).capacity();
    return total;
}

void TerminalScrollback::encode(const TerminalCell *cells, int length, bool wrapped,
                                const TerminalClusterTable &clusters, std::string &out)
{
    while (length > 0 && cells[length - 1].isDefaultBlank())
        --length;
    out.clear();
    out.push_back(wrapped ? 1 : 0);
    int i = 0;
    while (i < length) {
        if (cells[i].flags & TerminalCell::wideTail) {
            // A right half without its left half (overwritten): keep the column as a blank.
            TerminalCell blank = cells[i];
            blank.character = 0;
            blank.flags &= ~TerminalCell::layoutFlags;
            const size_t headerAt = out.size();
            out.append(headerSize, '\0');
            out.push_back(' ');
            writeHeader(out.data() + headerAt, {blank.foreground, blank.background, blank.flags, 1, 1});
            ++i;
            continue;
        }
        const TerminalCell &first = cells[i];
        const size_t headerAt = out.size();
        out.append(headerSize, '\0');
        const size_t textAt = out.size();
        uint16_t cellCount = 0;
        while (i < length && samePen(cells[i], first) && !(cells[i].flags & TerminalCell::wideTail) &&
               out.size() - textAt < maximumSegmentBytes && cellCount < 0xfff0) {
            const TerminalCell &cell = cells[i];
            if (cell.flags & TerminalCell::cluster) {
                for (const char32_t c : clusters.chars(cell.character))
                    TerminalUtf8::append(out, c);
                out.push_back(cellSeparator);
            } else {
                TerminalUtf8::append(out, cell.character == 0 ? U' ' : cell.character);
            }
            if (cell.flags & TerminalCell::wide) {
                // The right half carries the same pen; it is rebuilt on decoding.
                cellCount += 2;
                i += (i + 1 < length && (cells[i + 1].flags & TerminalCell::wideTail)) ? 2 : 1;
            } else {
                ++cellCount;
                ++i;
            }
        }
        writeHeader(out.data() + headerAt,
                    {first.foreground, first.background, first.flags, cellCount, uint16_t(out.size() - textAt)});
    }
}

bool TerminalScrollback::decode(const std::string &encoded, std::vector<TerminalCell> &cells,
                                TerminalClusterTable &clusters)
{
    cells.clear();
    if (encoded.empty())
        return false;
    const bool wrapped = encoded[0] & 1;
    size_t at = 1;
    std::u32string cluster;
    while (at + headerSize <= encoded.size()) {
        const SegmentHeader header = readHeader(encoded.data() + at);
        at += headerSize;
        const char *p = encoded.data() + at;
        const char *end = p + header.bytes;
        at += header.bytes;
        TerminalCell cell{0, header.foreground, header.background, header.flags};
        const size_t segmentEnd = cells.size() + header.cells;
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
                TerminalCell tail{0, header.foreground, header.background,
                                  uint16_t((header.flags & ~TerminalCell::layoutFlags) | TerminalCell::wideTail)};
                cells.push_back(tail);
            }
        }
    }
    return wrapped;
}

bool TerminalScrollback::appendText(const std::string &encoded, std::string &utf8)
{
    if (encoded.empty())
        return false;
    const size_t lineStart = utf8.size();
    size_t at = 1;
    while (at + headerSize <= encoded.size()) {
        const SegmentHeader header = readHeader(encoded.data() + at);
        at += headerSize;
        if (header.flags & TerminalCell::cluster) {
            for (size_t i = at; i < at + header.bytes; ++i) {
                if (encoded[i] != cellSeparator)
                    utf8.push_back(encoded[i]);
            }
        } else {
            utf8.append(encoded, at, header.bytes);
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
