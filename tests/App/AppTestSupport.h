#pragma once

// Helpers of the window tests: a profile list over a store in a temporary folder, profiles to seed it with,
// and (through WaitUntil.h) waiting for the event loop.
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/ProfileListViewModel.h"
#include "Korvane/Profiles/ProfileStore.h"
#include "support/FakeKeychain.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <memory>

namespace AppTest {

inline QDateTime at(const char *text)
{
    return IsoDate::parse(QString::fromLatin1(text)).value();
}

// The position of the page titled `title`, whatever pages come before it.
template<typename TabWidget> int tabIndex(const TabWidget *tabs, const QString &title)
{
    for (int index = 0; index < tabs->count(); ++index) {
        if (tabs->tabText(index) == title)
            return index;
    }
    return -1;
}

// A profile that can be used for a connection.
inline SSHProfile validProfile(const QString &name, const QString &host = QStringLiteral("host.example.org"))
{
    SSHProfile profile = SSHProfile::make(name, at("2024-01-01T00:00:00Z"));
    profile.host = host;
    profile.username = QStringLiteral("anna");
    return profile;
}

// The profile store file in a temporary folder and a profile list over it, with the secrets in a keychain in
// memory unless a test puts the desktop's keychain in its place before making the list.
class ProfileFixture {
public:
    explicit ProfileFixture(std::chrono::milliseconds debounce = std::chrono::hours(1))
        : m_debounce(debounce)
    {}

    void seed(const QList<SSHProfile> &profiles) const
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        file.open(QIODevice::WriteOnly);
        file.write(ProfileStore::encode(profiles));
    }

    // A loaded profile list; the caller owns it.
    std::unique_ptr<ProfileListViewModel> makeList() const
    {
        auto list = std::make_unique<ProfileListViewModel>(keychain, std::make_unique<ProfileStore>(path(), m_debounce),
                                                           [this] { return now; });
        waitUntil([&] { return list->hasLoaded(); });
        return list;
    }

    QList<SSHProfile> stored() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return ProfileStore::decode(file.readAll(), path());
    }

    QString path() const { return m_root.filePath(QStringLiteral("Korvane/profiles.json")); }

    std::shared_ptr<KeychainService> keychain = std::make_shared<FakeKeychain>();
    QDateTime now = at("2024-05-01T12:00:00Z");

private:
    QTemporaryDir m_root;
    std::chrono::milliseconds m_debounce;
};

} // namespace AppTest
