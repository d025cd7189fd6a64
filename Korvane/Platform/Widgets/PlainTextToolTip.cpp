#include "Korvane/Platform/Widgets/PlainTextToolTip.h"

#include <QTextDocument>

QString plainTextToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
