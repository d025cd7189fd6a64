/*
 * Checks how a title and a symbol name become a button: the disconnect label's title and symbol,
 * symbol names mapped to theme icon names with a fallback icon, '&' doubled so it is shown rather
 * than read as a mnemonic, and tooltips that show their text literally even when it looks like
 * markup.
 */
#include "Korvane/Platform/Widgets/LabelledIcon.h"

#include "Korvane/Platform/Widgets/PlainTextToolTip.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"
#include "support/ToolTipText.h"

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
    // An unmapped symbol gives a null icon, not a fallback.
    EXPECT_TRUE(SymbolIcons::icon(QStringLiteral("no.such.symbol")).isNull());

    QPushButton button;
    labelledIcon(QStringLiteral("Suchen & Finden"), QStringLiteral("magnifyingglass")).applyTo(&button);
    // Qt takes a single & in button text as a shortcut marker; doubling it shows the character.
    EXPECT_EQ(button.text(), QStringLiteral("Suchen && Finden"));
}

TEST(PlainTextToolTip, ShowsTheTextsOwnCharacters)
{
    const QString texts[] = {
        QStringLiteral("<b>fett</b><img src=\"x.png\">"),
        QStringLiteral("a & b &amp; <c>"),
        QStringLiteral("/home/anna/<script>"),
        QStringLiteral("einfach"),
        QStringLiteral("  zwei  Leerzeichen "),
    };
    for (const QString &text : texts)
        EXPECT_EQ(toolTipText(plainTextToolTip(text)), text) << text.toStdString();
    EXPECT_EQ(toolTipText(plainTextToolTip(QStringLiteral("Zeile 1\nZeile <2>"))),
              QStringLiteral("Zeile 1\nZeile <2>"));
    // An empty text gives an empty tooltip, so none is shown.
    EXPECT_TRUE(plainTextToolTip(QString()).isEmpty());

    QPushButton button;
    labelledIcon(QStringLiteral("<i>Suchen</i>"), QStringLiteral("magnifyingglass")).applyTo(&button);
    EXPECT_EQ(toolTipText(button.toolTip()), QStringLiteral("<i>Suchen</i>"));
}
