#pragma once

#include "Korvane/Platform/SSH/SSHClientAuthMethod.h"
#include "Korvane/Profiles/SSHProfile.h"

#include <memory>

class KeychainService;

// Makes the in-process client's login for a profile, right before a connect: the password from the keyring, or an
// unencrypted RSA key in OpenSSH's private-key format read from the profile's key file. Keys with a passphrase and
// keys of other types or formats are refused here although libssh could use them, so that the SFTP browser and the
// tunnels offer exactly the logins their texts promise. Nothing is cached: every call reads the keyring or the key
// file again.
class SSHClientAuthFactory {
public:
    explicit SSHClientAuthFactory(std::shared_ptr<const KeychainService> keychainService);

    // Throws SSHClientAuthError, a KeychainError of the keyring read, or SSHClientError (privateKeyInvalid) from the
    // key parser.
    SSHClientAuthMethod makeAuthenticationMethod(const SSHProfile &profile) const;

    // The parser: the key file's text must hold one unencrypted RSA key in OpenSSH's format. Throws SSHClientError
    // (privateKeyInvalid) naming `path`.
    static void checkRSAKeyText(const QByteArray &text, const QString &path);

private:
    std::shared_ptr<const KeychainService> m_keychainService;
};
