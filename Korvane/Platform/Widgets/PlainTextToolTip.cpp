#include "Korvane/Platform/Widgets/PlainTextToolTip.h"

#include <QTextDocument>

QString plainTextToolTip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // Rich text collapses blanks: a blank next to another one, or at the start or end of a line, becomes a no-break
    // space, so that every blank shows and long texts still wrap at single ones.
    QString kept = text;
    const auto isBlank = [&](qsizetype i) { return kept.at(i) == u' ' || kept.at(i) == QChar::Nbsp; };
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i) != u' ')
            continue;
        const bool lineStart = i == 0 || kept.at(i - 1) == u'\n';
        const bool lineEnd = i + 1 == kept.size() || kept.at(i + 1) == u'\n';
        if (lineStart || lineEnd || isBlank(i - 1) || (i + 1 < kept.size() && kept.at(i + 1) == u' '))
            kept[i] = QChar::Nbsp;
    }
    return Qt::convertFromPlainText(kept, Qt::WhiteSpaceNormal);
}
