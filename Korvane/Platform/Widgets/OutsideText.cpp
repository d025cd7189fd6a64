#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Widgets/PlainTextToolTip.h"

namespace OutsideText {

QString oneLine(const QString &text)
{
    // A name that is not valid UTF-8 keeps its bytes as lone surrogates; a person sees each as U+FFFD.
    QString shown = FileNameBytes::displayed(text);
    for (QChar &character : shown) {
        const char16_t code = character.unicode();
        // C0 controls and DEL have pictures of their own (U+2400 to U+2421); C1 controls get the replacement mark.
        if (code < 0x20)
            character = QChar(char16_t(0x2400 + code));
        else if (code == 0x7F)
            character = QChar(char16_t(0x2421));
        else if (code >= 0x80 && code < 0xA0)
            character = QChar(char16_t(0xFFFD));
        else if (code == 0x2028 || code == 0x2029)
            character = QChar(char16_t(0xFFFD));
    }
    return shown;
}

QString buttonText(const QString &text)
{
    QString shown = oneLine(text);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return shown;
}

QString toolTip(const QString &text)
{
    return plainTextToolTip(oneLine(text));
}

} // namespace OutsideText
