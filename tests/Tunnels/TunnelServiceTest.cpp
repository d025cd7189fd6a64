// The tunnel service's start, stop and their checks, against the sshd fixture.
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/Profiles/UserNameError.h"
#include "Korvane/Tunnels/TunnelServiceError.h"
#include "TunnelTestPeers.h"
#include "TunnelTestSupport.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TunnelTestPeers;
using namespace TunnelTestSupport;

namespace {

// Starts the tunnel and leaves its outcome in `state` or, as its German text, in `failure`. Parameters, not lambda
// captures: a coroutine outlives the lambda object that a capture would live in.
QCoro::Task<void> startInto(TunnelService *service, TunnelRule rule, SSHProfile profile,
                            std::optional<TunnelRuntimeState> *state, std::optional<std::string> *failure)
{
    // The outcome is written through the two pointers because the test keeps the returned task in
    // `starting` and only polls until one of them is set; any std::exception becomes its
    // user-facing text, so a thrown start and a finished start are told apart by which optional is
    // filled.
    try {
        *state = co_await service->start(rule, profile);
    } catch (const std::exception &error) {
        *failure = userFacingMessage(error).toStdString();
    }
}

// Runs the start to its end and reduces the outcome to one string: the user-facing text of
// whatever it throws, or "started" when it succeeds. A table of cases can then compare a single
// value, and an unexpected success shows up as "started" in the mismatch.
std::string startFailure(TunnelService &service, const TunnelRule &rule, const SSHProfile &profile)
{
    try {
        runTask(service.start(rule, profile));
    } catch (const std::exception &error) {
        return userFacingMessage(error).toStdString();
    }
    return "started";
}

// Only gives the sshd-backed tests their own suite name; `m_sshd`, `m_folder` and `dependencies()`
// come from SshdTunnelTest.
class TunnelServiceSshd : public SshdTunnelTest {};

} // namespace

// The case order shows the order of the checks. The rule's ports and target are checked first, so
// a disabled rule with port 0 reports the invalid rule and not the disabled one. Then come
// isEnabled, then the profile, and only then the login.
TEST(TunnelServiceChecks, RulesProfilesAndLoginsFailInTheirOrderBeforeAnythingOpens)
{
    SSHProfile profile;
    profile.name = QStringLiteral("P");
    profile.host = QStringLiteral("127.0.0.1");
    profile.username = QStringLiteral("u");
    // Used as every rule's local port, so after each failure portIsFree can show that no listener
    // was opened.
    const int free = SshTestPeers::refusingPort();
    struct Case {
        const char *name;
        std::function<void(TunnelRule &, SSHProfile &)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"disabled rule with port 0 is checked as a rule first",
         [](TunnelRule &rule, SSHProfile &) {
             rule.localPort = 0;
             rule.isEnabled = false;
         },
         "Die Tunnel-Regel ist unvollständig oder enthält ungültige Ports."},
        {"target port above 65535", [](TunnelRule &rule, SSHProfile &) { rule.targetPort = 65536; },
         "Die Tunnel-Regel ist unvollständig oder enthält ungültige Ports."},
        {"blank target host", [](TunnelRule &rule, SSHProfile &) { rule.targetHost = QStringLiteral(" \n\t"); },
         "Die Tunnel-Regel ist unvollständig oder enthält ungültige Ports."},
        {"disabled rule", [](TunnelRule &rule, SSHProfile &) { rule.isEnabled = false; },
         "Diese Tunnel-Regel ist deaktiviert."},
        {"profile without user", [](TunnelRule &, SSHProfile &changed) { changed.username.clear(); },
         "Das Profil ist für Tunnel-Verbindungen nicht vollständig."},
        {"no password stored", [](TunnelRule &, SSHProfile &) {},
         "Für dieses Profil ist kein Passwort im Schlüsselbund gespeichert."},
        {"key with a passphrase",
         [](TunnelRule &, SSHProfile &changed) {
             // The cases from the empty-change one onward pass every earlier check and reach the
             // login stub, which throws the error that matches the profile's authentication
             // method.
             changed.authenticationMethod = AuthenticationMethod::privateKeyWithPassphrase;
             changed.privateKeyPath = QStringLiteral("/nowhere/key");
         },
         "Für dieses Profil ist keine Passphrase des Private Keys im Schlüsselbund gespeichert."},
        {"unreadable key",
         [](TunnelRule &, SSHProfile &changed) {
             changed.authenticationMethod = AuthenticationMethod::privateKey;
             changed.privateKeyPath = QStringLiteral("/nowhere/key");
         },
         "Der Private Key konnte nicht gelesen werden: /nowhere/key"},
    };
    // Counts calls to the stub. Those calls can only come from the three cases that reach
    // authentication.
    int logins = 0;
    // Only makeAuthentication is replaced. Each of its branches throws, so no case gets far enough
    // to connect.
    TunnelService::Dependencies dependencies = TunnelService::defaultDependencies(nullptr);
    dependencies.makeAuthentication = [&logins](const SSHProfile &profile) -> SSHClientAuthMethod {
        ++logins;
        switch (profile.authenticationMethod) {
        case AuthenticationMethod::password:
            throw SSHClientAuthError(SSHClientAuthError::Case::missingPassword);
        case AuthenticationMethod::privateKey:
            throw SSHClientAuthError(SSHClientAuthError::Case::privateKeyNotReadable, QStringLiteral("/nowhere/key"));
        case AuthenticationMethod::privateKeyWithPassphrase:
            throw SSHClientAuthError(SSHClientAuthError::Case::missingPassphrase);
        }
        // Reached only if the enum holds a value outside its three named cases; it gives the
        // lambda a way out on every path.
        throw std::logic_error("unknown method");
    };
    TunnelService service(dependencies);
    // Each case starts from a fresh rule and its own copy of the profile, so one case's changes
    // never carry into the next.
    for (const Case &testCase : cases) {
        TunnelRule rule = enabledRule(9, free);
        SSHProfile changed = profile;
        testCase.change(rule, changed);
        EXPECT_EQ(startFailure(service, rule, changed), testCase.expected) << testCase.name;
        EXPECT_TRUE(portIsFree(free)) << testCase.name;
        EXPECT_FALSE(service.isRunning(rule.id)) << testCase.name;
    }
    // 3 = password, passphrase and unreadable key; the five cases before them fail before the stub
    // is called.
    EXPECT_EQ(logins, 3) << "only the last three cases get as far as the login";
}

TEST(TunnelServiceChecks, AddressInUseIsToldByTheErrorText)
{
    // The match is on the message text: the phrase, or EADDRINUSE in either case, as "eaddrinuse
    // on bind" shows. An empty exception_ptr counts as not in use.
    EXPECT_TRUE(TunnelService::isAddressInUse(std::runtime_error("bind: Address already in use")));
    EXPECT_TRUE(TunnelService::isAddressInUse(std::runtime_error("EADDRINUSE")));
    EXPECT_TRUE(TunnelService::isAddressInUse(std::runtime_error("eaddrinuse on bind")));
    EXPECT_FALSE(TunnelService::isAddressInUse(std::runtime_error("Connection refused")));
    EXPECT_FALSE(TunnelService::isAddressInUse(std::exception_ptr()));
}

TEST(TunnelServiceChecks, ThePortProbeFailsOnAPortThatAnotherProgramHolds)
{
    int port = 0;
    // boundSocket reports the bound port through `port`; the listen call makes the socket hold the
    // port the way another program's server would.
    const int held = SshTestPeers::boundSocket(&port);
    ::listen(held, 1);
    try {
        TunnelService::ensureLocalPortAvailable(port);
        ADD_FAILURE() << "the probe did not fail";
    } catch (const TunnelServiceError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Der lokale Port %1 ist bereits belegt.").arg(port));
    }
    ::close(held);
    // After the holder closes, the same port passes the probe, so the probe itself leaves nothing
    // bound.
    EXPECT_NO_THROW(TunnelService::ensureLocalPortAvailable(port));
}

TEST_F(TunnelServiceSshd, StartsListensForwardsAndStops)
{
    Target target(echo);
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(target.port());
    // Stopping a rule that was never started returns normally within the 5 s limit.
    runTask(service.stop(rule.id), 5000);

    const TunnelRuntimeState state = runTask(service.start(rule, passwordProfile(m_sshd)));
    EXPECT_EQ(state.ruleID, rule.id);
    EXPECT_EQ(state.status, TunnelRuntimeStatus::running);
    EXPECT_EQ(state.message, QStringLiteral("Lauscht auf 127.0.0.1:") + QString::number(rule.localPort));
    EXPECT_TRUE(service.isRunning(rule.id));

    BlockingClient client(int(rule.localPort));
    // 100000 bytes go through the tunnel to the echo target. Asking to receive one byte more than
    // was sent means the read ends only when the stream ends, and `ended` then shows the
    // half-close after shutdownSending came back through the tunnel.
    const std::vector<char> payload = pattern(100000, 1);
    client.send(payload);
    client.shutdownSending();
    bool ended = false;
    EXPECT_EQ(client.receive(payload.size() + 1, 20s, &ended), payload);
    EXPECT_TRUE(ended);

    // The same rule again, and another rule on the same port, fail without touching the network.
    TunnelRule renamed = rule;
    renamed.name = QStringLiteral("Umbenannt");
    // `renamed` keeps the rule's id, so it counts as the same rule already running, yet the
    // failure text uses the new name.
    EXPECT_EQ(startFailure(service, renamed, passwordProfile(m_sshd)), "Umbenannt läuft bereits.");
    TunnelRule samePort = enabledRule(target.port(), rule.localPort);
    // The profile points at a refusing port. Getting the port-in-use text instead of a connection
    // error shows the local port is checked before any connect.
    SSHProfile unreachable = passwordProfile(m_sshd, SshTestPeers::refusingPort());
    EXPECT_EQ(startFailure(service, samePort, unreachable),
              QStringLiteral("Der lokale Port %1 ist bereits belegt.").arg(rule.localPort).toStdString());

    runTask(service.stop(rule.id));
    EXPECT_FALSE(service.isRunning(rule.id));
    EXPECT_TRUE(portIsFree(rule.localPort));
    // Stopping the tunnel also ends the connection the client still holds.
    EXPECT_TRUE(client.endsWithin(5s));
}

TEST_F(TunnelServiceSshd, AForeignHostKeyFailsTheStartAndOpensNoListener)
{
    Target target(echo);
    TunnelService::Dependencies changed = dependencies();
    // The known_hosts file holds a different key for the sshd's host, so the host-key check fails.
    changed.knownHostsPath = SshTestPeers::writeForeignKnownHosts(m_sshd, m_folder);
    int authentications = 0;
    const auto login = changed.makeAuthentication;
    changed.makeAuthentication = [&](const SSHProfile &profile) {
        ++authentications;
        return login(profile);
    };
    TunnelService service(changed);
    const TunnelRule rule = enabledRule(target.port());
    try {
        runTask(service.start(rule, passwordProfile(m_sshd)));
        ADD_FAILURE() << "the start did not fail";
    } catch (const SSHClientError &error) {
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::hostKeyChanged);
        EXPECT_EQ(userFacingMessage(error), error.errorDescription());
    }
    EXPECT_FALSE(service.isRunning(rule.id));
    EXPECT_TRUE(portIsFree(rule.localPort));
    // No listener exists, so opening a client on the local port throws.
    EXPECT_THROW(BlockingClient client(int(rule.localPort)), std::exception);
    // The echo target never saw a connection.
    EXPECT_EQ(target.accepted(), 0);
}

TEST_F(TunnelServiceSshd, AnUnsafeHostTextOrUserNameIsRefusedBeforeAnyConnect)
{
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(9);
    const QString host = QStringLiteral("127.0.0.1,*");
    const QString user = QStringLiteral("-oProxyCommand=x");
    struct Case {
        QString host;
        QString user;
        QString expected;
    };
    // A host with a comma and an asterisk, and a user name shaped like an ssh option. The expected
    // texts come from the error classes themselves, so only the choice of error is tested, not its
    // wording.
    for (const Case &refused :
         {Case{host, m_sshd.passwordUser, HostKeyVerificationError::invalidHost(host).errorDescription()},
          Case{m_sshd.host, user, UserNameError::invalid(user).errorDescription()}}) {
        SSHProfile profile = passwordProfile(m_sshd);
        profile.host = refused.host;
        profile.username = refused.user;
        EXPECT_EQ(startFailure(service, rule, profile), refused.expected.toStdString());
        EXPECT_FALSE(service.isRunning(rule.id));
        EXPECT_TRUE(portIsFree(rule.localPort));
    }
}

TEST_F(TunnelServiceSshd, APortTakenBetweenProbeAndBindClosesTheConnectionAgain)
{
    // A relay that holds the connect for a moment gives the test time to take the port after the probe.
    CuttableRelay relay(m_sshd.port);
    relay.setDelay(700ms);
    TunnelService::Dependencies delayed = dependencies();
    // The known_hosts entry is written for the relay's port, so the host key matches when
    // connecting through the relay.
    delayed.knownHostsPath =
        SshTestPeers::writeKnownHosts(m_sshd, m_folder.filePath(QStringLiteral("relay")), relay.port());
    TunnelService service(delayed);
    const TunnelRule rule = enabledRule(9);

    std::optional<TunnelRuntimeState> state;
    std::optional<std::string> failure;
    auto starting = startInto(&service, rule, passwordProfile(m_sshd, relay.port()), &state, &failure);
    // A predicate that never holds makes this a plain 300 ms wait. The start is then inside the
    // relay's 700 ms delay, after its port probe and before its bind.
    waitUntil([] { return false; }, 300);
    int port = int(rule.localPort);
    const int taker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taker, 1), 0);
    // Binding the port after the probe leaves the start to find it taken at bind time. The start
    // must fail with the port text and leave no tunnel behind.
    ASSERT_TRUE(waitUntil([&] { return state.has_value() || failure.has_value(); }, 60000));
    EXPECT_EQ(failure, QStringLiteral("Der lokale Port %1 ist bereits belegt.").arg(port).toStdString());
    EXPECT_FALSE(service.isRunning(rule.id));
    ::close(taker);
}

TEST_F(TunnelServiceSshd, AStartThatFinishesAfterAResetIsStoppedAtOnce)
{
    CuttableRelay relay(m_sshd.port);
    relay.setDelay(1500ms);
    TunnelService::Dependencies delayed = dependencies();
    delayed.knownHostsPath =
        SshTestPeers::writeKnownHosts(m_sshd, m_folder.filePath(QStringLiteral("relay")), relay.port());
    TunnelService service(delayed);
    Target target(echo);
    const TunnelRule rule = enabledRule(target.port());

    std::optional<TunnelRuntimeState> result;
    std::optional<std::string> failure;
    auto starting = startInto(&service, rule, passwordProfile(m_sshd, relay.port()), &result, &failure);
    // Same timing as above: stopAll lands while the start is still held up in the 1500 ms relay
    // delay.
    waitUntil([] { return false; }, 300);
    runTask(service.stopAll(), 10000);
    ASSERT_TRUE(waitUntil([&] { return result.has_value() || failure.has_value(); }, 60000));
    // If the start threw instead of ending stopped, its text is shown.
    ASSERT_TRUE(result.has_value()) << failure.value_or("");
    // A start that stopAll overtook ends as stopped without a message and keeps neither a tunnel
    // nor its local port.
    EXPECT_EQ(result->status, TunnelRuntimeStatus::stopped);
    EXPECT_FALSE(result->message.has_value());
    EXPECT_FALSE(service.isRunning(rule.id));
    EXPECT_TRUE(portIsFree(rule.localPort));
}

TEST_F(TunnelServiceSshd, StopAllStopsTheTunnelsOfEveryProfile)
{
    Target target(echo);
    TunnelService service(dependencies());
    SSHProfile first = passwordProfile(m_sshd);
    SSHProfile second = passwordProfile(m_sshd);
    // The second profile has its own id, user and key login, so the two tunnels belong to
    // different profiles.
    second.id = QUuid::createUuid();
    second.username = m_sshd.keyUser;
    second.authenticationMethod = AuthenticationMethod::privateKey;
    second.privateKeyPath = m_sshd.clientKeyEd25519;
    const TunnelRule one = enabledRule(target.port());
    const TunnelRule two = enabledRule(target.port());
    runTask(service.start(one, first));
    runTask(service.start(two, second));
    BlockingClient clientOne(int(one.localPort));
    BlockingClient clientTwo(int(two.localPort));

    runTask(service.stopAll());
    EXPECT_FALSE(service.isRunning(one.id));
    EXPECT_FALSE(service.isRunning(two.id));
    EXPECT_TRUE(portIsFree(one.localPort));
    EXPECT_TRUE(portIsFree(two.localPort));
    EXPECT_TRUE(clientOne.endsWithin(5s));
    EXPECT_TRUE(clientTwo.endsWithin(5s));
    // A second stopAll with nothing left running must also finish.
    runTask(service.stopAll());
}
