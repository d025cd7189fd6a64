#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>

// The failures of SSHClientAuthFactory that are its own (a keyring error or the key parser's error pass through it
// unchanged).
class SSHClientAuthError : public AppError {
public:
    enum class Case {
        // The key file is missing, not a regular file, or cannot be read.
        privateKeyNotReadable,
        missingPassword,
        // The file was read but holds no private key that libssh can use.
        privateKeyUnusable,
        // An encrypted key on a profile that logs in with a key without passphrase.
        privateKeyEncrypted,
        // An encrypted key, and the keyring holds no passphrase (or an empty one) for the profile.
        missingPassphrase,
        // An encrypted key that the stored passphrase does not decrypt.
        wrongPassphrase,
    };

    // `path` is the trimmed key path of the cases that name the key file; the others ignore it.
    explicit SSHClientAuthError(Case errorCase, QString path = {});

    Case errorCase() const { return m_case; }
    const QString &path() const { return m_path; }

    QString errorDescription() const override;
    QString debugDescription() const override;
    // Both texts without the key path, which is the user's.
    QString causeDescription() const override;

private:
    Case m_case;
    QString m_path;
};
