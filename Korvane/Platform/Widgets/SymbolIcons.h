#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

// Maps the symbol names the views use to freedesktop theme icons, with a Qt style icon when the theme lacks one.
namespace SymbolIcons {

// The freedesktop icon name for a symbol, or an empty text when the table has none.
QString themeName(const QString &symbol);
QIcon icon(const QString &symbol);
// Every symbol the table maps.
QStringList symbols();

} // namespace SymbolIcons
