#include "Korvane/SFTP/Views/FileDragModifier.h"

#include "Korvane/SFTP/Views/RemotePathMimeData.h"

#include <QMimeData>
#include <QUrl>

QMimeData *FileDragModifier::makeMimeData() const
{
    if (isRemote)
        return new RemotePathMimeData(item.path, item.name);
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(item.path)});
    return data;
}
