/*
 * Describes why a profile cannot be turned into an ssh launch: a key file that cannot be read, an
 * incomplete profile, a bad port, or a missing ssh program. Instances are made only through the
 * static factories, so only privateKeyNotReadable ever has a path.
 */
#pragma once

#include "Korvane/Platform/AppError.h"

class SSHServiceError : public AppError {
public:
    enum class Kind { privateKeyNotReadable, invalidProfile, invalidPort, sshExecutableNotFound };

    // The path is kept exactly as the profile gave it, so the user message names the file that was
    // checked.
    static SSHServiceError privateKeyNotReadable(const QString &path)
    {
        return SSHServiceError(Kind::privateKeyNotReadable, path);
    }
    static SSHServiceError invalidProfile() { return SSHServiceError(Kind::invalidProfile); }
    static SSHServiceError invalidPort() { return SSHServiceError(Kind::invalidPort); }
    static SSHServiceError sshExecutableNotFound() { return SSHServiceError(Kind::sshExecutableNotFound); }

    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }

    QString errorDescription() const override;
    QString debugDescription() const override;
    // The kind's name alone: each text is the whole message already, and the key path is the user's.
    QString causeDescription() const override;

private:
    // Private, so the kind and path always come from a factory. Every kind except
    // privateKeyNotReadable keeps the empty default path.
    explicit SSHServiceError(Kind kind, QString path = {})
        : m_kind(kind)
        , m_path(std::move(path))
    {}

    Kind m_kind;
    QString m_path;
};
