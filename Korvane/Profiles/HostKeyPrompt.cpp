/*
 * Builds the user's question from the scanned candidate, joining host and port and choosing the
 * text by whether the key is new or differs from the stored fingerprint.
 */
#include "Korvane/Profiles/HostKeyPrompt.h"

#include "Korvane/Profiles/HostKeyTexts.h"

QString HostKeyPrompt::message() const
{
    // Always host:port, also on port 22, unlike the known-hosts line.
    const QString hostAndPort = candidate.host + QLatin1Char(':') + QString::number(candidate.port);
    switch (reason.kind) {
    case HostKeyPromptReason::Kind::unknown:
        return HostKeyTexts::unknownHostMessage(hostAndPort, candidate.keyType, candidate.fingerprint);
    case HostKeyPromptReason::Kind::changed:
        return HostKeyTexts::changedKeyMessage(hostAndPort, reason.expected, candidate.fingerprint);
    }
    return QString();
}
