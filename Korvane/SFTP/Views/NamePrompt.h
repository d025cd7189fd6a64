#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QString>
#include <QUuid>
#include <optional>

// A request for one name: a new folder or a new name for an entry, on either side of the SFTP page. Each request
// has its own id, so a second request shows a fresh prompt. A rename acts on the entry as it was when the prompt
// opened, even if the listing was reloaded meanwhile.
struct NamePrompt {
    enum class Mode { rename, renameLocal, newFolder, newLocalFolder };

    QUuid id;
    Mode mode = Mode::newFolder;
    // The entry of `rename` (remote) and `renameLocal`; none for the new-folder modes.
    std::optional<FileItem> item;
    QString title;
    QString initialValue;

    static NamePrompt newFolder(const QString &title);
    static NamePrompt newLocalFolder(const QString &title);
    static NamePrompt rename(const FileItem &item, const QString &title);
    static NamePrompt renameLocal(const FileItem &item, const QString &title);
};
