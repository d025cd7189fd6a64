#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Model/FilePaneSource.h"

#include <QUuid>

// A request to delete one entry, waiting for the user's confirmation.
struct PendingDelete {
    QUuid id = QUuid::createUuid();
    FileItem item;
    FilePaneSource source = FilePaneSource::remote;
};
