#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Model/FilePaneSource.h"

#include <QList>

// The SFTP browser's own clipboard: which items a later paste copies or moves. It never copies anything itself.
struct ClipboardEntry {
    enum class Operation { copy, cut };

    QList<FileItem> items;
    FilePaneSource source = FilePaneSource::local;
    Operation operation = Operation::copy;

    friend bool operator==(const ClipboardEntry &, const ClipboardEntry &) = default;
};
