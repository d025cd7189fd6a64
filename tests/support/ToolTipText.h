#pragma once

// What a user reads in a tooltip: Qt shows it as rich text when it guesses so, else as plain text.
#include <QString>
#include <QTextDocument>

inline QString toolTipText(const QString &toolTip)
{
    QTextDocument document;
    if (Qt::mightBeRichText(toolTip))
        document.setHtml(toolTip);
    else
        document.setPlainText(toolTip);
    return document.toPlainText();
}
