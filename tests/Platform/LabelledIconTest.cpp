#include "Korvane/Platform/Widgets/LabelledIcon.h"

#include "Korvane/Platform/Widgets/SymbolIcons.h"

#include <QPushButton>
#include <gtest/gtest.h>

TEST(LabelledIcon, DisconnectLabelAndIconFallback)
{
    const LabelledIcon label = disconnectButtonLabel();
    EXPECT_EQ(label.title, QStringLiteral("Trennen"));
    EXPECT_EQ(label.systemImage, QStringLiteral("xmark.circle"));
    EXPECT_EQ(SymbolIcons::themeName(QStringLiteral("arrow.clockwise")), QStringLiteral("view-refresh"));
    // Every mapped symbol gives an icon, from the theme or from the style.
    EXPECT_FALSE(label.icon().isNull());
    EXPECT_TRUE(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());

    QPushButton button;
    labelledIcon(QStringLiteral("Suchen & Finden"), QStringLiteral("magnifyingglass")).applyTo(&button);
    EXPECT_EQ(button.text(), QStringLiteral("Suchen && Finden"));
}
