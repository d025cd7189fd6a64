/*
 * Gives each login failure its user text, debug name and cause. `namesKeyFile` decides, in the
 * constructor and in `debugDescription`, whether the key path is kept and shown: only the four
 * key-file cases keep it.
 */
#include "Korvane/Profiles/SSHClientAuthError.h"

#include "Korvane/Platform/SSH/SSHClientTexts.h"
#include "Korvane/Profiles/ProfilesTexts.h"

namespace {

// False for the two cases that lack a keyring secret; the constructor drops their path, so
// `path()` is empty for them.
bool namesKeyFile(SSHClientAuthError::Case errorCase)
{
    using Case = SSHClientAuthError::Case;
    switch (errorCase) {
    case Case::privateKeyNotReadable:
    case Case::privateKeyUnusable:
    case Case::privateKeyEncrypted:
    case Case::wrongPassphrase:
        return true;
    case Case::missingPassword:
    case Case::missingPassphrase:
        return false;
    }
    // Reached only by a value outside the enum.
    Q_UNREACHABLE();
}

} // namespace

SSHClientAuthError::SSHClientAuthError(Case errorCase, QString path)
    : m_case(errorCase)
    , m_path(namesKeyFile(errorCase) ? std::move(path) : QString())
{}

QString SSHClientAuthError::errorDescription() const
{
    switch (m_case) {
    case Case::privateKeyNotReadable:
        return SSHClientTexts::privateKeyNotReadable(m_path);
    case Case::missingPassword:
        return ProfilesTexts::missingPassword();
    case Case::privateKeyUnusable:
        return SSHClientTexts::privateKeyInvalid(m_path);
    case Case::privateKeyEncrypted:
        return ProfilesTexts::clientKeyEncrypted(m_path);
    case Case::missingPassphrase:
        return ProfilesTexts::missingPassphrase();
    case Case::wrongPassphrase:
        return ProfilesTexts::wrongPassphrase(m_path);
    }
    Q_UNREACHABLE();
}

QString SSHClientAuthError::debugDescription() const
{
    QString name;
    switch (m_case) {
    case Case::privateKeyNotReadable:
        name = QStringLiteral("privateKeyNotReadable");
        break;
    case Case::missingPassword:
        name = QStringLiteral("missingPassword");
        break;
    case Case::privateKeyUnusable:
        name = QStringLiteral("privateKeyUnusable");
        break;
    case Case::privateKeyEncrypted:
        name = QStringLiteral("privateKeyEncrypted");
        break;
    case Case::missingPassphrase:
        name = QStringLiteral("missingPassphrase");
        break;
    case Case::wrongPassphrase:
        name = QStringLiteral("wrongPassphrase");
        break;
    }
    // A key-file case gets its path in quotes, so `wrongPassphrase` with path key gives
    // `wrongPassphrase("key")`.
    if (!namesKeyFile(m_case))
        return name;
    return name + QStringLiteral("(\"") + m_path + QStringLiteral("\")");
}

QString SSHClientAuthError::causeDescription() const
{
    // Built with the default empty path, so the cause texts carry no path; a key-file case formats
    // its text with an empty path.
    const SSHClientAuthError bare(m_case);
    return bare.bothDescriptions();
}
