/*
 * This test helper turns the shown screen of a TerminalEmulator into plain text. It reads each
 * row's cells through lineCells and each cell's characters through cellCharacters.
 */
#pragma once

#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"

#include <QString>
#include <QStringList>
#include <vector>

// The rows of the shown screen, trailing blanks of each row and trailing empty rows dropped, joined with "\n".
inline QString screenText(const TerminalEmulator &emulator)
{
    QStringList rows;
    std::vector<TerminalCell> scratch;
    const qint64 top = emulator.isAlternateScreen() ? 0 : emulator.screenTopLine();
    for (int row = 0; row < emulator.rows(); ++row) {
        const TerminalCell *cells = nullptr;
        bool wrapped = false;
        const int count = emulator.lineCells(top + row, &cells, &wrapped, scratch);
        QString text;
        for (int c = 0; c < count; ++c) {
            // The trailing half of a wide character carries no text of its own; skipping it puts
            // the character in the row only once.
            if (cells[c].flags & TerminalCell::wideTail)
                continue;
            char32_t storage = 0;
            for (const char32_t ch : emulator.cellCharacters(cells[c], storage))
                text += QString::fromUcs4(&ch, 1);
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        rows << text;
    }
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows.join(QLatin1Char('\n'));
}
