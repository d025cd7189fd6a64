/*
 * Runs TerminalSession against a real sshd supplied by SshdEnvironment, logging in by password
 * through the launch configuration that SSHService builds. One test logs in, runs a command and
 * exits cleanly. The other gives a wrong password and checks the failure text for ssh's exit code
 * 255. Both wait up to 30 seconds for a final status, then compare the status, the last error
 * message and the console hint.
 */
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "Korvane/Terminal/TerminalSession.h"
#include "TerminalSessionTestSupport.h"
#include "support/SshdEnvironment.h"

#include <gtest/gtest.h>

using namespace TerminalSessionTest;

namespace {

// Builds a password profile aimed at the sshd and stores the given password in a fresh keychain
// under the profile's id. SSHService, built with that keychain, turns the profile into the launch
// configuration. The password need not match the server's, which the wrong-password test relies
// on. Timings give a 300ms delay before counting as connected and a 2500ms grace period for
// disconnects.
std::unique_ptr<TerminalSession> sessionFor(const SshdEnvironment &sshd, const QString &password)
{
    auto keychain = std::make_shared<KeychainService>();
    SSHProfile profile = testProfile();
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.passwordUser;
    profile.authenticationMethod = AuthenticationMethod::password;
    keychain->setSecret(password, KeychainService::passwordAccount(profile.id));
    const SSHService service(KnownHostsService(), keychain);
    return std::make_unique<TerminalSession>(profile, service.makeLaunchConfiguration(profile),
                                             TerminalSession::Timings{300ms, 2500ms});
}

// True once the session reaches either final state, disconnected or failed, within 30 seconds;
// false if the wait times out.
bool waitForEnd(const TerminalSession &session)
{
    return waitUntil(
        [&] {
            const auto kind = session.status().kind();
            return kind == SSHConnectionStatus::Kind::disconnected || kind == SSHConnectionStatus::Kind::failed;
        },
        30000);
}

} // namespace

TEST(TerminalSessionWithSshd, LogsInAndEndsWithExitZero)
{
    // The macro supplies the sshd whose host, port, user and password are used below.
    KORVANE_REQUIRE_SSHD(sshd);
    const std::unique_ptr<TerminalSession> session = sessionFor(sshd, sshd.password);
    session->startIfNeeded();
    ASSERT_TRUE(waitUntil([&] { return session->status() == SSHConnectionStatus::connected(); }, 30000));
    // The remote shell expands $((6*7)). Finding KORVANE-42 rather than the typed text proves the
    // command ran, not just that the input was echoed.
    session->terminalView()->send("echo KORVANE-$((6*7))\r");
    ASSERT_TRUE(waitUntil(
        [&] { return session->terminalView()->normalScreenText().contains(QStringLiteral("KORVANE-42")); }, 30000))
        << session->terminalView()->normalScreenText().toStdString();
    // Ending the remote shell with 0 gives the clean outcome: a disconnected status, the Code 0
    // hint and no error message.
    session->terminalView()->send("exit 0\r");
    ASSERT_TRUE(waitForEnd(*session));
    EXPECT_EQ(session->status().displayText(), QStringLiteral("Getrennt"));
    EXPECT_EQ(session->consoleHint(), QStringLiteral("Verbindung beendet (Code 0)."));
    EXPECT_FALSE(session->lastErrorMessage().has_value());
}

TEST(TerminalSessionWithSshd, AWrongPasswordEndsWithTheCode255Text)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // No connected state is awaited, because authentication fails before a shell starts. The same
    // code-255 text then shows as status, last error and hint.
    const std::unique_ptr<TerminalSession> session = sessionFor(sshd, QStringLiteral("wrong"));
    session->startIfNeeded();
    ASSERT_TRUE(waitForEnd(*session));
    const QString message = QStringLiteral("SSH beendet (Code 255). Verbindungsabbruch oder Authentifizierungsfehler.");
    EXPECT_EQ(session->status(), SSHConnectionStatus::failed(message));
    EXPECT_EQ(session->lastErrorMessage(), message);
    EXPECT_EQ(session->consoleHint(), message);
}
