#pragma once

#include <QString>

// The state of one terminal session's ssh child. `connected` only means the child has stayed alive for 1.5 s.
class SSHConnectionStatus {
public:
    enum class Kind { failed, disconnected, connecting, connected, disconnecting };

    static SSHConnectionStatus failed(const QString &message) { return SSHConnectionStatus(Kind::failed, message); }
    static SSHConnectionStatus disconnected() { return SSHConnectionStatus(Kind::disconnected); }
    static SSHConnectionStatus connecting() { return SSHConnectionStatus(Kind::connecting); }
    static SSHConnectionStatus connected() { return SSHConnectionStatus(Kind::connected); }
    static SSHConnectionStatus disconnecting() { return SSHConnectionStatus(Kind::disconnecting); }

    Kind kind() const { return m_kind; }
    // The message of `failed`; empty otherwise.
    const QString &message() const { return m_message; }
    bool isActive() const { return m_kind == Kind::connecting || m_kind == Kind::connected; }
    QString displayText() const;

    friend bool operator==(const SSHConnectionStatus &, const SSHConnectionStatus &) = default;

private:
    explicit SSHConnectionStatus(Kind kind, QString message = {})
        : m_kind(kind)
        , m_message(std::move(message))
    {}

    Kind m_kind;
    QString m_message;
};
