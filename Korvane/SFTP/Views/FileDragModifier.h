#pragma once

#include "Korvane/Profiles/FileItem.h"

class QMimeData;

// What a row of a pane hands to a drag: a local row its file's URL (text/uri-list, nothing else), a remote row its
// remote path in a RemotePathMimeData that only this process can read. Drags offer Copy only.
struct FileDragModifier {
    bool isRemote = false;
    FileItem item;

    // A new payload; the drag that carries it owns it.
    QMimeData *makeMimeData() const;
};
