#pragma once

#include <QList>
#include <QString>
#include <optional>

// The column a file list is sorted by.
enum class FileSortKey { name, size, modified, kind };

namespace FileSortKeys {

const QList<FileSortKey> &allCases();
QString rawValue(FileSortKey key);
std::optional<FileSortKey> fromRawValue(const QString &rawValue);

} // namespace FileSortKeys
