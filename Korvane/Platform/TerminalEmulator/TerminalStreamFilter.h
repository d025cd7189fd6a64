#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Sits between the child's output and libvterm and takes out what libvterm 0.1.4 gets wrong:
// - operating system commands (ESC ] ... BEL or ESC \): libvterm drops one that is split across two writes, and it
//   knows neither OSC 7 nor colour queries. The filter collects them whole, across any number of chunks;
// - DEC private mode sequences (ESC [ ? ... h/l) go out whole, so that the emulator can look at them with
//   its state up to date (ESC [ ? 1049 l must not restore the cursor when the normal screen is already shown);
// - ESC [ 3 J (erase the scroll-back), which libvterm ignores, and ESC c (full reset), which must also leave the
//   alternate screen.
// Everything else passes unchanged, in order. DCS, APC, PM and SOS strings pass through untouched, so an
// ESC ] inside them is not mistaken for a command.
class TerminalStreamFilter {
public:
    class Sink {
    public:
        virtual void passThrough(const char *data, size_t size) = 0;
        // The text between ESC ] and the terminator; `terminator` is "\a" or "\x1b\\", for replies.
        virtual void operatingSystemCommand(std::string_view payload, std::string_view terminator) = 0;
        // A whole ESC [ ? ... sequence, final byte included; the sink passes it on itself.
        virtual void privateModeSequence(std::string_view sequence) = 0;
        virtual void eraseScrollback() = 0;
        // Called before ESC c passes through.
        virtual void fullReset() = 0;

    protected:
        ~Sink() = default;
    };

    // Longer commands are dropped whole (titles are short; nothing Korvane reads is long).
    static constexpr size_t maximumCommandSize = 8192;

    void feed(const char *data, size_t size, Sink &sink);

private:
    enum class State {
        ground,
        escape,        // held: ESC
        csiEntry,      // held: ESC [
        csiThree,      // held: ESC [ 3
        csiPrivate,    // held: ESC [ ? ...
        command,       // inside ESC ] ...
        commandEscape, // inside ESC ] ... ESC
        string,        // inside a DCS, APC, PM or SOS string (passed through)
        stringEscape,  // an ESC at the end of a chunk inside such a string
    };

    State m_state = State::ground;
    std::string m_held;
    std::string m_command;
    bool m_commandTooLong = false;
};
