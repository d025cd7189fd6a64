#include "Korvane/SFTP/Views/RemotePathMimeData.h"

RemotePathMimeData::RemotePathMimeData(const QString &remotePath, const QString &suggestedName)
    : m_remotePath(remotePath)
    , m_suggestedName(suggestedName)
{}

QString RemotePathMimeData::sftpRemotePath()
{
    return QStringLiteral("org.vantrel.Korvane.sftp-remote-path");
}

QByteArray RemotePathMimeData::payload() const
{
    return m_remotePath.toUtf8();
}

std::optional<QString> RemotePathMimeData::remotePathOf(const QMimeData *data)
{
    if (const auto *remote = qobject_cast<const RemotePathMimeData *>(data))
        return remote->remotePath();
    return std::nullopt;
}

QStringList RemotePathMimeData::formats() const
{
    // Whatever is listed here the desktop would hand to any program that asks during the drag.
    return {};
}

QVariant RemotePathMimeData::retrieveData(const QString &, QMetaType) const
{
    return {};
}
