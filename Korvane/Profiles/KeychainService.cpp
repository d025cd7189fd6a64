/*
 * Reads, writes and deletes the profiles' secrets through SecretStore, converting between QString
 * and UTF-8 bytes and mapping each store status other than the one expected to a KeychainError.
 * The byte buffers that hold a secret are wiped with wipeSecret after conversion or storing,
 * including when encoding fails. Account names are built from the profile's UUID in one place.
 */
#include "Korvane/Profiles/KeychainService.h"

#include "Korvane/Platform/SecretStore.h"
#include "Korvane/Platform/SecretWipe.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/KeychainError.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Only locked, unavailable and unreadable have kinds of their own; done, notFound and failed end
// as unhandledStatus with the store's code, because callers come here only after judging that
// outcome wrong for their operation.
[[noreturn]] void throwFor(const SecretStore::Status &status)
{
    switch (status.outcome) {
    case SecretStore::Outcome::locked:
        throw KeychainError::locked();
    case SecretStore::Outcome::unavailable:
        throw KeychainError::serviceUnavailable();
    case SecretStore::Outcome::unreadable:
        throw KeychainError::unexpectedData();
    case SecretStore::Outcome::done:
    case SecretStore::Outcome::notFound:
    case SecretStore::Outcome::failed:
        break;
    }
    throw KeychainError::unhandledStatus(status.code);
}

QString account(const QUuid &profileId, QLatin1StringView suffix)
{
    return QStringLiteral("profile.") + JsonValues::uuidText(profileId) + suffix;
}

} // namespace

KeychainService::KeychainService(QString service)
    : m_service(std::move(service))
{}

KeychainService::~KeychainService() = default;

const QString &KeychainService::service() const
{
    return m_service;
}

std::optional<QString> KeychainService::secret(const QString &account) const
{
    QByteArray stored;
    const SecretStore::Status status = SecretStore::lookup(m_service, account, stored);
    // notFound is an answer, not a failure, and is the only outcome besides done that returns
    // normally.
    if (status.outcome == SecretStore::Outcome::notFound)
        return std::nullopt;
    if (status.outcome != SecretStore::Outcome::done)
        throwFor(status);

    // Kept byte for byte: a leading byte-order mark is part of the secret.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(stored);
    wipeSecret(stored);
    // The decoder's error is checked after the wipe, so the raw bytes are cleared even when they
    // are not valid UTF-8.
    if (decoder.hasError())
        throw KeychainError::unexpectedData();
    return text;
}

void KeychainService::setSecret(const QString &secret, const QString &account) const
{
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray data = encoder.encode(secret);
    // Encoding fails on an unpaired surrogate; the partial bytes are wiped before the throw.
    if (encoder.hasError()) {
        wipeSecret(data);
        throw KeychainError::invalidSecret();
    }
    const SecretStore::Status status = SecretStore::store(m_service, account, data);
    wipeSecret(data);
    if (status.outcome != SecretStore::Outcome::done)
        throwFor(status);
}

void KeychainService::deleteSecret(const QString &account) const
{
    const SecretStore::Status status = SecretStore::remove(m_service, account);
    if (status.outcome != SecretStore::Outcome::done)
        throwFor(status);
}

QString KeychainService::passwordAccount(const QUuid &profileId)
{
    return account(profileId, QLatin1StringView(".password"));
}

QString KeychainService::passphraseAccount(const QUuid &profileId)
{
    return account(profileId, QLatin1StringView(".passphrase"));
}
