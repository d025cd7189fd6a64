#pragma once

// A session view model whose sessions run the fake ssh, with every host key trusted, for the terminal page tests.
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTrustVerifier.h"
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "Korvane/Terminal/SSHSessionViewModel.h"
#include "Korvane/Terminal/TerminalSession.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace TerminalPageTest {

// The page is under test, not the host-key check: every key counts as trusted.
class TrustingVerifier : public HostKeyTrustVerifier {
public:
    QCoro::Task<void> verify(SSHProfile) override { co_return; }
    void accept(const HostKeyPrompt &) override {}
};

class SessionModel {
public:
    SessionModel()
        : m_coordinator(std::make_shared<TrustingVerifier>())
        , m_viewModel(
              std::make_shared<SSHService>(KnownHostsService(m_dir.filePath(QStringLiteral("known_hosts.json"))),
                                           nullptr, QStringLiteral(KORVANE_FAKE_SSH)),
              &m_coordinator)
    {
        QFile key(keyPath());
        key.open(QIODevice::WriteOnly);
        key.write("not a real key; the fake ssh never reads it\n");
    }

    SSHSessionViewModel &viewModel() { return m_viewModel; }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("id_test")); }

    SSHProfile profile(const QString &name) const
    {
        SSHProfile profile = SSHProfile::make(name, IsoDate::now());
        profile.host = QStringLiteral("example.org");
        profile.username = QStringLiteral("anna");
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = keyPath();
        return profile;
    }

    // Opens a session of `profile` through the view model, as "Neue Session" does.
    TerminalSession *open(const SSHProfile &profile)
    {
        const qsizetype before = m_viewModel.sessions().size();
        auto task = m_viewModel.connect(profile);
        if (!waitUntil([&] { return m_viewModel.sessions().size() > before; }, 5000))
            return nullptr;
        return m_viewModel.sessions().back();
    }

private:
    QTemporaryDir m_dir;
    HostKeyConfirmationCoordinator m_coordinator;
    SSHSessionViewModel m_viewModel;
};

} // namespace TerminalPageTest
