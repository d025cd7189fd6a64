#include "Korvane/Platform/TerminalEmulator/TerminalStreamFilter.h"

#include "Korvane/Platform/TerminalEmulator/TerminalTextScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr char ESC = '\x1b';
constexpr size_t maximumPrivateSequence = 64;
constexpr char replacementCharacter[] = "\xef\xbf\xbd";

bool startsString(char c)
{
    return c == 'X' || c == '^' || c == '_';
}

// The first ESC or byte of 0x80 and above at or after `from`; `size` when there is none. Plain ASCII text is by far
// the most common output, so it is skipped eight bytes at a time.
size_t findEscapeOrNonAscii(const char *data, size_t from, size_t size)
{
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t highBits = 0x8080808080808080;
    constexpr uint64_t escapes = ones * uint8_t(ESC);
    size_t i = from;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        const uint64_t withoutEscapes = word ^ escapes; // a zero byte where an ESC was
        if (((word | ((withoutEscapes - ones) & ~withoutEscapes)) & highBits) != 0)
            break;
    }
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == uint8_t(ESC) || c >= 0x80)
            return i;
    }
    return size;
}

bool isDesignationIntermediate(char c)
{
    return c == '(' || c == ')' || c == '*' || c == '+' || c == '-' || c == '.' || c == '/';
}

struct Utf8Sequence {
    enum class Kind { valid, illFormed, unfinished };
    Kind kind;
    // valid: the whole sequence; illFormed: the longest start of a well-formed sequence (at least one byte), which
    // one U+FFFD replaces; unfinished: every byte there was.
    size_t length;
    char32_t codePoint = 0;
};

// Reads the sequence at the start of `data` (its first byte is 0x80 or above) by the rules of RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF.
Utf8Sequence inspectUtf8(const char *data, size_t available)
{
    const auto lead = static_cast<unsigned char>(data[0]);
    size_t length = 0;
    char32_t codePoint = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return {Utf8Sequence::Kind::illFormed, 1};
    }
    for (size_t k = 1; k < length; ++k) {
        if (k >= available)
            return {Utf8Sequence::Kind::unfinished, available};
        const auto c = static_cast<unsigned char>(data[k]);
        if (c < low || c > high)
            return {Utf8Sequence::Kind::illFormed, k};
        low = 0x80;
        high = 0xbf;
        codePoint = (codePoint << 6) | (c & 0x3f);
    }
    return {Utf8Sequence::Kind::valid, length, codePoint};
}

bool isC1Control(char32_t codePoint)
{
    return codePoint >= 0x80 && codePoint < 0xa0;
}

// The end of the text that starts at `from`: printable ASCII, CR, LF and whole well-formed UTF-8 sequences of
// anything but C1 controls.
size_t textEnd(const char *data, size_t from, size_t size)
{
    size_t i = from;
    while ((i = TerminalTextScan::end<TerminalTextScan::Kind::text>(data, i, size)) < size) {
        if (static_cast<unsigned char>(data[i]) < 0x80)
            return i;
        const Utf8Sequence sequence = inspectUtf8(data + i, size - i);
        if (sequence.kind != Utf8Sequence::Kind::valid || isC1Control(sequence.codePoint))
            return i;
        i += sequence.length;
    }
    return size;
}

// The status requests (DECRQSS) libvterm answers; for any other it formats its answer with a bad format string and
// reads an integer as a string pointer.
bool isAnsweredStatusRequest(std::string_view request)
{
    return request == "$qm" || request == "$qr" || request == "$qs" || request == "$q q" || request == "$q\"q";
}

bool isIntermediate(unsigned char c)
{
    return c >= 0x20 && c <= 0x2f;
}

// The length of a whole control sequence at `data` (which starts with ESC [) that libvterm may parse as it stands:
// no "?" leader, no control characters inside, parameters of at most four digits and at most
// maximumCsiSeparators separators, and neither REP, nor a mode change, nor a scroll region or reset (final byte r or
// p), nor ESC [ 3 J. 0 for anything else, which then
// goes through the careful path byte by byte. Nearly every sequence a program sends (colours, cursor moves) is plain.
size_t plainControlSequenceLength(const char *data, size_t size)
{
    size_t i = 2;
    if (i < size && data[i] == '?')
        return 0;
    while (i < size && static_cast<unsigned char>(data[i]) >= 0x3c && static_cast<unsigned char>(data[i]) <= 0x3f)
        ++i;
    int digits = 0;
    int separators = 0;
    for (; i < size; ++i) {
        const char c = data[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 4)
                return 0;
        } else if (c == ';' || c == ':') {
            if (++separators > TerminalStreamFilter::maximumCsiSeparators)
                return 0;
            digits = 0;
        } else {
            break;
        }
    }
    while (i < size && isIntermediate(static_cast<unsigned char>(data[i])))
        ++i;
    if (i >= size)
        return 0;
    const auto final = static_cast<unsigned char>(data[i]);
    if (final < 0x40 || final > 0x7e || final == 'b' || final == 'h' || final == 'l' || final == 'r' || final == 'p' ||
        (final == 'J' && i == 3 && data[2] == '3'))
        return 0;
    return i + 1;
}

} // namespace

size_t TerminalStreamFilter::takeNonAscii(const char *data, size_t p, size_t size, size_t &runStart, Sink &sink)
{
    const Utf8Sequence sequence = inspectUtf8(data + p, size - p);
    if (sequence.kind == Utf8Sequence::Kind::valid && !isC1Control(sequence.codePoint))
        return p + sequence.length;
    if (p > runStart)
        sink.passThrough(data + runStart, p - runStart);
    switch (sequence.kind) {
    case Utf8Sequence::Kind::valid:
        break; // a C1 control: dropped
    case Utf8Sequence::Kind::illFormed:
        sink.passThrough(replacementCharacter, 3);
        break;
    case Utf8Sequence::Kind::unfinished:
        m_heldSequence.assign(data + p, sequence.length);
        break;
    }
    runStart = p + sequence.length;
    return runStart;
}

size_t TerminalStreamFilter::finishHeldSequence(const char *data, size_t size, Sink &sink)
{
    const size_t held = m_heldSequence.size();
    const size_t added = std::min(size, 4 - held);
    m_heldSequence.append(data, added);
    const Utf8Sequence sequence = inspectUtf8(m_heldSequence.data(), m_heldSequence.size());
    if (sequence.kind == Utf8Sequence::Kind::unfinished)
        return added; // still not whole: this chunk was too short
    if (sequence.kind == Utf8Sequence::Kind::illFormed)
        sink.passThrough(replacementCharacter, 3);
    else if (!isC1Control(sequence.codePoint))
        sink.passThrough(m_heldSequence.data(), sequence.length);
    m_heldSequence.clear();
    // The held bytes were the start of a well-formed sequence, so the sequence reaches past them.
    return sequence.length - held;
}

void TerminalStreamFilter::startControlSequence()
{
    m_held.assign("\x1b[");
    m_state = State::csi;
    m_csiPhase = CsiPhase::leader;
    m_csiLeaders = 0;
    m_csiIntermediates = 0;
    m_csiSeparators = 0;
    m_csiValue = 0;
    m_csiHasDigits = false;
    m_csiFirstValue = 0;
    m_csiParametersDropped = false;
}

void TerminalStreamFilter::endParameter()
{
    if (m_csiParametersDropped)
        return;
    if (m_csiSeparators == 0)
        m_csiFirstValue = m_csiValue;
    if (m_csiHasDigits)
        m_held += std::to_string(m_csiValue);
    m_csiValue = 0;
    m_csiHasDigits = false;
}

void TerminalStreamFilter::takeControlSequenceByte(unsigned char c, Sink &sink)
{
    if (m_csiPhase == CsiPhase::leader) {
        if (c >= 0x3c && c <= 0x3f) {
            if (++m_csiLeaders <= maximumCsiPart)
                m_held.push_back(char(c));
            return;
        }
        m_csiPhase = CsiPhase::parameters;
    }
    if (m_csiPhase == CsiPhase::parameters) {
        if (c >= '0' && c <= '9') {
            if (!m_csiParametersDropped) {
                m_csiValue = std::min<uint32_t>(m_csiValue * 10 + (c - '0'), maximumCsiValue);
                m_csiHasDigits = true;
            }
            return;
        }
        if (c == ';' || c == ':') {
            endParameter();
            if (m_csiSeparators == maximumCsiSeparators)
                m_csiParametersDropped = true;
            if (!m_csiParametersDropped) {
                m_held.push_back(char(c));
                ++m_csiSeparators;
            }
            return;
        }
        endParameter();
        m_csiPhase = CsiPhase::intermediates;
    }
    if (isIntermediate(c)) {
        if (++m_csiIntermediates <= maximumCsiPart)
            m_held.push_back(char(c));
        return;
    }
    std::string sequence;
    sequence.swap(m_held);
    m_state = State::ground;
    if (c < 0x40 || c > 0x7e)
        return; // not a sequence: libvterm would drop it with this byte
    sequence.push_back(char(c));
    if (m_csiLeaders == 1 && sequence[2] == '?')
        sink.privateModeSequence(sequence);
    else if (c == 'b' && m_csiLeaders == 0 && m_csiIntermediates == 0)
        sink.repeatCharacter(int(std::max<uint32_t>(m_csiFirstValue, 1)));
    else if ((c == 'h' || c == 'l') && m_csiLeaders == 0 && m_csiIntermediates == 0)
        sink.ansiModeSequence(sequence);
    else if (c == 'r' || c == 'p')
        sink.layoutSequence(sequence);
    else if (sequence == "\x1b[3J")
        sink.eraseScrollback();
    else
        sink.passThrough(sequence.data(), sequence.size());
}

void TerminalStreamFilter::feed(const char *data, size_t size, Sink &sink)
{
    size_t i = 0;
    size_t runStart = 0;
    const auto flushRun = [&](size_t end) {
        if (end > runStart)
            sink.passThrough(data + runStart, end - runStart);
        runStart = end;
    };
    const auto finishCommand = [&](std::string_view terminator) {
        if (m_commandTooLong) {
        } else if (!m_commandIsDeviceControl) {
            sink.operatingSystemCommand(m_command, terminator);
        } else if (isAnsweredStatusRequest(m_command)) {
            const std::string request = "\x1bP" + m_command + "\x1b\\";
            sink.passThrough(request.data(), request.size());
        }
        m_command.clear();
        m_commandTooLong = false;
        m_state = State::ground;
    };
    const auto startCommand = [&](bool deviceControl) {
        m_held.clear();
        m_command.clear();
        m_commandTooLong = false;
        m_commandIsDeviceControl = deviceControl;
        m_state = State::command;
    };

    if (!m_heldSequence.empty())
        i = runStart = finishHeldSequence(data, size, sink);

    while (i < size) {
        switch (m_state) {
        case State::ground: {
            const size_t end = textEnd(data, i, size);
            if (end - i >= minimumPlainText) {
                flushRun(i);
                sink.plainText(data + i, end - i);
                runStart = end;
            }
            if (end == size) {
                i = size;
                break;
            }
            const auto c = static_cast<unsigned char>(data[end]);
            if (c >= 0x80) {
                i = takeNonAscii(data, end, size, runStart, sink);
                break;
            }
            if (c != uint8_t(ESC)) {
                i = end + 1; // a control character, in the run
                break;
            }
            const size_t p = end;
            const auto next = p + 1 < size ? static_cast<unsigned char>(data[p + 1]) : 0u;
            if (next == ']' || next == 'P') {
                flushRun(p);
                startCommand(next == 'P');
                i = runStart = p + 2;
            } else if (next == '[') {
                const size_t plain = plainControlSequenceLength(data + p, size - p);
                if (plain > 0) {
                    i = p + plain;
                } else {
                    flushRun(p);
                    startControlSequence();
                    i = runStart = p + 2;
                }
            } else if (startsString(char(next))) {
                m_state = State::string;
                i = p + 2;
            } else if (next == 'c') {
                flushRun(p);
                sink.fullReset();
                i = p + 2;
            } else if (next == '7' || next == '8') {
                flushRun(p);
                sink.savedCursorSequence(std::string_view(data + p, 2));
                i = runStart = p + 2;
            } else if (next >= 0x30 && next <= 0x7e) {
                i = p + 2; // a complete escape sequence
            } else {
                // The chunk ends after the ESC, or what follows needs a closer look: libvterm runs control
                // characters at once and skips NUL, DEL and bytes of 0x80 and above while it waits for the rest,
                // and it ignores intermediate bytes before "[", "]" and "P".
                flushRun(p);
                m_held.assign(1, ESC);
                m_state = State::escape;
                i = runStart = p + 1;
            }
            break;
        }
        case State::escape: {
            const auto c = static_cast<unsigned char>(data[i]);
            i = runStart = i + 1;
            if (c == uint8_t(ESC)) {
                m_held.assign(1, ESC); // starts over
            } else if (c == 0x18 || c == 0x1a) {
                m_held.clear();
                m_state = State::ground;
            } else if (c == 0 || c == 0x7f || c >= 0x80) {
                // skipped
            } else if (c < 0x20) {
                sink.passThrough(data + i - 1, 1);
            } else if (isIntermediate(c)) {
                if (m_held.size() <= maximumCsiPart)
                    m_held.push_back(char(c));
            } else if (c == ']' || c == 'P') {
                startCommand(c == 'P');
            } else if (c == '[') {
                startControlSequence();
            } else if (m_held.size() == 1 && (c == '7' || c == '8')) {
                m_held.push_back(char(c));
                sink.savedCursorSequence(m_held);
                m_held.clear();
                m_state = State::ground;
            } else if (m_held.size() == 1 && startsString(char(c))) {
                const char start[] = {ESC, char(c)};
                sink.passThrough(start, 2);
                m_held.clear();
                m_state = State::string;
            } else {
                if (c == 'c' && m_held.size() == 1)
                    sink.fullReset();
                m_held.push_back(char(c));
                if (m_held.size() >= 3 && isDesignationIntermediate(m_held[1]))
                    sink.characterSetDesignation(m_held);
                else
                    sink.passThrough(m_held.data(), m_held.size());
                m_held.clear();
                m_state = State::ground;
            }
            break;
        }
        case State::csi: {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c == uint8_t(ESC)) {
                // libvterm drops an unfinished sequence at an ESC, which starts the next one.
                m_held.clear();
                m_state = State::ground;
                runStart = i;
                break;
            }
            i = runStart = i + 1;
            if (c == 0x18 || c == 0x1a || c >= 0x80) {
                m_held.clear(); // cancelled, or not a sequence: libvterm drops it with this byte
                m_state = State::ground;
            } else if (c == 0 || c == 0x7f) {
                // skipped
            } else if (c < 0x20) {
                sink.passThrough(data + i - 1, 1); // run at once; the sequence goes on
            } else {
                takeControlSequenceByte(c, sink);
            }
            break;
        }
        case State::command: {
            while (i < size) {
                const char c = data[i];
                if (c == '\a') {
                    ++i;
                    finishCommand("\a");
                    break;
                }
                if (c == ESC) {
                    ++i;
                    m_state = State::commandEscape;
                    break;
                }
                if (c == '\x18' || c == '\x1a') {
                    // CAN and SUB cancel the command.
                    ++i;
                    m_command.clear();
                    m_commandTooLong = false;
                    m_state = State::ground;
                    break;
                }
                if (m_command.size() < maximumCommandSize)
                    m_command.push_back(c);
                else
                    m_commandTooLong = true;
                ++i;
            }
            runStart = i;
            break;
        }
        case State::commandEscape: {
            if (data[i] == '\\') {
                i = runStart = i + 1;
                finishCommand("\x1b\\");
            } else {
                // Any other escape ends the command unfinished and is processed itself.
                m_command.clear();
                m_commandTooLong = false;
                m_held.assign(1, ESC);
                m_state = State::escape;
                runStart = i;
            }
            break;
        }
        case State::string: {
            // libvterm shows the text of these strings, so it is cleaned as in the ground state.
            const size_t p = findEscapeOrNonAscii(data, i, size);
            if (p == size) {
                i = size;
                break;
            }
            if (data[p] != ESC) {
                i = takeNonAscii(data, p, size, runStart, sink);
                break;
            }
            if (p + 1 >= size) {
                flushRun(p);
                m_held.assign(1, ESC);
                m_state = State::stringEscape;
                i = runStart = size;
            } else if (data[p + 1] == '\\') {
                m_state = State::ground;
                i = p + 2;
            } else {
                m_state = State::ground;
                i = p;
            }
            break;
        }
        case State::stringEscape: {
            if (data[i] == '\\') {
                sink.passThrough("\x1b\\", 2);
                m_held.clear();
                m_state = State::ground;
                i = runStart = i + 1;
            } else {
                m_state = State::escape; // the held ESC starts a sequence of its own
            }
            break;
        }
        }
    }
    flushRun(size);
}
