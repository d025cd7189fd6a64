#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>

// The failures that the tunnel service raises itself, with their German texts.
class TunnelServiceError : public AppError {
public:
    enum class Case {
        alreadyRunning,
        portAlreadyInUse,
        privateKeyNotReadable,
        invalidProfile,
        invalidRule,
        ruleDisabled,
        missingPassword,
    };

    static TunnelServiceError alreadyRunning(QString ruleName);
    static TunnelServiceError portAlreadyInUse(qint64 port);
    static TunnelServiceError privateKeyNotReadable(QString path);
    // For the cases without a payload.
    explicit TunnelServiceError(Case errorCase);

    Case errorCase() const { return m_case; }
    // The rule name of alreadyRunning, the key path of privateKeyNotReadable.
    const QString &text() const { return m_text; }
    qint64 port() const { return m_port; }

    QString errorDescription() const override;
    // The case name with its payload: `portAlreadyInUse(8080)`, `alreadyRunning("DB")`.
    QString debugDescription() const override;
    // Both texts without the rule name or key path, which are the user's.
    QString causeDescription() const override;

private:
    Case m_case;
    QString m_text;
    qint64 m_port = 0;
};
