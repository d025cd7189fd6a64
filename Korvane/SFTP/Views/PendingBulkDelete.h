#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Model/FilePaneSource.h"

#include <QList>
#include <QUuid>

// A request to delete several entries of one pane, in the requester's order, waiting for the user's confirmation.
struct PendingBulkDelete {
    QUuid id = QUuid::createUuid();
    QList<FileItem> items;
    FilePaneSource source = FilePaneSource::remote;
};
