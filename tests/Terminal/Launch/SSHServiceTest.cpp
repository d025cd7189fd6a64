/*
 * Checks SSHService without any server. It covers the order in which validate reports profile
 * errors and the German messages shown for them, and the exact ssh arguments and environment built
 * for each authentication method. It also covers the remote command built from the post-login
 * command and prompt colouring, the shell-quoted display command, and the private known_hosts
 * mirror file. The helpers give the expected common arguments and the mirror path, write a dummy
 * key file in the home directory, and split "NAME=value" entries into a map so that environments
 * compare by name.
 */
#include "Korvane/Terminal/Launch/SSHService.h"

#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/Profiles/UserNameError.h"
#include "Korvane/Terminal/Launch/SSHServiceError.h"
#include "SSHServiceTestSupport.h"
#include "support/FakeKeychain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The known_hosts mirror path that the service is expected to pass to ssh and to create; both
// commonArguments and the mirror test use it.
QString mirrorPath()
{
    return QDir::homePath() + QStringLiteral("/data/Korvane/known_hosts");
}

// Three bytes are enough for a file that exists and is readable; no ssh runs in these tests, so
// the content need not be a key.
QString writeKeyFile()
{
    const QString path = QDir::homePath() + QStringLiteral("/id_test");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("key");
    return path;
}

// Splits at the first '=' so that values containing '=' stay whole; if a name occurs twice, the
// later value wins.
QMap<QString, QString> toMap(const QStringList &entries)
{
    QMap<QString, QString> map;
    for (const QString &entry : entries) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        map.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return map;
}

// The options every method shares, in the order the service emits them, before the method's own
// options and the user@host target; the UserKnownHostsFile value is wrapped in double quotes as
// knownHostsOption produces.
QStringList commonArguments(const QString &port)
{
    return {QStringLiteral("-tt"),
            QStringLiteral("-p"),
            port,
            QStringLiteral("-o"),
            QStringLiteral("ServerAliveInterval=30"),
            QStringLiteral("-o"),
            QStringLiteral("ServerAliveCountMax=3"),
            QStringLiteral("-o"),
            QStringLiteral("StrictHostKeyChecking=accept-new"),
            QStringLiteral("-o"),
            QStringLiteral("CheckHostIP=no"),
            QStringLiteral("-o"),
            QStringLiteral("HashKnownHosts=no"),
            QStringLiteral("-o"),
            QStringLiteral("ConnectTimeout=15"),
            QStringLiteral("-o"),
            QStringLiteral("UserKnownHostsFile=\"") + mirrorPath() + QLatin1Char('"'),
            QStringLiteral("-F"),
            QStringLiteral("/dev/null")};
}

} // namespace

TEST(SSHService, ValidationOrder)
{
    // A null keychain is enough here: these checks concern ports, empty profiles, hosts, user
    // names and key files, none of which needs a secret.
    SSHService service(knownHosts(), nullptr);
    struct Case {
        SSHProfile profile;
        SSHServiceError::Kind kind;
    };
    // Otherwise empty profiles with ports 0 and 65536, just outside 1..65535, must report
    // invalidPort and not invalidProfile, so the port is checked before the rest of the profile.
    SSHProfile emptyWithBadPort;
    emptyWithBadPort.port = 0;
    SSHProfile emptyWithHighPort;
    emptyWithHighPort.port = 65536;
    // A default SSHProfile reports invalidProfile; a complete key profile whose path
    // "~/.ssh/id_rsa" cannot be read in the test home reports privateKeyNotReadable.
    const QList<Case> cases = {
        {emptyWithBadPort, SSHServiceError::Kind::invalidPort},
        {emptyWithHighPort, SSHServiceError::Kind::invalidPort},
        {SSHProfile{}, SSHServiceError::Kind::invalidProfile},
        {makeProfile(AuthenticationMethod::privateKey, QStringLiteral("~/.ssh/id_rsa")),
         SSHServiceError::Kind::privateKeyNotReadable},
    };
    // Each case must throw; reaching ADD_FAILURE means validate accepted the profile.
    for (const Case &testCase : cases) {
        try {
            service.validate(testCase.profile);
            ADD_FAILURE() << "no error for port " << testCase.profile.port;
        } catch (const SSHServiceError &error) {
            EXPECT_EQ(error.kind(), testCase.kind);
        }
    }
    // The message repeats the path as the profile holds it, with the "~" unexpanded.
    try {
        service.validate(makeProfile(AuthenticationMethod::privateKey, QStringLiteral("~/.ssh/id_rsa")));
    } catch (const SSHServiceError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Der Private Key ist nicht lesbar: ~/.ssh/id_rsa"));
    }
    // A host list with a wildcard and a host that begins with '-' are both refused with a
    // HostKeyVerificationError rather than an SSHServiceError.
    SSHProfile listOfHosts = makeProfile(AuthenticationMethod::password);
    listOfHosts.host = QStringLiteral("127.0.0.1,*");
    EXPECT_THROW(service.validate(listOfHosts), HostKeyVerificationError);
    listOfHosts.host = QStringLiteral("-oProxyCommand=x");
    EXPECT_THROW(service.validate(listOfHosts), HostKeyVerificationError);
    // A user name that ssh would read as an option never reaches its command line.
    SSHProfile optionAsUser = makeProfile(AuthenticationMethod::password);
    // The leading space and the "-" that follows it break two of the rules in the expected
    // message; the refusal comes from makeLaunchConfiguration as a UserNameError.
    optionAsUser.username = QStringLiteral(" -oProxyCommand=touch /tmp/x");
    try {
        service.makeLaunchConfiguration(optionAsUser);
        ADD_FAILURE() << "an option was taken as the user name";
    } catch (const UserNameError &error) {
        EXPECT_EQ(userFacingMessage(error), QStringLiteral("Der Benutzername ist ungültig. Er darf keine Leerzeichen "
                                                           "und keine Steuerzeichen enthalten und nicht mit „-“ "
                                                           "beginnen."));
    }
    // The third constructor argument is the ssh executable path; when it does not exist, validate
    // throws, and the expected message names /usr/bin/ssh.
    SSHService noSsh(knownHosts(), nullptr, QStringLiteral("/nonexistent/ssh"));
    try {
        noSsh.validate(makeProfile(AuthenticationMethod::password));
        ADD_FAILURE();
    } catch (const SSHServiceError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("OpenSSH wurde unter /usr/bin/ssh nicht gefunden."));
    }
}

TEST(SSHService, ArgumentsAndEnvironmentPerMethod)
{
    auto keychain = std::make_shared<FakeKeychain>();
    const QString keyPath = writeKeyFile();
    // The fourth constructor argument is the base environment: an empty TERM here is expected to
    // become xterm-256color, while a non-empty one (screen, below) is kept.
    QProcessEnvironment base;
    base.insert(QStringLiteral("TERM"), QString());
    base.insert(QStringLiteral("HOME"), QDir::homePath());
    SSHService service(knownHosts(), keychain, QStringLiteral("/usr/bin/ssh"), base);

    const SSHProfile password = makeProfile(AuthenticationMethod::password);
    const SSHProfile key = makeProfile(AuthenticationMethod::privateKey, keyPath);
    SSHProfile passphrase = makeProfile(AuthenticationMethod::privateKeyWithPassphrase, keyPath);
    passphrase.forwardSSHAgent = true;
    // The password is stored for the key profile's id, and the key method uses no password, so in
    // the loop only the passphrase case expects askpass.
    keychain->setSecret(QStringLiteral("pw"), KeychainService::passwordAccount(key.id));
    keychain->setSecret(QStringLiteral("phrase"), KeychainService::passphraseAccount(passphrase.id));

    struct Case {
        SSHProfile profile;
        QStringList methodArguments;
        bool askpass;
    };
    // Password logins turn public-key authentication off and allow three prompts; key logins pass
    // the key with -i and IdentitiesOnly=yes; forwardSSHAgent adds ForwardAgent=yes; every case
    // ends with user@host.
    const QList<Case> cases = {
        {password,
         {QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password,keyboard-interactive"),
          QStringLiteral("-o"), QStringLiteral("PubkeyAuthentication=no"), QStringLiteral("-o"),
          QStringLiteral("NumberOfPasswordPrompts=3"), QStringLiteral("anna@example.org")},
         false},
        {key,
         {QStringLiteral("-i"), keyPath, QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
          QStringLiteral("anna@example.org")},
         false},
        {passphrase,
         {QStringLiteral("-i"), keyPath, QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
          QStringLiteral("-o"), QStringLiteral("ForwardAgent=yes"), QStringLiteral("anna@example.org")},
         true},
    };
    for (const Case &testCase : cases) {
        const SSHLaunchConfiguration configuration = service.makeLaunchConfiguration(testCase.profile);
        EXPECT_EQ(configuration.executablePath, QStringLiteral("/usr/bin/ssh"));
        EXPECT_EQ(configuration.arguments, commonArguments(QStringLiteral("2222")) + testCase.methodArguments);
        ASSERT_TRUE(configuration.environment.has_value());
        const QMap<QString, QString> environment = toMap(*configuration.environment);
        EXPECT_EQ(environment.value(QStringLiteral("TERM")), QStringLiteral("xterm-256color"));
        EXPECT_EQ(environment.value(QStringLiteral("COLORTERM")), QStringLiteral("truecolor"));
        EXPECT_EQ(environment.contains(QStringLiteral("SSH_ASKPASS")), testCase.askpass);
        EXPECT_EQ(environment.contains(QStringLiteral("KORVANE_SECRET_FILE")), testCase.askpass);
        // SSH_ASKPASS_REQUIRE=force makes ssh use the askpass program even when a terminal is
        // present; DISPLAY is expected to be ":0" when the base environment has none.
        if (testCase.askpass) {
            EXPECT_EQ(environment.value(QStringLiteral("SSH_ASKPASS_REQUIRE")), QStringLiteral("force"));
            EXPECT_EQ(environment.value(QStringLiteral("DISPLAY")), QStringLiteral(":0"));
            EXPECT_TRUE(environment.value(QStringLiteral("SSH_ASKPASS")).endsWith(QStringLiteral(".passphrase.sh")));
        }
        // The secret never appears in the command line or the environment.
        EXPECT_FALSE(configuration.displayCommand.contains(QStringLiteral("phrase\"")));
        // Besides the display command, no environment value may be the passphrase itself.
        for (const QString &entry : *configuration.environment)
            EXPECT_FALSE(entry.endsWith(QStringLiteral("=phrase")));
    }

    // A stored empty password counts as none.
    keychain->setSecret(QString(), KeychainService::passwordAccount(password.id));
    // After an empty password has been stored, the password profile gets no askpass variables.
    EXPECT_FALSE(toMap(service.makeEnvironment(password)).contains(QStringLiteral("SSH_ASKPASS")));
    keychain->setSecret(QStringLiteral("pw"), KeychainService::passwordAccount(password.id));
    // The base environment is fixed at construction, so a new service is built; its TERM "screen"
    // and its empty DISPLAY are expected to survive instead of xterm-256color and ":0".
    base.insert(QStringLiteral("TERM"), QStringLiteral("screen"));
    base.insert(QStringLiteral("DISPLAY"), QString());
    SSHService inherited(knownHosts(), keychain, QStringLiteral("/usr/bin/ssh"), base);
    const QMap<QString, QString> environment = toMap(inherited.makeEnvironment(password));
    EXPECT_EQ(environment.value(QStringLiteral("TERM")), QStringLiteral("screen"));
    EXPECT_TRUE(environment.contains(QStringLiteral("DISPLAY")));
    EXPECT_EQ(environment.value(QStringLiteral("DISPLAY")), QString());
}

TEST(SSHService, RemoteCommandAndDisplayCommand)
{
    // With neither a post-login command nor prompt colouring, there is no remote command at all.
    SSHProfile profile = makeProfile(AuthenticationMethod::password);
    EXPECT_FALSE(SSHService::makeRemoteCommand(profile).has_value());
    // The command is trimmed of surrounding spaces and the newline, then followed by exec of the
    // login shell so the session stays interactive; ${SHELL:-/bin/sh} falls back to /bin/sh when
    // SHELL is unset.
    profile.postLoginCommand = QStringLiteral("  cd /srv && ls\n");
    EXPECT_EQ(SSHService::makeRemoteCommand(profile), QStringLiteral("cd /srv && ls; exec ${SHELL:-/bin/sh} -l"));

    // With colorizePrompt, bash gets its init file as base64 inside the command itself, decoded
    // remotely through process substitution, so no file has to be copied to the server.
    profile.colorizePrompt = true;
    profile.postLoginCommand.clear();
    const QString command = SSHService::makeRemoteCommand(profile).value();
    ASSERT_TRUE(command.startsWith(QStringLiteral("bash --init-file <(printf '%s' ")));
    ASSERT_TRUE(command.endsWith(QStringLiteral(" | base64 -d) -i")));
    // Split at spaces, field 4 is the payload: 0 "bash", 1 "--init-file", 2 "<(printf", 3 "'%s'",
    // 4 the base64 text.
    const QByteArray initFile = QByteArray::fromBase64(command.section(QLatin1Char(' '), 4, 4).toLatin1());
    // The decoded init file first sources ~/.bashrc when it exists, silencing its errors, and then
    // sets a coloured PS1.
    EXPECT_EQ(initFile,
              QByteArray("[ -f ~/.bashrc ] && . ~/.bashrc 2>/dev/null\n"
                         R"(PS1='\[\e[1;35m\]\u\[\e[0m\]@\[\e[1;32m\]\h\[\e[0m\]:\[\e[1;34m\]\w\[\e[0m\]\$ ')"));

    // Arguments with spaces or quotes are wrapped in single quotes, and each embedded quote
    // becomes '\'' ; plain arguments stay bare. Example: a'b c becomes 'a'\''b c'.
    EXPECT_EQ(SSHService::makeDisplayCommand(QStringLiteral("/usr/bin/ssh"),
                                             {QStringLiteral("a'b c"), QStringLiteral("ForwardAgent=yes")}),
              QStringLiteral("/usr/bin/ssh 'a'\\''b c' ForwardAgent=yes"));
}

TEST(SSHService, MirrorFileIsPreparedPrivateAndItsOptionQuoted)
{
    // prepareKnownHostsFile returns the mirror path after creating it as an empty file with mode
    // 0600.
    SSHService service(knownHosts(), nullptr);
    EXPECT_EQ(service.prepareKnownHostsFile(), mirrorPath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(mirrorPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    // An existing file keeps its 5 bytes "line\n", but its mode, widened here to 0644, goes back
    // to 0600.
    QFile file(mirrorPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("line\n");
    file.close();
    ::chmod(QFile::encodeName(mirrorPath()).constData(), 0644);
    service.prepareKnownHostsFile();
    ASSERT_EQ(::stat(QFile::encodeName(mirrorPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 5);

    // The path is wrapped in double quotes, embedded quotes get a backslash, and '%' is doubled so
    // that ssh does not read it as a token: /a b/100%/"x" becomes "/a b/100%%/\"x\"".
    EXPECT_EQ(SSHService::knownHostsOption(QStringLiteral("/a b/100%/\"x\"")),
              QStringLiteral("\"/a b/100%%/\\\"x\\\"\""));
}
