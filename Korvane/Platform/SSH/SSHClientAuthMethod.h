#pragma once

#include "Korvane/Platform/SSH/SSHPrivateKey.h"

#include <QString>
#include <optional>

// How the in-process SSH client logs in: a user name with a password, or with a private key, either imported
// already or as a file with an optional passphrase. A plain value, so that whoever reads the secrets (the keyring,
// the key file) can make it before a connect.
class SSHClientAuthMethod {
public:
    enum class Kind { password, privateKey };

    static SSHClientAuthMethod password(QString username, QString password);
    static SSHClientAuthMethod privateKey(QString username, QString keyPath,
                                          std::optional<QString> passphrase = std::nullopt);
    // A key login with a key already imported (and decrypted): the connect uses `key` and does not open `keyPath`,
    // which only names the key in errors and logs.
    static SSHClientAuthMethod importedPrivateKey(QString username, QString keyPath, SSHPrivateKey key);

    Kind kind() const { return m_kind; }
    // Passed to the server as it is, blanks included.
    const QString &username() const { return m_username; }
    // The password of a password login; empty for a key login.
    const QString &password() const { return m_password; }
    // The key file of a key login, taken as it is (no tilde expansion); empty for a password login.
    const QString &privateKeyPath() const { return m_privateKeyPath; }
    const std::optional<QString> &passphrase() const { return m_passphrase; }
    // The key of a login made by importedPrivateKey(); a null key otherwise.
    const SSHPrivateKey &importedKey() const { return m_importedKey; }

    // The same login without its password, passphrase or imported key, for keeping after the connect.
    SSHClientAuthMethod withoutSecrets() const;

    friend bool operator==(const SSHClientAuthMethod &, const SSHClientAuthMethod &) = default;

private:
    SSHClientAuthMethod() = default;

    Kind m_kind = Kind::password;
    QString m_username;
    QString m_password;
    QString m_privateKeyPath;
    std::optional<QString> m_passphrase;
    SSHPrivateKey m_importedKey;
};
