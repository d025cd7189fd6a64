/*
 * Builds the tunnel service's error values. Cases with a payload come from named factories that
 * fill m_text or m_port; the others come from the Case constructor. errorDescription picks the
 * user text from TunnelTexts, and debugDescription gives the case name with its payload.
 */
#include "Korvane/Tunnels/TunnelServiceError.h"

#include "Korvane/Tunnels/TunnelTexts.h"

TunnelServiceError::TunnelServiceError(Case errorCase)
    : m_case(errorCase)
{}

TunnelServiceError TunnelServiceError::alreadyRunning(QString ruleName)
{
    TunnelServiceError error(Case::alreadyRunning);
    error.m_text = std::move(ruleName);
    return error;
}

TunnelServiceError TunnelServiceError::portAlreadyInUse(qint64 port)
{
    TunnelServiceError error(Case::portAlreadyInUse);
    error.m_port = port;
    return error;
}

TunnelServiceError TunnelServiceError::privateKeyNotReadable(QString path)
{
    TunnelServiceError error(Case::privateKeyNotReadable);
    error.m_text = std::move(path);
    return error;
}

QString TunnelServiceError::errorDescription() const
{
    switch (m_case) {
    case Case::alreadyRunning:
        return TunnelTexts::alreadyRunning(m_text);
    case Case::portAlreadyInUse:
        return TunnelTexts::portAlreadyInUse(m_port);
    case Case::privateKeyNotReadable:
        return TunnelTexts::privateKeyNotReadable(m_text);
    case Case::invalidProfile:
        return TunnelTexts::invalidProfile();
    case Case::invalidRule:
        return TunnelTexts::invalidRule();
    case Case::ruleDisabled:
        return TunnelTexts::ruleDisabled();
    case Case::missingPassword:
        return TunnelTexts::missingPassword();
    }
    // A Case value outside the enumerators is undefined behaviour here.
    Q_UNREACHABLE();
}

QString TunnelServiceError::debugDescription() const
{
    switch (m_case) {
    case Case::alreadyRunning:
        return QStringLiteral("alreadyRunning(\"") + m_text + QStringLiteral("\")");
    case Case::portAlreadyInUse:
        return QStringLiteral("portAlreadyInUse(") + QString::number(m_port) + QLatin1Char(')');
    case Case::privateKeyNotReadable:
        return QStringLiteral("privateKeyNotReadable(\"") + m_text + QStringLiteral("\")");
    case Case::invalidProfile:
        return QStringLiteral("invalidProfile");
    case Case::invalidRule:
        return QStringLiteral("invalidRule");
    case Case::ruleDisabled:
        return QStringLiteral("ruleDisabled");
    case Case::missingPassword:
        return QStringLiteral("missingPassword");
    }
    Q_UNREACHABLE();
}

QString TunnelServiceError::causeDescription() const
{
    // The copy drops the rule name or key path but keeps m_port. For example,
    // portAlreadyInUse(8080) still carries 8080, while alreadyRunning("DB") is described as if its
    // name were empty.
    TunnelServiceError bare = *this;
    bare.m_text.clear();
    return bare.bothDescriptions();
}
