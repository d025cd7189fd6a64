/*
 * Maps each FileItemKind to the string stored in JSON and back. fromRawValue tries every kind
 * through rawValue, so both directions share one table, and an unmatched or differently cased
 * string gives nullopt.
 */
#include "Korvane/Profiles/FileItemKind.h"

namespace FileItemKinds {

QString rawValue(FileItemKind kind)
{
    switch (kind) {
    case FileItemKind::file:
        return QStringLiteral("file");
    case FileItemKind::directory:
        return QStringLiteral("directory");
    case FileItemKind::symbolicLink:
        return QStringLiteral("symbolicLink");
    case FileItemKind::unknown:
        return QStringLiteral("unknown");
    }
    Q_UNREACHABLE();
}

std::optional<FileItemKind> fromRawValue(const QString &text)
{
    for (FileItemKind kind :
         {FileItemKind::file, FileItemKind::directory, FileItemKind::symbolicLink, FileItemKind::unknown}) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

} // namespace FileItemKinds
