/*
 * Each factory starts from a default-made login and sets only the fields of its kind, so a
 * password login keeps an empty key path and a key login an empty password; withoutSecrets()
 * copies a login and empties its password, passphrase and imported key.
 */
#include "Korvane/Platform/SSH/SSHClientAuthMethod.h"

SSHClientAuthMethod SSHClientAuthMethod::password(QString username, QString password)
{
    SSHClientAuthMethod method;
    method.m_kind = Kind::password;
    method.m_username = std::move(username);
    method.m_password = std::move(password);
    return method;
}

SSHClientAuthMethod SSHClientAuthMethod::privateKey(QString username, QString keyPath,
                                                    std::optional<QString> passphrase)
{
    SSHClientAuthMethod method;
    method.m_kind = Kind::privateKey;
    method.m_username = std::move(username);
    method.m_privateKeyPath = std::move(keyPath);
    method.m_passphrase = std::move(passphrase);
    return method;
}

SSHClientAuthMethod SSHClientAuthMethod::importedPrivateKey(QString username, QString keyPath, SSHPrivateKey key)
{
    // Goes through privateKey() with no passphrase, so the kind and key path are set in one place
    // and the passphrase stays empty; only the imported key is added on top.
    SSHClientAuthMethod method = privateKey(std::move(username), std::move(keyPath));
    method.m_importedKey = std::move(key);
    return method;
}

SSHClientAuthMethod SSHClientAuthMethod::withoutSecrets() const
{
    SSHClientAuthMethod method = *this;
    method.m_password.clear();
    method.m_passphrase.reset();
    method.m_importedKey = SSHPrivateKey();
    return method;
}
