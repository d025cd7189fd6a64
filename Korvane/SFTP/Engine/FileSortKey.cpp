/*
 * Maps each sort column to a fixed lowercase text and back again. fromRawValue tries the cases in
 * allCases order and returns the first whose text matches.
 */
#include "Korvane/SFTP/Engine/FileSortKey.h"

namespace FileSortKeys {

const QList<FileSortKey> &allCases()
{
    static const QList<FileSortKey> cases = {FileSortKey::name, FileSortKey::size, FileSortKey::modified,
                                             FileSortKey::kind};
    return cases;
}

QString rawValue(FileSortKey key)
{
    switch (key) {
    case FileSortKey::name:
        return QStringLiteral("name");
    case FileSortKey::size:
        return QStringLiteral("size");
    case FileSortKey::modified:
        return QStringLiteral("modified");
    case FileSortKey::kind:
        return QStringLiteral("kind");
    }
    Q_UNREACHABLE();
}

std::optional<FileSortKey> fromRawValue(const QString &text)
{
    for (FileSortKey key : allCases()) {
        // The match is exact and case-sensitive, so "Name" or unknown text gives nullopt.
        if (rawValue(key) == text)
            return key;
    }
    return std::nullopt;
}

} // namespace FileSortKeys
