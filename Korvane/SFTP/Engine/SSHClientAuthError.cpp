/*
 * Turns each authentication failure case into a user-facing text from SFTPTexts and a short debug
 * form. Only the unreadable-key case carries a path.
 */
#include "Korvane/SFTP/Engine/SSHClientAuthError.h"

#include "Korvane/SFTP/Engine/SFTPTexts.h"

// The path is kept only for privateKeyNotReadable; any other case stores an empty string, so
// neither description of it can show a path.
SSHClientAuthError::SSHClientAuthError(Case errorCase, QString path)
    : m_case(errorCase)
    , m_path(errorCase == Case::privateKeyNotReadable ? std::move(path) : QString())
{}

QString SSHClientAuthError::errorDescription() const
{
    switch (m_case) {
    case Case::privateKeyNotReadable:
        return SFTPTexts::privateKeyNotReadable(m_path);
    case Case::missingPassword:
        return SFTPTexts::missingPassword();
    case Case::privateKeyPassphraseUnsupported:
        return SFTPTexts::clientKeyPassphraseUnsupported();
    }
    // Reached only for a value outside the three cases, since each listed case returns.
    Q_UNREACHABLE();
}

QString SSHClientAuthError::debugDescription() const
{
    switch (m_case) {
    case Case::privateKeyNotReadable:
        return QStringLiteral("privateKeyNotReadable(\"") + m_path + QStringLiteral("\")");
    case Case::missingPassword:
        return QStringLiteral("missingPassword");
    case Case::privateKeyPassphraseUnsupported:
        return QStringLiteral("privateKeyPassphraseUnsupported");
    }
    Q_UNREACHABLE();
}
