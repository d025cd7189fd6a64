// TerminalEmulator: the sequences the stream filter hands to the emulator instead of passing them to libvterm.
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "Korvane/Platform/TerminalEmulator/TerminalUtf8.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vterm.h>

namespace {

QString withoutControlCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0))
            result.append(c);
    }
    return result;
}

} // namespace

void TerminalEmulator::handleCharacterSetDesignation(std::string_view sequence)
{
    // ESC ( B and its likes designate ASCII, which is what the shortcut writes; but libvterm's ASCII decoder ends its
    // text at the first byte of UTF-8, where its UTF-8 decoder goes on, and a combining mark at the start of libvterm's
    // text joins the glyph before it only when that one left the cursor beside it. Where the shortcut has libvterm
    // start text is then no longer free, so it takes only ASCII text.
    if (sequence.size() != 3 || sequence[2] != 'B')
        m_otherCharacterSet = true;
    else
        m_asciiCharacterSet = true;
    writeToTerminal(sequence.data(), sequence.size());
}

void TerminalEmulator::handleAnsiModes(std::string_view sequence)
{
    // libvterm 0.1.4 sets or resets only the first mode of the sequence. Insert mode and new-line mode count as on when
    // any of them sets them, and as off only when the first one resets them, which holds also for a libvterm that
    // reads them all.
    const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
    const size_t firstEnd = std::min(parameters.find_first_of(";:"), parameters.size());
    if (sequence.back() == 'l') {
        if (parameters.substr(0, firstEnd) == "4")
            m_insertMode = false;
        if (parameters.substr(0, firstEnd) == "20")
            m_newlineMode = false;
    } else {
        for (size_t start = 0; start <= parameters.size();) {
            const size_t end = std::min(parameters.find_first_of(";:", start), parameters.size());
            if (parameters.substr(start, end - start) == "4")
                m_insertMode = true;
            if (parameters.substr(start, end - start) == "20")
                m_newlineMode = true;
            start = end + 1;
        }
    }
    writeToTerminal(sequence.data(), sequence.size());
}

void TerminalEmulator::repeatCharacter(int count)
{
    // libvterm's own REP repeats a glyph of no width for ever; a repeat is the glyph's text again instead, at most up
    // to the end of the line.
    if (m_lastGlyphWidth < 1)
        return;
    const int times = std::min(count, std::max(1, (m_columns - m_cursorColumn) / m_lastGlyphWidth));
    std::string text;
    for (int i = 0; i < times; ++i) {
        for (int k = 0; k < m_lastGlyphLength; ++k)
            TerminalUtf8::append(text, m_lastGlyph[k]);
    }
    writeToTerminal(text.data(), text.size());
}

void TerminalEmulator::handleCommand(std::string_view payload, std::string_view terminator)
{
    const size_t separator = payload.find(';');
    if (separator == std::string_view::npos)
        return;
    int code = -1;
    const auto parsed = std::from_chars(payload.data(), payload.data() + separator, code);
    if (parsed.ec != std::errc() || parsed.ptr != payload.data() + separator)
        return;
    const std::string_view argument = payload.substr(separator + 1);
    switch (code) {
    case 0:
    case 2: {
        const QString title =
            withoutControlCharacters(QString::fromUtf8(QByteArrayView(argument.data(), qsizetype(argument.size()))));
        if (title != m_title) {
            m_title = title;
            m_titleDirty = true;
        }
        break;
    }
    case 7: {
        std::optional<QString> directory;
        if (!argument.empty())
            directory = QString::fromUtf8(QByteArrayView(argument.data(), qsizetype(argument.size())));
        if (directory != m_currentDirectory) {
            m_currentDirectory = directory;
            m_directoryDirty = true;
        }
        break;
    }
    case 10:
    case 11:
    case 12: {
        if (argument != "?")
            break;
        const uint32_t color = code == 10 ? m_reportedForeground : code == 11 ? m_reportedBackground : m_reportedCursor;
        const auto component = [color](int shift) {
            const unsigned value = (color >> shift) & 0xff;
            return QByteArray::number(value * 257, 16).rightJustified(4, '0');
        };
        m_output += "\x1b]" + QByteArray::number(code) + ";rgb:" + component(16) + '/' + component(8) + '/' +
                    component(0) + QByteArray(terminator.data(), qsizetype(terminator.size()));
        break;
    }
    default:
        break;
    }
}

void TerminalEmulator::handlePrivateModes(std::string_view sequence)
{
    // Autowrap, origin mode, the screen switches: the text shortcut asks libvterm again.
    m_textLayout.known = false;
    const char final = sequence.back();
    const std::string_view parameters = sequence.substr(3, sequence.size() - 4);
    if (final == 'h' && !m_columnMargins) {
        for (size_t start = 0; start <= parameters.size();) {
            const size_t end = std::min(parameters.find_first_of(";:", start), parameters.size());
            if (parameters.substr(start, end - start) == "69")
                m_columnMargins = true;
            start = end + 1;
        }
    }
    const bool plainModes =
        (final == 'h' || final == 'l') && parameters.find_first_not_of("0123456789;") == std::string_view::npos;
    std::string rewritten;
    if (plainModes && final == 'l' && !m_alternateActive && parameters.find("1049") != std::string_view::npos) {
        // Leaving the alternate screen while the normal one is shown: libvterm would restore a cursor that was never
        // saved and move it home. Mode 1047 switches screens the same way without touching the cursor.
        rewritten = "\x1b[?";
        size_t start = 0;
        while (start <= parameters.size()) {
            const size_t end = std::min(parameters.find(';', start), parameters.size());
            const std::string_view parameter = parameters.substr(start, end - start);
            if (start > 0)
                rewritten += ';';
            rewritten += parameter == "1049" ? std::string_view("1047") : parameter;
            start = end + 1;
        }
        rewritten += final;
        sequence = rewritten;
    }
    const bool onAlternate = m_alternateActive;
    writeToTerminal(sequence.data(), sequence.size());
    // libvterm sets or resets the first mode of the sequence only.
    const std::string_view written = sequence.substr(3, sequence.size() - 4);
    const std::string_view first = written.substr(0, written.find_first_of(";:"));
    if ((final != 'h' && final != 'l') || written.find_first_not_of("0123456789;:") != std::string_view::npos ||
        (first != "1048" && first != "1049"))
        return;
    if (final == 'h')
        noteSavedCursor(onAlternate);
    else
        moveRestoredCursor();
}

void TerminalEmulator::handleSavedCursorSequence(std::string_view sequence)
{
    const bool onAlternate = m_alternateActive;
    writeToTerminal(sequence.data(), sequence.size());
    if (sequence.back() == '7')
        noteSavedCursor(onAlternate);
    else
        moveRestoredCursor();
}

void TerminalEmulator::noteSavedCursor(bool onAlternate)
{
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    m_savedCursor = SavedCursor{cursor.row, cursor.row, onAlternate};
}

void TerminalEmulator::moveRestoredCursor()
{
    if (!m_savedCursor || m_savedCursor->row == m_savedCursor->libvtermRow)
        return;
    // A line that left the screen for the history takes the cursor to the top; relative moves, which libvterm bounds
    // (in origin mode to the scroll region), take it there.
    const int target = std::clamp(m_savedCursor->row, 0, m_rows - 1);
    VTermPos cursor;
    vterm_state_get_cursorpos(m_state, &cursor);
    if (target == cursor.row)
        return;
    const std::string move =
        "\x1b[" + std::to_string(std::abs(target - cursor.row)) + (target > cursor.row ? 'B' : 'A');
    vterm_input_write(m_vterm, move.data(), move.size());
    takeCursorFromState();
}

void TerminalEmulator::setReportedColors(uint32_t foreground, uint32_t background, uint32_t cursor)
{
    m_reportedForeground = foreground & 0xffffff;
    m_reportedBackground = background & 0xffffff;
    m_reportedCursor = cursor & 0xffffff;
}
