/*
 * Text rules for typed and current paths: typed input loses the blanks and tabs around it, and a
 * path's parent is found by cutting at its last slash once trailing slashes are dropped.
 */
#include "Korvane/SFTP/Model/PanePaths.h"

namespace PanePaths {

namespace {

bool isBlankOrTab(QChar character)
{
    return character == QLatin1Char(' ') || character == QLatin1Char('\t');
}

// Keeps a lone "/".
QString withoutTrailingSlashes(QString path)
{
    // Stops at one character, so "/" and "///" both end as "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QString trimmedBlanksAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isBlankOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString parentPath(const QString &path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    // The cut can leave part of a doubled separator: "/usr//lib" gives "/usr/", which is trimmed
    // to "/usr".
    return withoutTrailingSlashes(trimmed.left(slash));
}

} // namespace PanePaths
