// The terminal emulator fed arbitrary bytes as if from the remote side. A NUL byte (which terminals ignore) resizes
// the screen to the size the next byte picks, so the fuzzer also places resizes between output. Each segment is fed
// in pieces of varying length, as reads from the pseudo-terminal would cut it. After every piece the cursor must lie
// inside the screen and the history within its limit; after every segment and resize every line is read as well:
// screen lines within the width, history lines readable, every character printable. A second emulator takes the
// same input without the plain-text shortcut (every character through libvterm); after every piece both must hold the
// same cells, wraps and cursor.
#include "FuzzSupport.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using FuzzSupport::require;

struct Size {
    int columns;
    int rows;
};
constexpr Size sizes[] = {{80, 24}, {200, 50}, {1, 1}, {13, 4}};
constexpr int scrollbackLimit = 64;
constexpr int widestColumns = 200;

void checkCursorAndHistory(const TerminalEmulator &emulator)
{
    require(emulator.cursorRow() >= 0 && emulator.cursorRow() < emulator.rows(), "cursor row inside the screen");
    require(emulator.cursorColumn() >= 0 && emulator.cursorColumn() < emulator.columns(),
            "cursor column inside the screen");
    require(emulator.scrollbackCount() <= emulator.scrollbackLimit(), "history within its limit");
    require(emulator.screenTopLine() - emulator.firstLine() == emulator.scrollbackCount(), "history numbering");
}

void checkLines(const TerminalEmulator &emulator, std::vector<TerminalCell> &scratch)
{
    checkCursorAndHistory(emulator);

    const qint64 top = emulator.isAlternateScreen() ? 0 : emulator.screenTopLine();
    const qint64 first = emulator.isAlternateScreen() ? 0 : emulator.firstLine();
    for (qint64 line = first; line < top + emulator.rows(); ++line) {
        const TerminalCell *cells = nullptr;
        bool wrapped = false;
        const int count = emulator.lineCells(line, &cells, &wrapped, scratch);
        const bool onScreen = line >= top;
        require(count >= 0 && count <= (onScreen ? emulator.columns() : widestColumns), "line within the width");
        require(count == 0 || cells != nullptr, "cells of a line");
        for (int c = 0; c < count; ++c) {
            char32_t storage = 0;
            const std::u32string_view characters = emulator.cellCharacters(cells[c], storage);
            require(!characters.empty(), "every cell has characters");
            for (const char32_t character : characters)
                require(character <= 0x10ffff && !(character >= 0x80 && character < 0xa0), "a printable character");
        }
    }
    // The text paths read every line once more, with their own decoding.
    (void)emulator.normalScreenText();
    (void)emulator.text(first, 0, top + emulator.rows() - 1, emulator.columns());
}

// Both emulators hold the same cells, wraps and cursor.
void checkSameAs(const TerminalEmulator &emulator, const TerminalEmulator &reference,
                 std::vector<TerminalCell> &scratch, std::vector<TerminalCell> &referenceScratch)
{
    require(emulator.cursorRow() == reference.cursorRow() && emulator.cursorColumn() == reference.cursorColumn(),
            "the shortcut's cursor");
    require(emulator.isAlternateScreen() == reference.isAlternateScreen() &&
                emulator.firstLine() == reference.firstLine() && emulator.screenTopLine() == reference.screenTopLine(),
            "the shortcut's screen and history");
    const qint64 first = emulator.isAlternateScreen() ? 0 : emulator.firstLine();
    const qint64 end = (emulator.isAlternateScreen() ? 0 : emulator.screenTopLine()) + emulator.rows();
    for (qint64 line = first; line < end; ++line) {
        const TerminalCell *cells = nullptr;
        const TerminalCell *referenceCells = nullptr;
        bool wrapped = false;
        bool referenceWrapped = false;
        const int count = emulator.lineCells(line, &cells, &wrapped, scratch);
        const int referenceCount = reference.lineCells(line, &referenceCells, &referenceWrapped, referenceScratch);
        require(wrapped == referenceWrapped, "the shortcut's wrapped lines");
        for (int c = 0; c < std::max(count, referenceCount); ++c) {
            const TerminalCell cell = c < count ? cells[c] : TerminalCell{};
            const TerminalCell referenceCell = c < referenceCount ? referenceCells[c] : TerminalCell{};
            char32_t storage = 0;
            char32_t referenceStorage = 0;
            require(emulator.cellCharacters(cell, storage) ==
                            reference.cellCharacters(referenceCell, referenceStorage) &&
                        cell.foreground == referenceCell.foreground && cell.background == referenceCell.background &&
                        cell.flags == referenceCell.flags,
                    "the shortcut's cells");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TerminalEmulator emulator(sizes[0].columns, sizes[0].rows, scrollbackLimit);
    TerminalEmulator reference(sizes[0].columns, sizes[0].rows, scrollbackLimit);
    reference.setPlainTextShortcut(false);
    std::vector<TerminalCell> referenceScratch;
    QByteArray replies;
    emulator.onOutput = [&replies](QByteArrayView bytes) {
        if (replies.size() < 65536)
            replies += bytes.toByteArray();
    };
    std::vector<TerminalCell> scratch;
    const auto *bytes = reinterpret_cast<const char *>(data);
    uint32_t cut = uint32_t(size) * 2654435761u;
    size_t i = 0;
    while (i < size) {
        if (bytes[i] == '\0') {
            const Size &next = sizes[i + 1 < size ? uint8_t(bytes[i + 1]) % std::size(sizes) : 0];
            emulator.resize(next.columns, next.rows);
            reference.resize(next.columns, next.rows);
            checkLines(emulator, scratch);
            checkSameAs(emulator, reference, scratch, referenceScratch);
            i += 2;
            continue;
        }
        size_t end = i;
        while (end < size && bytes[end] != '\0')
            ++end;
        while (i < end) {
            cut = cut * 1103515245u + 12345u;
            const size_t piece = std::min<size_t>(end - i, 1 + (cut >> 16) % 512);
            emulator.feed(QByteArrayView(bytes + i, qsizetype(piece)));
            reference.feed(QByteArrayView(bytes + i, qsizetype(piece)));
            checkCursorAndHistory(emulator);
            checkSameAs(emulator, reference, scratch, referenceScratch);
            i += piece;
        }
        checkLines(emulator, scratch);
    }
    return 0;
}
