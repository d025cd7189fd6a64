/*
 * Turns a KeychainError into text: errorDescription gives the user-facing text from ProfilesTexts
 * and passes the status code only for unhandledStatus, while debugDescription gives the kind's
 * name, for the log.
 */
#include "Korvane/Profiles/KeychainError.h"

#include "Korvane/Profiles/ProfilesTexts.h"

QString KeychainError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unhandledStatus:
        return ProfilesTexts::keychainUnhandledStatus(m_status);
    case Kind::invalidSecret:
        return ProfilesTexts::keychainInvalidSecret();
    case Kind::unexpectedData:
        return ProfilesTexts::keychainUnexpectedData();
    case Kind::locked:
        return ProfilesTexts::keychainLocked();
    case Kind::serviceUnavailable:
        return ProfilesTexts::keychainServiceUnavailable();
    }
    // Each Kind returns above, so this is reached only with a value outside the enum; the empty
    // return satisfies the compiler.
    Q_UNREACHABLE();
    return QString();
}

QString KeychainError::debugDescription() const
{
    switch (m_kind) {
    case Kind::unhandledStatus:
        return QStringLiteral("unhandledStatus(%1)").arg(m_status);
    case Kind::invalidSecret:
        return QStringLiteral("invalidSecret");
    case Kind::unexpectedData:
        return QStringLiteral("unexpectedData");
    case Kind::locked:
        return QStringLiteral("locked");
    case Kind::serviceUnavailable:
        return QStringLiteral("serviceUnavailable");
    }
    Q_UNREACHABLE();
    return QString();
}
