#include "Korvane/Platform/TerminalEmulator/TerminalCharacterWidths.h"

#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <atomic>
#include <memory>
#include <string>
#include <vterm.h>

namespace {

constexpr char32_t lastCharacter = 0x10ffff;
constexpr int pageBits = 8;
constexpr size_t pageSize = size_t(1) << pageBits;
constexpr size_t pageCount = (size_t(lastCharacter) >> pageBits) + 1;

// A page of answers: 0 not asked yet, otherwise the width plus one.
struct Page {
    std::atomic<unsigned char> answers[pageSize];
};

// Pages are made when a character of theirs first comes up and live as long as the program.
std::atomic<Page *> pages[pageCount];

struct Seen {
    int glyphs = 0;
    int width = 0;
    uint32_t character = 0;
    bool combined = false;
};

int seeGlyph(VTermGlyphInfo *info, VTermPos, void *user)
{
    auto &seen = *static_cast<Seen *>(user);
    ++seen.glyphs;
    seen.width = info->width;
    seen.character = info->chars[0];
    seen.combined = info->chars[1] != 0;
    return 1;
}

// Writes "a" and the character into a terminal of its own and looks at the glyphs libvterm makes of them.
int askLibvterm(char32_t character)
{
    static const VTermStateCallbacks callbacks = {seeGlyph};
    VTerm *vterm = vterm_new(1, 8);
    vterm_set_utf8(vterm, 1);
    VTermState *state = vterm_obtain_state(vterm);
    Seen seen;
    vterm_state_set_callbacks(state, &callbacks, &seen);
    vterm_state_reset(state, 1);
    std::string text = "a";
    TerminalUtf8::append(text, character);
    vterm_input_write(vterm, text.data(), text.size());
    vterm_free(vterm);
    const bool ownGlyph = seen.glyphs == 2 && !seen.combined && seen.character == character;
    return ownGlyph && (seen.width == 1 || seen.width == 2) ? seen.width : 0;
}

} // namespace

int TerminalCharacterWidths::of(char32_t character)
{
    if (character < 0x80)
        return character >= 0x20 && character < 0x7f ? 1 : 0;
    if (character > lastCharacter || (character >= 0x80 && character < 0xa0))
        return 0;
    std::atomic<Page *> &slot = pages[character >> pageBits];
    Page *page = slot.load(std::memory_order_acquire);
    if (!page) {
        auto made = std::make_unique<Page>();
        if (slot.compare_exchange_strong(page, made.get(), std::memory_order_acq_rel))
            page = made.release();
    }
    std::atomic<unsigned char> &answer = page->answers[character & (pageSize - 1)];
    const unsigned char known = answer.load(std::memory_order_relaxed);
    if (known != 0)
        return known - 1;
    const int width = askLibvterm(character);
    answer.store(static_cast<unsigned char>(width + 1), std::memory_order_relaxed);
    return width;
}
