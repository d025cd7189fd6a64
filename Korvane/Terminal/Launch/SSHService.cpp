/*
 * Builds the full ssh launch for a profile. makeLaunchConfiguration validates first, then makes
 * sure the known-hosts mirror file exists with mode 0600, then builds the arguments, then the
 * environment, and then the display command from those same arguments. Building the environment
 * can write askpass files when a stored secret exists. So a profile that fails validation never
 * touches the known-hosts file or the keyring.
 */
#include "Korvane/Terminal/Launch/SSHService.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/PortRange.h"
#include "Korvane/Profiles/HostTextCheck.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Terminal/Launch/SSHServiceError.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace {

// ssh sends a keep-alive every 30 s and gives up after 3 unanswered ones, so a dead link is
// noticed after about 90 s.
constexpr int serverAliveInterval = 30;
constexpr int serverAliveCountMax = 3;
constexpr int connectTimeoutSeconds = 15;
constexpr int numberOfPasswordPrompts = 3;

// The prompt is given as a bash PS1 assignment with colour escapes. It goes into the init file
// that makeRemoteCommand builds.
const char *const colourPrompt = R"(PS1='\[\e[1;35m\]\u\[\e[0m\]@\[\e[1;32m\]\h\[\e[0m\]:\[\e[1;34m\]\w\[\e[0m\]\$ ')";

} // namespace

SSHService::SSHService(KnownHostsService knownHosts, std::shared_ptr<KeychainService> keychain,
                       QString sshExecutablePath, QProcessEnvironment baseEnvironment)
    : m_knownHosts(std::move(knownHosts))
    , m_keychain(std::move(keychain))
    , m_sshExecutablePath(std::move(sshExecutablePath))
    , m_baseEnvironment(std::move(baseEnvironment))
{}

SSHLaunchConfiguration SSHService::makeLaunchConfiguration(const SSHProfile &profile) const
{
    // Validation runs before anything is written to disk.
    validate(profile);
    const QString knownHostsPath = prepareKnownHostsFile();
    SSHLaunchConfiguration configuration;
    configuration.executablePath = m_sshExecutablePath;
    configuration.arguments = makeArguments(profile, knownHostsPath);
    configuration.environment = makeEnvironment(profile);
    configuration.displayCommand = makeDisplayCommand(m_sshExecutablePath, configuration.arguments);
    return configuration;
}

void SSHService::validate(const SSHProfile &profile) const
{
    // The port is checked before the rest of the profile, so a bad port reports invalidPort even
    // when other fields are missing too.
    if (!PortRange::contains(profile.port))
        throw SSHServiceError::invalidPort();
    if (!profile.isValid())
        throw SSHServiceError::invalidProfile();
    // Both helpers throw for a host or user name that ssh would misread; their return values are
    // not used here.
    checkedHostText(profile.host);
    checkedUserName(profile.username);
    // The key file is only checked for methods that use a private key.
    if (AuthenticationMethods::usesPrivateKey(profile.authenticationMethod)) {
        const QFileInfo key(profile.privateKeyPath);
        if (!key.isFile() || !key.isReadable())
            throw SSHServiceError::privateKeyNotReadable(profile.privateKeyPath);
    }
    const QFileInfo ssh(m_sshExecutablePath);
    if (!ssh.isFile() || !ssh.isExecutable())
        throw SSHServiceError::sshExecutableNotFound();
}

QString SSHService::prepareKnownHostsFile() const
{
    m_knownHosts.ensureOpenSSHStoreExists();
    const QString path = m_knownHosts.openSSHStoreURL();
    // The mode is set again on every launch, even when the file already existed.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        throw SystemError::fromErrno(QStringLiteral("chmod ") + path);
    return path;
}

QString SSHService::knownHostsOption(const QString &path)
{
    // ssh splits this option at blanks (double quotes group, backslash escapes) and expands "%" tokens.
    QString escaped;
    // Example: the path /a b/%x" becomes "/a b/%%x\"". The quotes keep the blank inside the path,
    // %% stands for a literal %, and \" stands for a literal quote.
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            escaped += QLatin1Char('%');
        escaped += c;
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QStringList SSHService::makeArguments(const SSHProfile &profile, const QString &knownHostsPath) const
{
    const QString option = QStringLiteral("-o");
    // -tt forces a remote terminal even though ssh's stdin is not detected as one. accept-new adds
    // unknown hosts to the mirror file but refuses changed keys. -F /dev/null keeps any user
    // ssh_config out.
    QStringList arguments = {QStringLiteral("-tt"),
                             QStringLiteral("-p"),
                             QString::number(profile.port),
                             option,
                             QStringLiteral("ServerAliveInterval=%1").arg(serverAliveInterval),
                             option,
                             QStringLiteral("ServerAliveCountMax=%1").arg(serverAliveCountMax),
                             option,
                             QStringLiteral("StrictHostKeyChecking=accept-new"),
                             option,
                             QStringLiteral("CheckHostIP=no"),
                             option,
                             QStringLiteral("HashKnownHosts=no"),
                             option,
                             QStringLiteral("ConnectTimeout=%1").arg(connectTimeoutSeconds),
                             option,
                             QStringLiteral("UserKnownHostsFile=") + knownHostsOption(knownHostsPath),
                             QStringLiteral("-F"),
                             QStringLiteral("/dev/null")};
    if (AuthenticationMethods::usesPrivateKey(profile.authenticationMethod)) {
        // IdentitiesOnly limits ssh to the -i key, so no agent or default key is tried first.
        arguments << QStringLiteral("-i") << profile.privateKeyPath << option << QStringLiteral("IdentitiesOnly=yes");
    } else {
        // For password logins public keys are turned off, and ssh stops after three password
        // prompts.
        arguments << option << QStringLiteral("PreferredAuthentications=password,keyboard-interactive") << option
                  << QStringLiteral("PubkeyAuthentication=no") << option
                  << QStringLiteral("NumberOfPasswordPrompts=%1").arg(numberOfPasswordPrompts);
    }
    if (profile.forwardSSHAgent)
        arguments << option << QStringLiteral("ForwardAgent=yes");
    // The destination comes after all options, and the remote command, if any, is the very last
    // argument.
    arguments << profile.username + QLatin1Char('@') + profile.host;
    if (const std::optional<QString> command = makeRemoteCommand(profile))
        arguments << *command;
    return arguments;
}

std::optional<QString> SSHService::makeRemoteCommand(const SSHProfile &profile)
{
    const QString command = profile.postLoginCommand.trimmed();
    // Without a coloured prompt, a command is followed by an exec of a login shell. For example
    // "ls" becomes "ls; exec ${SHELL:-/bin/sh} -l", so the session stays open after the command.
    // With no command there is nothing to send.
    if (!profile.colorizePrompt) {
        if (command.isEmpty())
            return std::nullopt;
        return command + QStringLiteral("; exec ${SHELL:-/bin/sh} -l");
    }
    // The init file first sources the user's .bashrc and then sets the prompt, so this prompt wins
    // over the one from .bashrc; the command runs last.
    QStringList initFile = {QStringLiteral("[ -f ~/.bashrc ] && . ~/.bashrc 2>/dev/null"),
                            QString::fromLatin1(colourPrompt)};
    if (!command.isEmpty())
        initFile << command;
    // The init file is sent base64-encoded and decoded on the remote side through process
    // substitution. The remote command then holds only base64 characters, so nothing in the
    // command or the prompt needs shell quoting.
    const QString encoded = QString::fromLatin1(initFile.join(QLatin1Char('\n')).toUtf8().toBase64());
    return QStringLiteral("bash --init-file <(printf '%s' ") + encoded + QStringLiteral(" | base64 -d) -i");
}

QStringList SSHService::makeEnvironment(const SSHProfile &profile) const
{
    // A QMap keeps the keys sorted, so the resulting list is in name order. Any later insert
    // replaces the value from the base environment.
    QMap<QString, QString> environment;
    for (const QString &key : m_baseEnvironment.keys())
        environment.insert(key, m_baseEnvironment.value(key));
    // A TERM that is already set and not empty is kept; COLORTERM is always replaced.
    if (environment.value(QStringLiteral("TERM")).isEmpty())
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));

    QString account;
    if (profile.authenticationMethod == AuthenticationMethod::password)
        account = KeychainService::passwordAccount(profile.id);
    else if (profile.authenticationMethod == AuthenticationMethod::privateKeyWithPassphrase)
        account = KeychainService::passphraseAccount(profile.id);
    // Key-only profiles, and a service with no keychain, get no askpass setup.
    if (account.isEmpty() || !m_keychain)
        return environmentList(environment);

    std::optional<QString> secret;
    try {
        secret = m_keychain->secret(account);
    } catch (...) {
        // Without a readable secret ssh asks in the terminal itself.
    }
    // With no secret or an empty one, ssh falls back to asking in the terminal.
    if (!secret || secret->isEmpty())
        return environmentList(environment);

    try {
        const AskpassFiles::Paths paths = AskpassFiles::write(*secret, account);
        environment.insert(QStringLiteral("SSH_ASKPASS"), paths.scriptPath);
        // force makes ssh use the askpass script even though it has a terminal.
        environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        // A DISPLAY from the base environment is kept as it is, even when empty. Otherwise ":0" is
        // used.
        environment.insert(QStringLiteral("DISPLAY"), m_baseEnvironment.contains(QStringLiteral("DISPLAY"))
                                                          ? m_baseEnvironment.value(QStringLiteral("DISPLAY"))
                                                          : QStringLiteral(":0"));
        // The script reads this variable first and falls back to the secret path written into it.
        environment.insert(QStringLiteral("KORVANE_SECRET_FILE"), paths.secretPath);
    } catch (const std::exception &error) {
        // A failed askpass setup is only logged. The environment then lacks the askpass entries
        // and ssh prompts in the terminal.
        Logger::security().error(QStringLiteral("Askpass setup failed: %1").arg(QString::fromUtf8(error.what())));
    }
    // The copy of the secret held here is overwritten before it goes out of scope.
    secret->fill(QLatin1Char('\0'));
    return environmentList(environment);
}

QStringList SSHService::environmentList(const QMap<QString, QString> &environment)
{
    QStringList entries;
    entries.reserve(environment.size());
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        entries << it.key() + QLatin1Char('=') + it.value();
    return entries;
}

QString SSHService::makeDisplayCommand(const QString &executablePath, const QStringList &arguments)
{
    QStringList parts;
    parts.reserve(arguments.size() + 1);
    // Only elements containing a blank are quoted, with each ' written as '\''. For example, it's
    // me becomes 'it'\''s me'. The command is for display only; the child is started from the
    // argument list.
    for (const QString &element : QStringList{executablePath} + arguments) {
        if (element.contains(QLatin1Char(' '))) {
            QString quoted = element;
            quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            parts << QLatin1Char('\'') + quoted + QLatin1Char('\'');
        } else {
            parts << element;
        }
    }
    return parts.join(QLatin1Char(' '));
}
