#pragma once

// The browser model against the private sshd, the way the window builds it: the real host-key verification with a
// known-hosts store in a temporary folder, whose questions the "user" accepts, and an SFTPService that trusts that
// store's OpenSSH file. The server runs on this machine, so a local temporary folder is also a remote folder.
#include "Korvane/Platform/SSH/SSHConnectionOptions.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "SFTPModelTestSupport.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>

namespace SFTPModelTest {

struct LiveFixture {
    const SshdEnvironment &sshd;
    QTemporaryDir store;
    KnownHostsService knownHosts{store.filePath(QStringLiteral("Korvane/known_hosts.json"))};
    std::shared_ptr<SteeredTrust> trust = std::make_shared<SteeredTrust>(
        std::make_shared<HostKeyVerificationService>(knownHosts, QStringLiteral("/usr/bin/ssh-keyscan")));
    HostKeyConfirmationCoordinator coordinator{trust};
    std::shared_ptr<SFTPService> service;
    std::unique_ptr<SFTPViewModel> model;
    int prompts = 0;
    // The remote start folder: "eins", "zwei/drei", "notiz.txt".
    QTemporaryDir remote;

    // `upkeep` without an inhibitor or a wake monitor gets none; `limits` are the engine's bounds on what the server
    // sends; a job that hears nothing from the server for `operationTimeout` fails as stalled.
    LiveFixture(const SshdEnvironment &environment, SFTPViewModel::Upkeep upkeep, const RemoteTreeLimits &limits = {},
                std::chrono::milliseconds operationTimeout = SSHConnectionOptions::defaultOperationTimeout)
        : sshd(environment)
    {
        QDir(remote.path()).mkpath(QStringLiteral("eins"));
        QDir(remote.path()).mkpath(QStringLiteral("zwei/drei"));
        QFile note(remote.filePath(QStringLiteral("notiz.txt")));
        note.open(QIODevice::WriteOnly);
        note.write("Hallo");
        note.close();

        SFTPService::Dependencies dependencies;
        dependencies.knownHostsPath = knownHosts.openSSHStoreURL();
        dependencies.prepareKnownHosts = [hosts = knownHosts] { hosts.ensureOpenSSHStoreExists(); };
        dependencies.makeAuthentication = [password = environment.password](const SSHProfile &profile) {
            if (profile.authenticationMethod == AuthenticationMethod::password)
                return SSHClientAuthMethod::password(profile.username, password);
            return SSHClientAuthMethod::privateKey(profile.username, profile.privateKeyPath);
        };
        dependencies.remoteTreeLimits = limits;
        dependencies.operationTimeout = operationTimeout;
        service = std::make_shared<SFTPService>(dependencies);
        model = std::make_unique<SFTPViewModel>(service, &coordinator, std::move(upkeep));

        // The user accepts every host-key question.
        QObject::connect(&coordinator, &HostKeyConfirmationCoordinator::pendingPromptChanged, &coordinator, [this] {
            if (!coordinator.pendingPrompt())
                return;
            ++prompts;
            QMetaObject::invokeMethod(
                &coordinator, [this] { coordinator.acceptPending(); }, Qt::QueuedConnection);
        });
    }

    // Key login of the machine's own user, starting in the remote folder.
    SSHProfile keyProfile(const QString &name = QStringLiteral("Fixture")) const
    {
        SSHProfile profile = SSHProfile::make(name, QDateTime::currentDateTime());
        profile.host = sshd.host;
        profile.port = sshd.port;
        profile.username = sshd.keyUser;
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = sshd.clientKeyEd25519;
        profile.sftpStartDirectory = remote.path();
        return profile;
    }

    // Password login of the test user, starting in its home.
    SSHProfile passwordProfile(const QString &name = QStringLiteral("Passwort")) const
    {
        SSHProfile profile = SSHProfile::make(name, QDateTime::currentDateTime());
        profile.host = sshd.host;
        profile.port = sshd.port;
        profile.username = sshd.passwordUser;
        return profile;
    }

    bool connect(const SSHProfile &profile) { return finish(model->connect(profile)) && model->isRemoteConnected(); }

    QString remotePath(const QString &relative) const { return remote.filePath(relative); }
};

} // namespace SFTPModelTest
