/*
 * Produces the three texts of a store error: the user's German message by kind, a debug name with
 * the detail, and a cause without the path.
 */
#include "Korvane/Profiles/ProfileStoreError.h"

#include "Korvane/Profiles/ProfilesTexts.h"

QString ProfileStoreError::errorDescription() const
{
    if (m_kind == Kind::readFailed)
        return ProfilesTexts::storeReadFailed(m_path);
    return ProfilesTexts::storeInvalidData(m_path);
}

QString ProfileStoreError::debugDescription() const
{
    const QString name = m_kind == Kind::readFailed ? QStringLiteral("readFailed") : QStringLiteral("invalidData");
    return name + QLatin1Char('(') + m_detail + QLatin1Char(')');
}

QString ProfileStoreError::causeDescription() const
{
    // Asks a copy with no path, and with no detail for `invalidData`, for both texts, so neither
    // can carry the path.
    const ProfileStoreError bare(m_kind, {}, m_kind == Kind::readFailed ? m_detail : QString());
    return bare.bothDescriptions();
}
