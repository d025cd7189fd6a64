#include "Korvane/Profiles/SSHClientAuthError.h"

#include "Korvane/Platform/SSH/SSHClientTexts.h"
#include "Korvane/Profiles/ProfilesTexts.h"

SSHClientAuthError::SSHClientAuthError(Case errorCase, QString path)
    : m_case(errorCase)
    , m_path(errorCase == Case::privateKeyNotReadable ? std::move(path) : QString())
{}

QString SSHClientAuthError::errorDescription() const
{
    switch (m_case) {
    case Case::privateKeyNotReadable:
        return SSHClientTexts::privateKeyNotReadable(m_path);
    case Case::missingPassword:
        return ProfilesTexts::missingPassword();
    case Case::privateKeyPassphraseUnsupported:
        return ProfilesTexts::clientKeyPassphraseUnsupported();
    }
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
