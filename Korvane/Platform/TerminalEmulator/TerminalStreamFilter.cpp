#include "Korvane/Platform/TerminalEmulator/TerminalStreamFilter.h"

#include <cstring>

namespace {

constexpr char ESC = '\x1b';
constexpr size_t maximumPrivateSequence = 64;

bool startsString(char c)
{
    return c == 'P' || c == 'X' || c == '^' || c == '_';
}

} // namespace

void TerminalStreamFilter::feed(const char *data, size_t size, Sink &sink)
{
    size_t i = 0;
    size_t runStart = 0;
    const auto flushRun = [&](size_t end) {
        if (end > runStart)
            sink.passThrough(data + runStart, end - runStart);
        runStart = end;
    };
    const auto releaseHeld = [&] {
        if (!m_held.empty())
            sink.passThrough(m_held.data(), m_held.size());
        m_held.clear();
        m_state = State::ground;
    };
    const auto finishCommand = [&](std::string_view terminator) {
        if (!m_commandTooLong)
            sink.operatingSystemCommand(m_command, terminator);
        m_command.clear();
        m_commandTooLong = false;
        m_state = State::ground;
    };

    while (i < size) {
        switch (m_state) {
        case State::ground: {
            const void *found = std::memchr(data + i, ESC, size - i);
            if (!found) {
                i = size;
                break;
            }
            const size_t p = static_cast<size_t>(static_cast<const char *>(found) - data);
            if (p + 1 >= size) {
                flushRun(p);
                m_held.assign(1, ESC);
                m_state = State::escape;
                i = runStart = size;
                break;
            }
            const char next = data[p + 1];
            if (next == ']') {
                flushRun(p);
                m_command.clear();
                m_commandTooLong = false;
                m_state = State::command;
                i = runStart = p + 2;
            } else if (startsString(next)) {
                m_state = State::string;
                i = p + 2;
            } else if (next == 'c') {
                flushRun(p);
                sink.fullReset();
                i = p + 2;
            } else if (next == '[') {
                if (p + 2 >= size) {
                    flushRun(p);
                    m_held.assign("\x1b[");
                    m_state = State::csiEntry;
                    i = runStart = size;
                } else if (data[p + 2] == '?') {
                    flushRun(p);
                    m_held.assign("\x1b[?");
                    m_state = State::csiPrivate;
                    i = runStart = p + 3;
                } else if (data[p + 2] == '3') {
                    if (p + 3 >= size) {
                        flushRun(p);
                        m_held.assign("\x1b[3");
                        m_state = State::csiThree;
                        i = runStart = size;
                    } else if (data[p + 3] == 'J') {
                        flushRun(p);
                        sink.eraseScrollback();
                        i = runStart = p + 4;
                    } else {
                        i = p + 1;
                    }
                } else {
                    i = p + 1;
                }
            } else {
                i = p + 1;
            }
            break;
        }
        case State::escape: {
            // Only reached at the start of a chunk: the previous one ended with ESC.
            const char c = data[i];
            if (c == ']') {
                m_held.clear();
                m_command.clear();
                m_commandTooLong = false;
                m_state = State::command;
                i = runStart = i + 1;
            } else if (c == '[') {
                m_held.push_back(c);
                m_state = State::csiEntry;
                i = runStart = i + 1;
            } else if (c == 'c') {
                sink.fullReset();
                releaseHeld();
            } else if (startsString(c)) {
                releaseHeld();
                m_state = State::string;
                i = i + 1;
            } else {
                releaseHeld();
            }
            break;
        }
        case State::csiEntry: {
            const char c = data[i];
            if (c == '?') {
                m_held.push_back(c);
                m_state = State::csiPrivate;
                i = runStart = i + 1;
            } else if (c == '3') {
                m_held.push_back(c);
                m_state = State::csiThree;
                i = runStart = i + 1;
            } else {
                releaseHeld();
            }
            break;
        }
        case State::csiThree: {
            if (data[i] == 'J') {
                m_held.clear();
                m_state = State::ground;
                sink.eraseScrollback();
                i = runStart = i + 1;
            } else {
                releaseHeld();
            }
            break;
        }
        case State::csiPrivate: {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c >= 0x20 && c <= 0x3f) {
                m_held.push_back(char(c));
                i = runStart = i + 1;
                if (m_held.size() > maximumPrivateSequence)
                    releaseHeld(); // libvterm parses the rest of an overlong sequence on its own
            } else if (c >= 0x40 && c <= 0x7e) {
                m_held.push_back(char(c));
                i = runStart = i + 1;
                std::string sequence;
                sequence.swap(m_held);
                m_state = State::ground;
                sink.privateModeSequence(sequence);
            } else if (c == ESC) {
                // An ESC cancels the sequence and starts a new one, which this filter must see.
                releaseHeld();
            } else {
                releaseHeld();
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
            const void *found = std::memchr(data + i, ESC, size - i);
            if (!found) {
                i = size;
                break;
            }
            const size_t p = static_cast<size_t>(static_cast<const char *>(found) - data);
            if (p + 1 >= size) {
                m_state = State::stringEscape;
                i = size;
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
            m_state = State::ground;
            if (data[i] == '\\')
                ++i;
            break;
        }
        }
    }
    flushRun(size);
}
