#pragma once

#include <QMimeData>
#include <QString>
#include <optional>

// The payload of a drag from a remote row: the entry's remote path under the private type
// "org.vantrel.Korvane.sftp-remote-path". It is readable in this process only: it names no format, so the desktop
// never offers it to another program (which sees an empty drag), and a reader here takes the path from the object
// itself.
class RemotePathMimeData : public QMimeData {
    Q_OBJECT

public:
    RemotePathMimeData(const QString &remotePath, const QString &suggestedName);

    // The type's identifier.
    static QString sftpRemotePath();

    const QString &remotePath() const { return m_remotePath; }
    // The entry's name, for a receiver that names what it makes of the drop.
    const QString &suggestedName() const { return m_suggestedName; }
    // The path as UTF-8, without terminator or framing: the payload a reader in this process may ask for.
    QByteArray payload() const;

    // The remote path that `data` carries, when it is a remote row's payload made in this process.
    static std::optional<QString> remotePathOf(const QMimeData *data);

    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QString m_remotePath;
    QString m_suggestedName;
};
