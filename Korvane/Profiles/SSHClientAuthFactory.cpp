#include "Korvane/Profiles/SSHClientAuthFactory.h"

#include "Korvane/Platform/PassphrasePrompt.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/SSHClientAuthError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <libssh/libssh.h>
#include <memory>

namespace {

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

} // namespace

SSHClientAuthFactory::SSHClientAuthFactory(std::shared_ptr<const KeychainService> keychainService)
    : m_keychainService(std::move(keychainService))
{}

SSHClientAuthMethod SSHClientAuthFactory::makeAuthenticationMethod(const SSHProfile &profile) const
{
    switch (profile.authenticationMethod) {
    case AuthenticationMethod::password: {
        const std::optional<QString> secret = m_keychainService->secret(KeychainService::passwordAccount(profile.id));
        if (!secret || secret->isEmpty())
            throw SSHClientAuthError(SSHClientAuthError::Case::missingPassword);
        return SSHClientAuthMethod::password(profile.username, *secret);
    }
    case AuthenticationMethod::privateKey: {
        const QString path = profile.privateKeyPath.trimmed();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable())
            throw SSHClientAuthError(SSHClientAuthError::Case::privateKeyNotReadable, path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw SSHClientAuthError(SSHClientAuthError::Case::privateKeyNotReadable, path);
        QByteArray text = file.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8);
        [[maybe_unused]] const QString decoded = utf8.decode(text);
        if (file.error() != QFileDevice::NoError || utf8.hasError())
            throw SSHClientAuthError(SSHClientAuthError::Case::privateKeyNotReadable, path);
        checkRSAKeyText(text, path);
        return SSHClientAuthMethod::privateKeyText(profile.username, path, std::move(text));
    }
    case AuthenticationMethod::privateKeyWithPassphrase:
        throw SSHClientAuthError(SSHClientAuthError::Case::privateKeyPassphraseUnsupported);
    }
    Q_UNREACHABLE();
}

void SSHClientAuthFactory::checkRSAKeyText(const QByteArray &text, const QString &path)
{
    const QByteArray header = QByteArrayLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    if (!text.trimmed().startsWith(header))
        throw SSHClientError(SSHClientError::Case::privateKeyInvalid, path,
                             QStringLiteral("\"") + path + QStringLiteral("\" is not in OpenSSH's private-key format"));
    ssh_key imported = nullptr;
    if (ssh_pki_import_privkey_base64(text.constData(), nullptr, refusePassphrasePrompt, nullptr, &imported) != SSH_OK)
        throw SSHClientError(SSHClientError::Case::privateKeyInvalid, path,
                             QStringLiteral("\"") + path + QStringLiteral("\" is malformed or encrypted"));
    const std::unique_ptr<ssh_key_struct, KeyDeleter> key(imported);
    if (ssh_key_type(key.get()) != SSH_KEYTYPE_RSA)
        throw SSHClientError(SSHClientError::Case::privateKeyInvalid, path,
                             QStringLiteral("\"%1\" holds a %2 key, not an RSA key")
                                 .arg(path, QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key.get())))));
}
