/*
 * Checks that every symbol SymbolIcons knows maps to an icon the Adwaita theme provides, and that
 * "eye.slash" maps to "view-conceal-symbolic".
 */
#include "Korvane/Platform/Widgets/SymbolIcons.h"

#include <QIcon>
#include <gtest/gtest.h>

TEST(SymbolIcons, EverySymbolNamesAnIconOfTheShippedTheme)
{
    // The offscreen platform knows no icon folders; a desktop platform gives these.
    QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    ASSERT_FALSE(SymbolIcons::symbols().isEmpty());
    for (const QString &symbol : SymbolIcons::symbols()) {
        const QString name = SymbolIcons::themeName(symbol);
        // A theme may ship a name only as its "-symbolic" variant, so either form counts as found.
        EXPECT_TRUE(QIcon::hasThemeIcon(name) || QIcon::hasThemeIcon(name + QStringLiteral("-symbolic")))
            << symbol.toStdString() << " -> " << name.toStdString();
    }
    EXPECT_EQ(SymbolIcons::icon(QStringLiteral("eye.slash")).name(), QStringLiteral("view-conceal-symbolic"));
}
