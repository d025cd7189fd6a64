#pragma once

// Helpers of the profile editor's tests, of its model and of its view: a key scanner with three keys, a profile
// list over a seeded store, and a save handler that records its calls.
#include "App/AppTestSupport.h"
#include "Korvane/Profiles/ProfileEditorModel.h"
#include "Profiles/HostKeyTestSupport.h"

#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace ProfileEditorTest {

// Three keys in an order the ranking has to fix; hosts whose name begins with "slow" answer once the gate is
// open, "down" answers nothing.
inline const QString threeKeys = QStringLiteral(
    "case \"$host\" in slow*) while [ ! -e \"$(dirname \"$0\")/gate\" ]; do sleep 0.01; done ;; down) exit 1 ;; esac\n"
    "printf '%s ssh-rsa %s\\n' \"$host\" \"$(printf 'rsa key' | base64 -w0)\"\n"
    "printf '%s ssh-ed25519 %s\\n' \"$host\" \"$(printf 'ed key' | base64 -w0)\"\n"
    "printf '%s ecdsa-sha2-nistp256 %s\\n' \"$host\" \"$(printf 'ecdsa key' | base64 -w0)\"");

struct SaveCall {
    SSHProfile draft;
    std::optional<QString> password;
    std::optional<QString> passphrase;
};

class EditorFixture : public ::testing::Test {
protected:
    // Seeds the store with `profile` and loads the list; the handler saves through the list, as the main window's
    // does.
    ProfileEditorModel::SaveHandler seed(const SSHProfile &profile)
    {
        m_profiles.seed({profile});
        m_list = m_profiles.makeList();
        return [this](const SSHProfile &draft, const std::optional<QString> &password,
                      const std::optional<QString> &passphrase) {
            m_saves.append({draft, password, passphrase});
            m_list->save(draft, password, passphrase);
        };
    }

    std::optional<QString> storedSecret(const QString &account) const { return m_profiles.keychain->secret(account); }

    HostKeyTest::FakeScanner m_scanner{threeKeys};
    AppTest::ProfileFixture m_profiles;
    std::unique_ptr<ProfileListViewModel> m_list;
    QList<SaveCall> m_saves;
};

} // namespace ProfileEditorTest
