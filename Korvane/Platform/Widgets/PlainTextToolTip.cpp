#include "Korvane/Platform/Widgets/PlainTextToolTip.h"

QString plainTextToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // Markup Qt cannot mistake for plain text; blanks are kept as they are (a name may hold two in a row) and long
    // texts still wrap.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style='white-space:pre-wrap'>") + escaped + QStringLiteral("</p>");
}
