#pragma once

#include <QColor>
#include <QList>

class TerminalEmulatorView;

// How a terminal session's view looks and behaves: Dracula colours, a 13 px fixed font, Alt as meta, mouse reports,
// 10,000 lines of history, the context menu. The benchmarks and the demo apply the same, so that they measure and
// show what a session does.
namespace TerminalSessionLook {

// ANSI colours 0 to 15.
QList<QColor> palette();
void applyTo(TerminalEmulatorView &view);

} // namespace TerminalSessionLook
