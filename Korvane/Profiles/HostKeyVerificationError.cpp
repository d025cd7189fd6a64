/*
 * Builds host-key verification failures and their two texts. Each factory sets the case and only
 * the fields that case reports: the prompt for unknown and changed, host and port for
 * noHostKeyFound, and the host alone for invalidHost. errorDescription takes the German texts from
 * HostKeyTexts. debugDescription writes the case name with its fields and passes every outside
 * text through quoted, so a log shows it escaped on one line.
 */
#include "Korvane/Profiles/HostKeyVerificationError.h"

#include "Korvane/Profiles/HostKeyTexts.h"

namespace {

// Control characters are escaped so that a host text cannot forge lines in a log.
QString quoted(const QString &text)
{
    QString result = QStringLiteral("\"");
    for (const QChar character : text) {
        if (character == QLatin1Char('\\') || character == QLatin1Char('"')) {
            result += QLatin1Char('\\');
            result += character;
        } else if (character.category() == QChar::Other_Control) {
            result += QStringLiteral("\\u{%1}").arg(character.unicode(), 0, 16);
        } else {
            result += character;
        }
    }
    return result + QLatin1Char('"');
}

QString promptPayload(const HostKeyPrompt &prompt)
{
    // Host, key type and fingerprint come from the scan and are quoted; the port is a number and
    // needs no escaping.
    return quoted(prompt.candidate.host) + QStringLiteral(", ") + QString::number(prompt.candidate.port) +
           QStringLiteral(", ") + quoted(prompt.candidate.keyType) + QStringLiteral(", ") +
           quoted(prompt.candidate.fingerprint);
}

} // namespace

HostKeyVerificationError::HostKeyVerificationError(Case kind)
    : m_case(kind)
{}

HostKeyVerificationError HostKeyVerificationError::unknown(HostKeyPrompt prompt)
{
    HostKeyVerificationError error(Case::unknown);
    error.m_prompt = std::move(prompt);
    return error;
}

HostKeyVerificationError HostKeyVerificationError::changed(HostKeyPrompt prompt)
{
    HostKeyVerificationError error(Case::changed);
    error.m_prompt = std::move(prompt);
    return error;
}

HostKeyVerificationError HostKeyVerificationError::noHostKeyFound(QString host, qint64 port)
{
    HostKeyVerificationError error(Case::noHostKeyFound);
    error.m_host = std::move(host);
    error.m_port = port;
    return error;
}

HostKeyVerificationError HostKeyVerificationError::scannerUnavailable()
{
    return HostKeyVerificationError(Case::scannerUnavailable);
}

HostKeyVerificationError HostKeyVerificationError::invalidKeyData()
{
    return HostKeyVerificationError(Case::invalidKeyData);
}

HostKeyVerificationError HostKeyVerificationError::invalidHost(QString host)
{
    HostKeyVerificationError error(Case::invalidHost);
    error.m_host = std::move(host);
    return error;
}

QString HostKeyVerificationError::errorDescription() const
{
    switch (m_case) {
    case Case::unknown:
        return HostKeyTexts::mustAcceptFirst();
    case Case::changed:
        return HostKeyTexts::keyChanged();
    case Case::noHostKeyFound:
        // Only this case shows host and port to the user.
        return HostKeyTexts::noHostKeyFound(m_host, m_port);
    case Case::scannerUnavailable:
        return HostKeyTexts::scannerUnavailable();
    case Case::invalidKeyData:
        return HostKeyTexts::invalidKeyData();
    case Case::invalidHost:
        // The refused host is kept for debugDescription but left out of the user text.
        return HostKeyTexts::invalidHost();
    }
    return QString();
}

QString HostKeyVerificationError::debugDescription() const
{
    switch (m_case) {
    case Case::unknown:
        // Both factories for unknown and changed set m_prompt, so it is present in these two
        // cases.
        return QStringLiteral("unknown(") + promptPayload(*m_prompt) + QLatin1Char(')');
    case Case::changed:
        return QStringLiteral("changed(") + promptPayload(*m_prompt) + QLatin1Char(')');
    case Case::noHostKeyFound:
        // The host is quoted because it is outside text; the port is written as a plain number.
        return QStringLiteral("noHostKeyFound(") + quoted(m_host) + QStringLiteral(", ") + QString::number(m_port) +
               QLatin1Char(')');
    case Case::scannerUnavailable:
        return QStringLiteral("scannerUnavailable");
    case Case::invalidKeyData:
        return QStringLiteral("invalidKeyData");
    case Case::invalidHost:
        return QStringLiteral("invalidHost(") + quoted(m_host) + QLatin1Char(')');
    }
    return QString();
}
