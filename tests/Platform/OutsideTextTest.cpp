/*
 * Checks how text from outside the program is shown: oneLine turns tabs, line breaks and DEL into
 * visible symbols and other line-breaking or kept-byte characters into the replacement character,
 * markup stays text, button text doubles '&', and a tooltip built from any text renders back to
 * exactly that text.
 */
#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/FileNameBytes.h"

#include <QTextDocument>
#include <gtest/gtest.h>

TEST(OutsideText, ControlCharactersShowOnOneLineAndMarkupStaysText)
{
    const QList<std::pair<QString, QString>> oneLine = {
        {QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt")},
        {QStringLiteral("a\tb"), QStringLiteral("a\u2409b")},
        {QStringLiteral("zwei\nZeilen\r"), QStringLiteral("zwei\u240AZeilen\u240D")},
        {QString::fromUtf16(u"nel\u0085del\u007F"), QStringLiteral("nel\uFFFDdel\u2421")},
        {QString::fromUtf16(u"para\u2029graph"), QStringLiteral("para\uFFFDgraph")},
        {QStringLiteral("<b>x</b> & ä"), QStringLiteral("<b>x</b> & ä")},
        {FileNameBytes::decode(QByteArray("caf\xE9.txt")), QStringLiteral("caf\uFFFD.txt")},
    };
    for (const auto &[text, shown] : oneLine)
        EXPECT_EQ(OutsideText::oneLine(text), shown) << text.toStdString();

    EXPECT_EQ(OutsideText::buttonText(QStringLiteral("R&D\tneu")), QStringLiteral("R&&D\u2409neu"));

    // A tooltip shows the text itself, whatever markup it looks like.
    for (const QString &text : {QStringLiteral("<b>x</b>"), QStringLiteral("R&D"), QStringLiteral("a &amp; b"),
                                QStringLiteral("  zwei  Leerzeichen")}) {
        QTextDocument document;
        document.setHtml(OutsideText::toolTip(text));
        // Rendering the tooltip as HTML and reading back its plain text gives what a user would
        // see.
        EXPECT_EQ(document.toPlainText(), text) << text.toStdString();
    }
    // No text gives no tooltip.
    EXPECT_TRUE(OutsideText::toolTip(QString()).isEmpty());
}
