#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>

// The failures of SSHClientAuthFactory that are its own (a keyring error or the key parser's error pass through it
// unchanged).
class SSHClientAuthError : public AppError {
public:
    enum class Case { privateKeyNotReadable, missingPassword, privateKeyPassphraseUnsupported };

    // `path` is the trimmed key path of `privateKeyNotReadable`; the other cases ignore it.
    explicit SSHClientAuthError(Case errorCase, QString path = {});

    Case errorCase() const { return m_case; }
    const QString &path() const { return m_path; }

    QString errorDescription() const override;
    QString debugDescription() const override;

private:
    Case m_case;
    QString m_path;
};
