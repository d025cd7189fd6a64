#pragma once

#include <QString>

// Text that comes from outside (file names, paths, server texts) on its way into a widget. Such text is never read
// as markup or mnemonics, and a tab or control character in it must not break the line or start a shortcut column;
// the operations behind the widget keep using the real text.
namespace OutsideText {

// The text on one line: every control character (tabs and line breaks included) shown as a visible stand-in.
QString oneLine(const QString &text);

// oneLine() with "&" doubled, for the text of a button, a menu entry or an action.
QString buttonText(const QString &text);

// plainTextToolTip() of oneLine(): a tooltip that shows exactly the text, on one line.
QString toolTip(const QString &text);

} // namespace OutsideText
