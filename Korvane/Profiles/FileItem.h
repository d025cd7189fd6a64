#pragma once

#include "Korvane/Profiles/FileItemKind.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// One entry of a local or remote listing. Its identity is its path; equality compares every field. The listings
// keep the bytes of names that are not valid UTF-8 in `name` and `path` (see FileNameBytes), so that every
// operation acts on exactly that entry; views show FileNameBytes::displayed(name).
struct FileItem {
    QString name;
    QString path;
    FileItemKind kind = FileItemKind::unknown;
    qint64 size = 0;
    std::optional<QDateTime> modifiedAt;
    QString permissions;

    const QString &id() const { return path; }

    QJsonObject toJson() const;
    // Throws JsonDecodeError.
    static FileItem fromJson(const QJsonValue &value, const QString &context = QStringLiteral("fileItem"));

    friend bool operator==(const FileItem &, const FileItem &) = default;
};

// Every member moves by its bytes, so lists of items grow and shrink without moving them one by one (a large list
// grows in place).
Q_DECLARE_TYPEINFO(FileItem, Q_RELOCATABLE_TYPE);

size_t qHash(const FileItem &item, size_t seed = 0);
