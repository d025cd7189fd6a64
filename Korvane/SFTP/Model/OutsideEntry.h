#pragma once

#include "Korvane/Profiles/FileItemKind.h"
#include "Korvane/SFTP/Engine/LocalFileIdentity.h"

#include <QDateTime>
#include <QString>
#include <optional>

// What a local entry handed to the browser is (a drop, the clipboard, a local pane's item on its way to the server),
// looked at without following a link, and whether it can be read as a regular file (following links: a link to a
// file uploads that file under the link's name).
struct OutsideEntry {
    bool exists = false;
    // The entry itself (a link's own), as this look saw it.
    LocalFileIdentity identity;
    bool isDirectory = false;
    // A link the user handed over as such: its file is uploaded, and only then may the upload follow a link.
    bool isLink = false;
    bool isReadableFile = false;
    qint64 size = 0;
    std::optional<QDateTime> modificationDate;

    static OutsideEntry examine(const QString &path);

    // The entry as a file to upload: a link stays a link, so the upload follows it and nothing swapped in later.
    FileItemKind uploadKind() const { return isLink ? FileItemKind::symbolicLink : FileItemKind::file; }
};
