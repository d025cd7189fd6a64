#pragma once

#include "Korvane/Platform/AppPaths.h"

#include <QString>
#include <QUuid>
#include <optional>

// The profiles' secrets (passwords and key passphrases) in the desktop keyring, one item per account under one
// service name. Holds no state of its own: safe to call from any thread; every call blocks until the keyring
// has answered. Every failure is thrown as a KeychainError; nothing is shown or logged here.
class KeychainService {
public:
    explicit KeychainService(QString service = QString::fromLatin1(AppPaths::credentialsService));
    virtual ~KeychainService();

    const QString &service() const;

    // The stored secret, the empty text included; nothing when no item exists. A locked keyring throws.
    virtual std::optional<QString> secret(const QString &account) const;
    // Updates the item's secret, or creates the item in the default collection.
    virtual void setSecret(const QString &secret, const QString &account) const;
    // Deleting an item that does not exist succeeds.
    virtual void deleteSecret(const QString &account) const;

    // "profile." + the profile's upper-case UUID + ".password" / ".passphrase": every user of the keyring
    // builds the account names here.
    static QString passwordAccount(const QUuid &profileId);
    static QString passphraseAccount(const QUuid &profileId);

private:
    QString m_service;
};
