#pragma once

#include "Korvane/Platform/AppError.h"
#include "Korvane/Profiles/HostKeyPrompt.h"

#include <QString>
#include <optional>

// The failures of host-key trust. `unknown` and `changed` carry the question for the user.
class HostKeyVerificationError : public AppError {
public:
    enum class Case { unknown, changed, noHostKeyFound, scannerUnavailable, invalidKeyData, invalidHost };

    static HostKeyVerificationError unknown(HostKeyPrompt prompt);
    static HostKeyVerificationError changed(HostKeyPrompt prompt);
    static HostKeyVerificationError noHostKeyFound(QString host, qint64 port);
    static HostKeyVerificationError scannerUnavailable();
    static HostKeyVerificationError invalidKeyData();
    // A host text refused before it reaches a command line or the known-hosts file (see checkedHostText).
    static HostKeyVerificationError invalidHost(QString host);

    Case kind() const { return m_case; }
    // Present for `unknown` and `changed`.
    const std::optional<HostKeyPrompt> &prompt() const { return m_prompt; }
    // For `noHostKeyFound` and `invalidHost`.
    const QString &host() const { return m_host; }
    qint64 port() const { return m_port; }

    QString errorDescription() const override;
    QString debugDescription() const override;

private:
    explicit HostKeyVerificationError(Case kind);

    Case m_case;
    std::optional<HostKeyPrompt> m_prompt;
    QString m_host;
    qint64 m_port = 0;
};
