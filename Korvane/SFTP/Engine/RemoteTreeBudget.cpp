/*
 * Counts one tree walk against RemoteTreeLimits: take() adds an entry and its name bytes, throwing
 * SFTPServiceError instead of passing a bound, and release() gives name bytes back while entries
 * stay counted.
 */
#include "Korvane/SFTP/Engine/RemoteTreeBudget.h"

#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <algorithm>
#include <utility>

RemoteTreeBudget::RemoteTreeBudget(const RemoteTreeLimits &limits, QString root)
    : m_limits(limits)
    , m_root(std::move(root))
{}

void RemoteTreeBudget::take(qsizetype nameBytes)
{
    if (m_entries >= m_limits.entries)
        throw SFTPServiceError(SFTPServiceError::Case::remoteTreeTooLarge, m_root, m_limits.entries);
    // Subtracting avoids the overflow that m_nameBytes + nameBytes could reach; a take landing
    // exactly on the limit passes.
    if (nameBytes > m_limits.nameBytes - m_nameBytes)
        throw SFTPServiceError(SFTPServiceError::Case::remoteTreeNamesTooLarge, m_root, m_limits.nameBytes);
    ++m_entries;
    m_nameBytes += nameBytes;
}

void RemoteTreeBudget::release(qsizetype nameBytes)
{
    // Clamped at what is held, so the count never goes negative.
    m_nameBytes -= std::min(nameBytes, m_nameBytes);
}

void RemoteTreeBudget::checkPath(const QString &path) const
{
    if (path.size() > remotePathLengthLimit)
        throw SFTPServiceError(SFTPServiceError::Case::remotePathTooLong, m_root);
}
