#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// How the in-process SSH client logs in: a user name with a password, or with a private key file and an optional
// passphrase for it. A plain value, so that whoever reads the secrets (the keyring) can make it before a connect.
class SSHClientAuthMethod {
public:
    enum class Kind { password, privateKey };

    static SSHClientAuthMethod password(QString username, QString password);
    static SSHClientAuthMethod privateKey(QString username, QString keyPath,
                                          std::optional<QString> passphrase = std::nullopt);
    // A key login with a key already read and checked: the connect imports `keyText` (the whole key file) and
    // does not open `keyPath` again, which only names the key in errors and logs.
    static SSHClientAuthMethod privateKeyText(QString username, QString keyPath, QByteArray keyText);

    Kind kind() const { return m_kind; }
    // Passed to the server as it is, blanks included.
    const QString &username() const { return m_username; }
    // The password of a password login; empty for a key login.
    const QString &password() const { return m_password; }
    // The key file of a key login, taken as it is (no tilde expansion); empty for a password login.
    const QString &privateKeyPath() const { return m_privateKeyPath; }
    const std::optional<QString> &passphrase() const { return m_passphrase; }
    // The key file's content of a login made by privateKeyText(); empty otherwise.
    const QByteArray &privateKeyText() const { return m_privateKeyText; }

    // The same login without its password, passphrase or key text, for keeping after the connect.
    SSHClientAuthMethod withoutSecrets() const;

    friend bool operator==(const SSHClientAuthMethod &, const SSHClientAuthMethod &) = default;

private:
    SSHClientAuthMethod() = default;

    Kind m_kind = Kind::password;
    QString m_username;
    QString m_password;
    QString m_privateKeyPath;
    std::optional<QString> m_passphrase;
    QByteArray m_privateKeyText;
};
