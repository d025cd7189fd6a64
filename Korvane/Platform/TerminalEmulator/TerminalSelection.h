#pragma once

#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include <QString>
#include <QtGlobal>
#include <compare>

// The selection of a terminal's text, without widgets: where it started (the anchor), how far it reaches (the
// extent) and whether it grows by characters, words or lines. Positions use the numbering of the screen that is shown
// (see TerminalEmulator). A character selection runs between cell boundaries (column 0 ... columns()); word and line
// selections grow from the cells that were clicked to the whole words or lines under them.
class TerminalSelection {
public:
    struct Position {
        qint64 line = 0;
        int column = 0;
        auto operator<=>(const Position &) const = default;
    };
    enum class Mode { character, word, line };
    // From `start` up to, not including, `end`.
    struct Range {
        Position start;
        Position end;
        bool contains(qint64 line, int column) const;
        bool touchesLine(qint64 line) const { return line >= start.line && line <= end.line; }
    };

    explicit TerminalSelection(const TerminalEmulator &emulator)
        : m_emulator(emulator)
    {}

    // Something is selected (a character selection only once its extent left the anchor).
    bool hasSelection() const { return m_hasSelection; }
    // A drag is under way.
    bool isSelecting() const { return m_selecting; }
    Mode mode() const { return m_mode; }

    // A press starts a drag at `position`: a boundary for a character selection, a cell for a word or line selection.
    // Word and line selections select at once.
    void begin(Mode mode, Position position);
    void extendTo(Position position);
    // The drag is over; the selection stays.
    void finish() { m_selecting = false; }
    // False when there was nothing to clear.
    bool clear();
    // Everything from the first line of the shown screen's history to its last line that is not blank.
    void selectAll();

    Range range() const;
    QString text() const;
    // Whether output that changed `changed` lines takes the selection's text away: it was overwritten, or its first
    // line left the history.
    bool isInvalidatedBy(const TerminalEmulator::LineRange &changed) const;

    // Where a word of the line begins and ends around a cell; a cell outside a word is its own word.
    Position wordStart(Position position) const;
    Position wordEnd(Position position) const;

private:
    const TerminalEmulator &m_emulator;
    bool m_hasSelection = false;
    bool m_selecting = false;
    Mode m_mode = Mode::character;
    Position m_anchor;
    Position m_extent;
};
