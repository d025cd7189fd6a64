#pragma once

// A keychain in memory, for tests whose subject is not the desktop keyring: they need no D-Bus session and no
// gnome-keyring. Safe to call from any thread, like the real one.
#include "Korvane/Profiles/KeychainService.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

class FakeKeychain : public KeychainService {
public:
    std::optional<QString> secret(const QString &account) const override
    {
        const QMutexLocker lock(&m_mutex);
        const auto found = m_secrets.constFind(account);
        if (found == m_secrets.constEnd())
            return std::nullopt;
        return *found;
    }
    void setSecret(const QString &secret, const QString &account) const override
    {
        const QMutexLocker lock(&m_mutex);
        m_secrets.insert(account, secret);
    }
    void deleteSecret(const QString &account) const override
    {
        const QMutexLocker lock(&m_mutex);
        m_secrets.remove(account);
    }

private:
    mutable QMutex m_mutex;
    mutable QHash<QString, QString> m_secrets;
};
