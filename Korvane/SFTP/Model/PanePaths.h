#pragma once

#include <QString>

// Path rules of the two panes. Paths are handled as text: "~" is a name like any other and links are not
// resolved.
namespace PanePaths {

// A typed path without the blanks and tabs around it; line breaks stay, so a pasted line break never names
// another folder.
QString trimmedBlanksAndTabs(const QString &text);

// The parent as the system's path strings give it: trailing slashes do not count, the parent of "/usr/lib" is
// "/usr", the parent of "/usr" and of "/" is "/", the parent of a single relative name is empty.
QString parentPath(const QString &path);

} // namespace PanePaths
