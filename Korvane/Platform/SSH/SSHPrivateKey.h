#pragma once

#include <QByteArray>
#include <QString>
#include <libssh/libssh.h>
#include <memory>

// A private key that libssh has imported, ready for a public-key login. Copies share the one key, which libssh
// frees (and clears) when the last copy goes; a login carries it from where the key file was read to the thread
// that connects.
//
// The import is libssh's own: Ed25519, ECDSA (P-256, P-384, P-521) and RSA, in OpenSSH's private-key format and
// in PEM (PKCS#1, SEC 1) or PKCS#8, plain or encrypted.
class SSHPrivateKey {
public:
    enum class Outcome {
        imported,
        // The key is encrypted and no passphrase was given.
        needsPassphrase,
        // The key is encrypted and the given passphrase does not decrypt it.
        wrongPassphrase,
        // The text holds no private key libssh can use (a public key, another format, garbage).
        unusable,
    };

    struct Import;

    SSHPrivateKey() = default;
    // Takes over a key that libssh made.
    static SSHPrivateKey adopt(ssh_key key);

    // Imports `text` (a key file's content) without a passphrase; libssh never prompts for one.
    static Import fromText(const QByteArray &text);
    // Imports an encrypted key's `text` with `passphrase` (UTF-8). The caller wipes the passphrase.
    static Import fromText(const QByteArray &text, const QByteArray &passphrase);

    bool isNull() const { return !m_key; }
    ssh_key handle() const { return m_key.get(); }
    // libssh's name of the key type ("ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"); empty for no key.
    QString typeName() const;

    friend bool operator==(const SSHPrivateKey &, const SSHPrivateKey &) = default;

private:
    explicit SSHPrivateKey(std::shared_ptr<ssh_key_struct> key)
        : m_key(std::move(key))
    {}

    std::shared_ptr<ssh_key_struct> m_key;
};

struct SSHPrivateKey::Import {
    Outcome outcome = Outcome::unusable;
    // Set when imported.
    SSHPrivateKey key;
    // What libssh and a look at the text found, in English, for the log. Never any key material.
    QString detail;
};
