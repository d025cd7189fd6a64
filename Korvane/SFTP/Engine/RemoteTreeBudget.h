#pragma once

#include "Korvane/SFTP/Engine/RemoteTreeLimits.h"

#include <QString>
#include <QtGlobal>

// The count of one walk against its limits. Every entry of every listing is taken as it arrives, so a single listing
// cannot take more than the walk has left.
class RemoteTreeBudget {
public:
    // `root` is the folder walked, for the error.
    RemoteTreeBudget(const RemoteTreeLimits &limits, QString root);

    // One entry whose name has `nameBytes` bytes. Throws SFTPServiceError (remoteTreeTooLarge,
    // remoteTreeNamesTooLarge) past the limits.
    void take(qsizetype nameBytes);
    // Names the walk does not hold any more.
    void release(qsizetype nameBytes);
    // The bytes of the names held now.
    qsizetype nameBytes() const { return m_nameBytes; }
    // Throws SFTPServiceError (remotePathTooLong) for a path longer than remotePathLengthLimit.
    void checkPath(const QString &path) const;

private:
    RemoteTreeLimits m_limits;
    QString m_root;
    qsizetype m_entries = 0;
    qsizetype m_nameBytes = 0;
};
