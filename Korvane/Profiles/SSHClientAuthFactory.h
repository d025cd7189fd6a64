#pragma once

#include "Korvane/Platform/SSH/SSHClientAuthMethod.h"
#include "Korvane/Profiles/SSHProfile.h"

#include <memory>

class KeychainService;

// Makes the in-process client's login for a profile, right before a connect: the password from the keyring, or
// the private key that the profile's key file holds, imported by libssh (every type and format that libssh reads,
// see SSHPrivateKey) and decrypted here with the passphrase from the keyring when the profile has one. The SFTP
// browser and the tunnels both log in through it. Nothing is cached: every call reads the keyring and the key file
// again, and secrets read for a call are wiped before it returns.
//
// Reading the key file and decrypting a key take time (a key's passphrase goes through a deliberately slow key
// derivation): call it off the GUI thread.
class SSHClientAuthFactory {
public:
    explicit SSHClientAuthFactory(std::shared_ptr<const KeychainService> keychainService);

    // Throws SSHClientAuthError or a KeychainError of the keyring read.
    SSHClientAuthMethod makeAuthenticationMethod(const SSHProfile &profile) const;

    // Key files are a few kilobytes; a larger file is not read.
    static constexpr qint64 largestKeyFile = 1024 * 1024;

private:
    SSHClientAuthMethod keyLogin(const SSHProfile &profile) const;

    std::shared_ptr<const KeychainService> m_keychainService;
};
