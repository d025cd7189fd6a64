#pragma once

#include <QIcon>

class QCoreApplication;

// How Korvane appears on the desktop beside its desktop file "org.vantrel.Korvane.desktop": its own icon and
// German texts also where Qt draws them itself.
namespace DesktopIdentity {

// The application icon, built into the program so that the window shows it also when Korvane runs from its
// build folder; an installation puts the same picture into the icon theme for the desktop file.
QIcon applicationIcon();

// Loads Qt's German catalogue (Debian's qt6-translations-l10n) into `application`, so that file dialogs,
// message-box buttons and a text field's context menu are German like the rest. Korvane's own texts are German
// already and need no catalogue. Returns false, and leaves Qt's texts English, when the catalogue is missing.
bool installGermanQtTexts(QCoreApplication &application);

} // namespace DesktopIdentity
