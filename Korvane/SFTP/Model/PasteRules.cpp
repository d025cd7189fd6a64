/*
 * Checks for a paste within one side: paths are cleaned with QDir::cleanPath and then compared as
 * strings, to find entries already in the target and folders that would be pasted into themselves.
 */
#include "Korvane/SFTP/Model/PasteRules.h"

#include <QDir>

namespace PasteRules {

QString standardized(const QString &path)
{
    return QDir::cleanPath(path);
}

bool isWithin(const QString &path, const QString &folder)
{
    const QString inner = standardized(path);
    const QString outer = standardized(folder);
    if (inner == outer)
        return true;
    // The added slash keeps siblings apart, so "/a/bc" does not count as lying in "/a/b".
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix);
}

QList<FileItem> itemsToPaste(const QList<FileItem> &items, const QString &target, bool dropItemsAlreadyThere)
{
    const QString folder = standardized(target);
    QList<FileItem> remaining;
    for (const FileItem &item : items) {
        const QString path = standardized(item.path);
        // Appending "/.." and cleaning gives the parent: "/home/u/a.txt" becomes "/home/u", which
        // matches a target of "/home/u".
        if (dropItemsAlreadyThere && standardized(path + QStringLiteral("/..")) == folder)
            continue;
        if (item.kind == FileItemKind::directory && isWithin(folder, path))
            continue;
        remaining.append(item);
    }
    return remaining;
}

bool overwriteRemovesSource(const FileItem &item, const QString &target)
{
    const QString destination = standardized(standardized(target) + QLatin1Char('/') + item.name);
    const QString path = standardized(item.path);
    // For example, item "/x/d/d" pasted into "/x" gives the destination "/x/d". That folder holds
    // the item, so overwriting it would remove the source.
    return path != destination && isWithin(path, destination);
}

} // namespace PasteRules
