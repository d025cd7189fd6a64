/*
 * The kinds a listing entry can have, with conversions to and from their stored strings.
 */
#pragma once

#include <QString>
#include <optional>

enum class FileItemKind { file, directory, symbolicLink, unknown };

namespace FileItemKinds {

QString rawValue(FileItemKind kind);
std::optional<FileItemKind> fromRawValue(const QString &rawValue);

} // namespace FileItemKinds
