#pragma once

#include <QString>

// The one way to set a tooltip in the window. Qt guesses whether a tooltip is rich text, so a tooltip made of
// outside text (a remote title, a profile name, a host, a path, an error) could render markup or load images; this
// gives the text as rich text that shows exactly its characters, line breaks included. An empty text stays empty
// (no tooltip).
QString plainTextToolTip(const QString &text);
