#include "Korvane/SFTP/Views/FileDragModifier.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/SFTP/Views/RemotePathMimeData.h"

#include <QMimeData>

QMimeData *FileDragModifier::makeMimeData() const
{
    if (isRemote)
        return new RemotePathMimeData(item.path, item.name);
    auto *data = new QMimeData;
    // The list built from the name's bytes, as QMimeData::setUrls would write it for a UTF-8 name.
    data->setData(QStringLiteral("text/uri-list"), FileNameBytes::fileURI(item.path) + "\r\n");
    return data;
}
