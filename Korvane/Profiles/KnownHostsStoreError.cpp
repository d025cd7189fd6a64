/*
 * Holds the path and decoder detail of a store that failed to decode. Only the path reaches the
 * user-facing text, through HostKeyTexts.
 */
#include "Korvane/Profiles/KnownHostsStoreError.h"

#include "Korvane/Profiles/HostKeyTexts.h"

KnownHostsStoreError::KnownHostsStoreError(QString path, QString detail)
    : m_path(std::move(path))
    , m_detail(std::move(detail))
{}

KnownHostsStoreError KnownHostsStoreError::damaged(QString path, QString detail)
{
    return KnownHostsStoreError(std::move(path), std::move(detail));
}

QString KnownHostsStoreError::errorDescription() const
{
    return HostKeyTexts::storeDamaged(m_path);
}

QString KnownHostsStoreError::debugDescription() const
{
    return QStringLiteral("damaged(") + m_path + QLatin1Char(')');
}

QString KnownHostsStoreError::causeDescription() const
{
    // Built with an empty path and detail, so the texts it yields cannot contain the file's path.
    const KnownHostsStoreError bare({}, {});
    return bare.bothDescriptions();
}
