#pragma once

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Terminal/Launch/AskpassFiles.h"
#include "Korvane/Terminal/Launch/SSHLaunchConfiguration.h"

#include <QMap>
#include <QProcessEnvironment>
#include <memory>

class KeychainService;

// Turns a profile into the exact ssh command line, environment and askpass files of a terminal session.
class SSHService {
public:
    // ssh is told to trust only the known-hosts store's OpenSSH-format mirror file.
    SSHService(KnownHostsService knownHosts, std::shared_ptr<KeychainService> keychain,
               QString sshExecutablePath = AppPaths::sshExecutable(),
               QProcessEnvironment baseEnvironment = QProcessEnvironment::systemEnvironment());

    const QString &sshExecutablePath() const { return m_sshExecutablePath; }

    // Validates, prepares the mirror file and builds the configuration. Throws SSHServiceError,
    // HostKeyVerificationError for a host text or UserNameError for a user name ssh would misread, or SystemError
    // when the mirror file cannot be prepared.
    SSHLaunchConfiguration makeLaunchConfiguration(const SSHProfile &profile) const;

    void validate(const SSHProfile &profile) const;
    // Creates the mirror file empty when missing and sets its mode to 0600; returns its path.
    QString prepareKnownHostsFile() const;
    QStringList makeArguments(const SSHProfile &profile, const QString &knownHostsPath) const;
    QStringList makeEnvironment(const SSHProfile &profile) const;

    static std::optional<QString> makeRemoteCommand(const SSHProfile &profile);
    static QString makeDisplayCommand(const QString &executablePath, const QStringList &arguments);
    static QStringList environmentList(const QMap<QString, QString> &environment);
    // The value of ssh's UserKnownHostsFile for a path: quoted, with ssh's own escapes and tokens neutralised.
    static QString knownHostsOption(const QString &path);

    static void purgeAskpassDirectory() { AskpassFiles::purgeAll(); }

private:
    KnownHostsService m_knownHosts;
    std::shared_ptr<KeychainService> m_keychain;
    QString m_sshExecutablePath;
    QProcessEnvironment m_baseEnvironment;
};
