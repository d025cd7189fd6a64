#pragma once

#include <QChar>
#include <QLatin1String>
#include <QString>

// Whether `name` names an entry inside its folder and nothing else: joined to a folder's path it can neither climb
// out ("..", "a/../.."), stay on the folder itself (".", "") nor be cut short by a NUL. Names typed by the user and
// names listed by a server both pass this before they become part of a path.
inline bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}
