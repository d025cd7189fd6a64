#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Sits between the child's output and libvterm and takes out what libvterm 0.1.4 gets wrong:
// - operating system commands (ESC ] ... BEL or ESC \): libvterm drops one that is split across two writes, and it
//   knows neither OSC 7 nor colour queries. The filter collects them whole, across any number of chunks;
// - DEC private mode sequences (ESC [ ? ... h/l) go out whole, so that the emulator can look at them with
//   its state up to date (ESC [ ? 1049 l must not restore the cursor when the normal screen is already shown);
// - ESC [ 3 J (erase the scroll-back), which libvterm ignores, and ESC c (full reset), which must also leave the
//   alternate screen;
// - ESC 7 and ESC 8 (save and restore the cursor), each a write of its own: libvterm restores a cursor as it was
//   saved, though a resize since then moved the screen's content or left the cursor outside the screen, and the sink
//   must move it before the next byte;
// - text that is not well-formed UTF-8, and the C1 control code points U+0080-U+009F written as UTF-8. libvterm gives
//   those code points a width of -1 and moves its cursor off the screen, where its next write (a tab stop, a line's
//   attributes) lands outside its own arrays. Its decoder also keeps an unfinished sequence across control
//   characters and escape sequences, so "\xc2\r\x95" is U+0095 to it. Each ill-formed part becomes U+FFFD and each
//   C1 code point is dropped: a UTF-8 stream carries its controls as 7-bit escapes, and these code points come from
//   binary files and text decoded with the wrong character set, where reading U+0098 or U+009D as the start of a
//   string would swallow the output that follows.
// - control sequences that libvterm 0.1.4 mishandles: it stores parameters past its 16th beyond its own array, lets
//   numbers overflow, and REP (ESC [ n b) loops for ever after a glyph of no width. Each sequence goes to libvterm
//   with at most 16 parameters of at most 65535 (parameters past the 16th are dropped), and REP goes to the sink.
//   libvterm starts a sequence also after control characters, NUL, DEL, stray bytes and intermediate bytes behind
//   an ESC; the filter follows it through those, so no sequence reaches libvterm unseen.
// - device control strings (ESC P ... ST), collected like commands: libvterm crashes on a status request (DECRQSS)
//   it does not know, so only the requests it answers reach it and every other string is dropped.
// Everything else passes unchanged, in order. APC, PM and SOS strings pass through (their text cleaned the same
// way), so an ESC ] inside them is not mistaken for a command.
//
// Longer runs of text outside any sequence or string (printable ASCII, CR, LF and the well-formed UTF-8 that passes
// unchanged) go to the sink as plain text, so that the emulator can write them without libvterm; for that it also
// learns of what changes how libvterm places such text: the character set designations (ESC ( 0 and the like), the
// ANSI modes (ESC [ 4 h, insert; ESC [ 20 h, new line), and the sequences ending in r or p (the scroll region, the
// soft reset).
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
        // REP: the last character again, `count` times (at least 1).
        virtual void repeatCharacter(int count) = 0;
        // At least minimumPlainText bytes of text outside any sequence or string: bytes 0x20 to 0x7e, CR, LF, and
        // whole well-formed UTF-8 sequences of code points from U+00A0 on.
        virtual void plainText(const char *data, size_t size) = 0;
        // ESC, an intermediate byte of ( ) * + - . or /, any further ones and the final byte: a character set
        // designation; the sink passes it on itself.
        virtual void characterSetDesignation(std::string_view sequence) = 0;
        // A whole ESC [ ... h or l sequence without leader or intermediate bytes (set or reset ANSI modes); the sink
        // passes it on itself.
        virtual void ansiModeSequence(std::string_view sequence) = 0;
        // A whole ESC [ ... sequence ending in r or p, whatever its leader and intermediate bytes, but for ESC [ ? ...
        // (see privateModeSequence): the scroll region (DECSTBM), the soft reset (DECSTR) and their likes. The sink
        // passes it on itself.
        virtual void layoutSequence(std::string_view sequence) = 0;
        // ESC 7 (save the cursor) or ESC 8 (restore it); the sink passes it on itself.
        virtual void savedCursorSequence(std::string_view sequence) = 0;

    protected:
        ~Sink() = default;
    };

    // Longer commands are dropped whole (titles are short; nothing Korvane reads is long).
    static constexpr size_t maximumCommandSize = 8192;
    // libvterm keeps 16 parameters: 15 separators.
    static constexpr int maximumCsiSeparators = 15;
    static constexpr uint32_t maximumCsiValue = 65535;
    // Leader and intermediate bytes libvterm keeps.
    static constexpr int maximumCsiPart = 15;
    // Shorter runs of text pass through with what surrounds them.
    static constexpr size_t minimumPlainText = 8;

    void feed(const char *data, size_t size, Sink &sink);

private:
    enum class State {
        ground,
        escape,        // held: ESC and intermediate bytes
        csi,           // held: ESC [ and what was read of the sequence, parameters already bounded
        command,       // inside ESC ] ... or ESC P ...
        commandEscape, // inside ESC ] ... ESC
        string,        // inside an APC, PM or SOS string (passed through)
        stringEscape,  // held: an ESC at the end of a chunk inside such a string
    };
    enum class CsiPhase { leader, parameters, intermediates };

    void startControlSequence();
    void endParameter();
    void takeControlSequenceByte(unsigned char c, Sink &sink);

    // At `data[p]`, a byte of 0x80 or above in the ground or string state: passes, drops, replaces or holds the
    // UTF-8 sequence it starts. Returns where to go on.
    size_t takeNonAscii(const char *data, size_t p, size_t size, size_t &runStart, Sink &sink);
    // Completes a sequence held from the end of the previous chunk; returns how many bytes of `data` it used.
    size_t finishHeldSequence(const char *data, size_t size, Sink &sink);

    State m_state = State::ground;
    std::string m_held;
    // The start of a UTF-8 sequence at the end of the previous chunk (ground or string state).
    std::string m_heldSequence;
    std::string m_command;
    bool m_commandTooLong = false;
    bool m_commandIsDeviceControl = false;
    CsiPhase m_csiPhase = CsiPhase::leader;
    int m_csiLeaders = 0;
    int m_csiIntermediates = 0;
    int m_csiSeparators = 0;
    uint32_t m_csiValue = 0;
    bool m_csiHasDigits = false;
    uint32_t m_csiFirstValue = 0;
    bool m_csiParametersDropped = false;
};
