// A tunnel against a server that breaks the rules (HostileSSHServer): data far past the window it was granted,
// channel opens and global requests of its own, and a strict server that ends the session when the client sends
// anything for a channel it has closed.
#include "HostileSSHServer.h"
#include "Korvane/Platform/SSH/SSHSessionDriver.h"
#include "Korvane/Platform/SSH/SSHSocketReadAhead.h"
#include "TunnelTestPeers.h"
#include "TunnelTestSupport.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;
using namespace TunnelTestPeers;
using namespace TunnelTestSupport;

namespace {

class TunnelHostileServer : public ::testing::Test {
protected:
    TunnelService::Dependencies dependencies(const HostileSSHServer &server)
    {
        TunnelService::Dependencies made = TunnelService::defaultDependencies(nullptr);
        made.makeAuthentication = [](const SSHProfile &profile) {
            return SSHClientAuthMethod::password(profile.username, QStringLiteral("any"));
        };
        made.knownHostsPath = server.writeKnownHosts(m_folder.filePath(QStringLiteral("known_hosts")));
        made.prepareKnownHosts = nullptr;
        return made;
    }

    static SSHProfile profile(const HostileSSHServer &server)
    {
        SSHProfile made;
        made.name = QStringLiteral("Hostile");
        made.host = QStringLiteral("127.0.0.1");
        made.port = server.port();
        made.username = QStringLiteral("tester");
        made.authenticationMethod = AuthenticationMethod::password;
        return made;
    }

    QTemporaryDir m_folder;
};

std::vector<char> request(const std::string &line)
{
    return std::vector<char>(line.begin(), line.end());
}

// Downloads `size` bytes from the strict server through the tunnel; true when all of them and the end came.
::testing::AssertionResult fetches(int port, std::size_t size)
{
    try {
        BlockingClient client(port);
        client.send(request(std::to_string(size) + "\n"));
        bool ended = false;
        const std::vector<char> received = client.receive(size + 1, 10s, &ended);
        if (received.size() != size || !ended)
            return ::testing::AssertionFailure() << received.size() << " of " << size << " bytes, end " << ended;
        return ::testing::AssertionSuccess();
    } catch (const std::exception &error) {
        return ::testing::AssertionFailure() << error.what();
    }
}

// Logins that wait until the test lets them go on, as for a keyring that asks its user: a fresh session is then
// being made for as long as the test needs. Shared with the logins, which may outlive the test's tunnel.
class LoginGate {
public:
    static std::shared_ptr<LoginGate> make() { return std::make_shared<LoginGate>(); }

    // Lets the logins up to number `count` go on (the first is the tunnel's start).
    void allow(int count)
    {
        std::lock_guard lock(m_mutex);
        m_allowed = count;
        m_changed.notify_all();
    }
    int logins() const { return m_logins.load(); }

    static TunnelService::AuthenticationProvider provider(const std::shared_ptr<LoginGate> &gate)
    {
        return [gate](const SSHProfile &profile) {
            std::unique_lock lock(gate->m_mutex);
            const int number = ++gate->m_logins;
            // A test that failed before it let the login go on must not keep the thread pool waiting.
            gate->m_changed.wait_for(lock, 20s, [&] { return number <= gate->m_allowed; });
            return SSHClientAuthMethod::password(profile.username, QStringLiteral("any"));
        };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
    std::atomic<int> m_logins{0};
};

} // namespace

TEST_F(TunnelHostileServer, DataPastTheWindowClosesThatConnectionAtItsBound)
{
    constexpr std::size_t flood = 64 * 1024 * 1024;
    HostileSSHServer server(HostileSSHServer::Behaviour::floodPastWindow, flood);
    LogCapture log;
    TunnelService service(dependencies(server));
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    runTask(service.start(rule, profile(server)));

    // A client that reads nothing, with a small receive buffer, so that what the server sends stays with Korvane.
    BlockingClient client(int(rule.localPort));
    const int small = 16 * 1024;
    ::setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(waitUntil([&] { return server.done(); }, 120000)) << server.sentBytes() << " bytes sent";
    ASSERT_EQ(server.failure(), "");

    EXPECT_TRUE(server.closedByClient()) << "the connection still holds what the server sent past its window";
    EXPECT_LT(server.sentBytes(), flood / 2);
    const std::optional<TunnelService::Statistics> statistics = service.statistics(rule.id);
    ASSERT_TRUE(statistics.has_value()) << "the tunnel itself keeps running";
    EXPECT_LE(statistics->peakConnectionBuffer, TunnelService::connectionBufferBound);
    EXPECT_TRUE(client.endsWithin(10s));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("tunnel connection to 127.0.0.1:")), 1);
    runTask(service.stop(rule.id));
}

TEST_F(TunnelHostileServer, ChannelOpensAndGlobalRequestsOfTheServerAreRefusedAtOnce)
{
    HostileSSHServer server(HostileSSHServer::Behaviour::openOwnChannels);
    LogCapture log;
    TunnelService service(dependencies(server));
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    runTask(service.start(rule, profile(server)));
    BlockingClient client(int(rule.localPort));
    ASSERT_TRUE(waitUntil([&] { return server.done(); }, 30000));
    ASSERT_EQ(server.failure(), "");

    const HostileSSHServer::Outcome opened = server.channelOpen();
    EXPECT_EQ(opened.answer, HostileSSHServer::Answer::refused) << "after " << opened.after.count() << " ms";
    EXPECT_LT(opened.after, 1000ms);
    const HostileSSHServer::Outcome requested = server.globalRequest();
    EXPECT_EQ(requested.answer, HostileSSHServer::Answer::refused) << "after " << requested.after.count() << " ms";
    EXPECT_LT(requested.after, 1000ms);
    EXPECT_TRUE(service.isRunning(rule.id));
    EXPECT_GE(log.countStartingWith(QStringLiteral("tunnel session to 127.0.0.1:")), 1);
    runTask(service.stop(rule.id));
}

// A client that goes away while the server still sends makes Korvane close the channel with data in flight.
// Whatever arrives then must not make Korvane send anything more for that channel: a strict server would end the
// session, and with it every other connection of the rule. The client goes midway through a download, or resets
// the connection right after its request, before any data came (the channel's first, small window).
// libssh keeps a closed channel, and what arrives for it, until the server answers the close. Against a server that
// never answers, the closed channels of a session hold no more than the tunnel's bound: new connections go to a
// fresh session before it could be passed, and a spent session without connections ends.
TEST_F(TunnelHostileServer, DownloadsAbortedMidwayLeaveAStrictServersSessionRunning)
{
    using Behaviour = HostileSSHServer::Behaviour;
    struct Case {
        const char *name;
        Behaviour behaviour;
        std::size_t readBeforeLeaving;
    };
    const Case cases[] = {
        {"midway", Behaviour::strictDownloads, 512 * 1024},
        {"before any data", Behaviour::strictDownloads, 0},
        {"midway, closes never answered", Behaviour::strictDownloadsWithoutCloseAnswers, 512 * 1024},
        {"before any data, closes never answered", Behaviour::strictDownloadsWithoutCloseAnswers, 0},
    };
    constexpr int aborted = 20;
    // Eight closed channels to a session: the twenty aborted downloads of a server that never answers need three.
    constexpr std::size_t bound = 8 * SSHSessionDriver::heldAfterClose;
    for (const Case &abort : cases) {
        SCOPED_TRACE(abort.name);
        HostileSSHServer server(abort.behaviour);
        TunnelService::Dependencies bounded = dependencies(server);
        bounded.heldAfterCloseBound = bound;
        TunnelService service(bounded);
        const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
        runTask(service.start(rule, profile(server)));

        for (int round = 0; round < aborted; ++round) {
            {
                BlockingClient client(int(rule.localPort));
                client.send(request("268435456\n"));
                if (abort.readBeforeLeaving > 0) {
                    ASSERT_GE(client.receive(abort.readBeforeLeaving, 10s).size(), abort.readBeforeLeaving);
                } else {
                    const linger reset{1, 0};
                    ::setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                }
            }
            // Each round closes the aborted channel and the later download's.
            ASSERT_TRUE(waitUntil([&] { return server.channelsClosedByClient() >= 2 * round + 1; }, 10000))
                << "round " << round;
            // The server handles the client's messages in order: one that came after the close has been seen by
            // the time a later download has gone through.
            EXPECT_TRUE(fetches(int(rule.localPort), 100000)) << "round " << round << ": " << server.violation();
            ASSERT_EQ(server.violation(), "") << "round " << round;
        }
        const std::optional<TunnelService::Statistics> statistics = service.statistics(rule.id);
        ASSERT_TRUE(statistics.has_value()) << "the tunnel itself keeps running";
        EXPECT_LE(statistics->peakHeldAfterClose, bound);
        if (abort.behaviour == Behaviour::strictDownloadsWithoutCloseAnswers) {
            EXPECT_GT(statistics->peakHeldAfterClose, 0u);
            EXPECT_EQ(server.sessionsAccepted(), 3);
            EXPECT_TRUE(waitUntil([&] { return server.sessionsConnected() == 1; }, 10000))
                << server.sessionsConnected() << " sessions still connected";
        } else {
            EXPECT_EQ(server.sessionsAccepted(), 1);
        }
        ASSERT_EQ(server.failure(), "");
        runTask(service.stop(rule.id));
    }
}

// Connections that were open when their session was spent carry on over it, and it ends with the last of them.
// Only when the session after it is spent too while they still run do they end, so that no more than two
// sessions' closed channels are ever held.
TEST_F(TunnelHostileServer, ConnectionsOfASpentSessionCarryOnUntilTheSessionAfterItIsSpentToo)
{
    HostileSSHServer server(HostileSSHServer::Behaviour::strictDownloadsWithoutCloseAnswers);
    TunnelService::Dependencies bounded = dependencies(server);
    bounded.heldAfterCloseBound = 4 * SSHSessionDriver::heldAfterClose;
    TunnelService service(bounded);
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    runTask(service.start(rule, profile(server)));
    const int port = int(rule.localPort);

    // Four downloads left midway, whose closes the server leaves unanswered: the session is spent.
    const auto spend = [&] {
        const int closed = server.channelsClosedByClient();
        for (int download = 0; download < 4; ++download) {
            BlockingClient client(port);
            client.send(request("268435456\n"));
            client.receive(64 * 1024, 10s);
        }
        return waitUntil([&] { return server.channelsClosedByClient() >= closed + 4; }, 10000);
    };
    struct Download {
        Download(int port, std::size_t size)
            : client(port)
            , size(size)
        {}
        BlockingClient client;
        std::size_t size;
        std::size_t received = 0;
    };
    const auto begin = [&](std::size_t size) {
        auto download = std::make_unique<Download>(port, size);
        download->client.send(request(std::to_string(size) + "\n"));
        download->received = download->client.receive(100000, 10s).size();
        return download;
    };
    const auto finishes = [](Download &download) {
        download.received += download.client.receive(download.size - download.received, 10s).size();
        return download.received == download.size && download.client.endsWithin(10s);
    };
    constexpr std::size_t endless = 268435456;

    const std::unique_ptr<Download> first = begin(16000000);
    ASSERT_TRUE(spend());
    EXPECT_TRUE(fetches(port, 100000));
    EXPECT_EQ(server.sessionsAccepted(), 2);
    EXPECT_EQ(server.sessionsConnected(), 2);
    EXPECT_TRUE(finishes(*first));
    EXPECT_TRUE(waitUntil([&] { return server.sessionsConnected() == 1; }, 10000)) << "the spent session still runs";

    const std::unique_ptr<Download> second = begin(endless);
    ASSERT_TRUE(spend());
    const std::unique_ptr<Download> third = begin(16000000);
    ASSERT_TRUE(spend());
    EXPECT_TRUE(fetches(port, 100000));
    EXPECT_EQ(server.sessionsAccepted(), 4);
    bool cut = false;
    second->received += second->client.receive(endless, 10s, &cut).size();
    EXPECT_TRUE(cut && second->received < endless) << "the older spent session still runs";
    EXPECT_TRUE(finishes(*third));
    EXPECT_TRUE(waitUntil([&] { return server.sessionsConnected() == 1; }, 10000));
    EXPECT_EQ(server.violation(), "");
    EXPECT_EQ(server.failure(), "");
    EXPECT_TRUE(service.isRunning(rule.id));
    runTask(service.stop(rule.id));
}

// The connections that a session still carries when it is spent may each leave one more close unanswered when they
// end: the session's closed channels then hold more than the tunnel's bound, and at most a window more for each of
// them. Here they are overrun, so that each of them comes to hold a full window.
TEST_F(TunnelHostileServer, ASpentSessionHoldsItsBoundAndAWindowForEachConnectionItCarried)
{
    HostileSSHServer server(HostileSSHServer::Behaviour::strictDownloadsWithoutCloseAnswers);
    TunnelService::Dependencies bounded = dependencies(server);
    constexpr std::size_t bound = 2 * SSHSessionDriver::heldAfterClose;
    bounded.heldAfterCloseBound = bound;
    TunnelService service(bounded);
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    runTask(service.start(rule, profile(server)));
    const int port = int(rule.localPort);

    constexpr int carried = 3;
    std::vector<std::unique_ptr<BlockingClient>> clients;
    for (int client = 0; client < carried; ++client) {
        clients.push_back(std::make_unique<BlockingClient>(port));
        const int small = 16 * 1024;
        ::setsockopt(clients.back()->socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }
    for (int download = 0; download < 2; ++download) {
        BlockingClient client(port);
        client.send(request("268435456\n"));
        client.receive(64 * 1024, 10s);
    }
    ASSERT_TRUE(waitUntil([&] { return server.channelsClosedByClient() >= 2; }, 10000));
    // Served by the fresh session, while the spent one carries the idle clients on.
    EXPECT_TRUE(fetches(port, 100000));
    EXPECT_EQ(server.sessionsAccepted(), 2);
    EXPECT_EQ(server.sessionsConnected(), 2);

    for (const std::unique_ptr<BlockingClient> &client : clients)
        client->send(request("!67108864\n"));
    ASSERT_TRUE(waitUntil([&] { return server.channelsClosedByClient() >= 2 + carried; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return server.sessionsConnected() == 1; }, 10000)) << "the spent session still runs";
    const std::optional<TunnelService::Statistics> statistics = service.statistics(rule.id);
    ASSERT_TRUE(statistics.has_value()) << "the tunnel itself keeps running";
    EXPECT_GT(statistics->peakHeldAfterClose, bound);
    EXPECT_LE(statistics->peakHeldAfterClose, bound + carried * SSHSessionDriver::heldAfterClose);
    EXPECT_EQ(server.violation(), "");
    EXPECT_EQ(server.failure(), "");
    runTask(service.stop(rule.id));
}

// A client that comes while a fresh session is made waits for it and is then served, and so are those behind it, in
// every renewal however many came before, with or without clients of their own.
TEST_F(TunnelHostileServer, ClientsThatComeWhileAFreshSessionIsMadeAreAllServed)
{
    struct Case {
        const char *name;
        // How many clients come while each fresh session is made, renewal after renewal.
        std::vector<int> arriving;
    };
    const Case cases[] = {
        {"none in the first renewal, two in the second", {0, 2}},
        {"none in two renewals, three in the third", {0, 0, 3}},
        {"some in each of several renewals", {1, 2, 3, 2}},
    };
    constexpr std::size_t size = 100000;
    for (const Case &renewals : cases) {
        SCOPED_TRACE(renewals.name);
        HostileSSHServer server(HostileSSHServer::Behaviour::strictDownloadsWithoutCloseAnswers);
        TunnelService::Dependencies bounded = dependencies(server);
        // Two downloads left midway, whose closes the server leaves unanswered, spend a session.
        bounded.heldAfterCloseBound = 2 * SSHSessionDriver::heldAfterClose;
        const std::shared_ptr<LoginGate> gate = LoginGate::make();
        bounded.makeAuthentication = LoginGate::provider(gate);
        gate->allow(1);
        TunnelService service(bounded);
        const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
        runTask(service.start(rule, profile(server)));
        const int port = int(rule.localPort);

        int sessions = 1;
        for (std::size_t renewal = 0; renewal < renewals.arriving.size(); ++renewal) {
            SCOPED_TRACE("renewal " + std::to_string(renewal));
            const int arriving = renewals.arriving[renewal];
            if (arriving == 0)
                gate->allow(sessions + 1);
            const int closed = server.channelsClosedByClient();
            for (int download = 0; download < 2; ++download) {
                BlockingClient client(port);
                client.send(request("268435456\n"));
                client.receive(64 * 1024, 10s);
            }
            ASSERT_TRUE(waitUntil([&] { return server.channelsClosedByClient() >= closed + 2; }, 10000));
            ASSERT_TRUE(waitUntil([&] { return gate->logins() == sessions + 1; }, 10000));

            std::vector<std::unique_ptr<BlockingClient>> clients;
            if (arriving > 0) {
                const std::uint64_t accepted = service.statistics(rule.id)->acceptedConnections;
                for (int client = 0; client < arriving; ++client) {
                    clients.push_back(std::make_unique<BlockingClient>(port));
                    clients.back()->send(request(std::to_string(size) + "\n"));
                }
                ASSERT_TRUE(waitUntil([&] { return service.statistics(rule.id)->acceptedConnections > accepted; }));
                gate->allow(sessions + 1);
            }
            ++sessions;
            for (std::size_t client = 0; client < clients.size(); ++client) {
                bool ended = false;
                const std::size_t received = clients[client]->receive(size + 1, 10s, &ended).size();
                EXPECT_TRUE(received == size && ended)
                    << "client " << client << ": " << received << " of " << size << " bytes, end " << ended;
            }
            // The spent session carried no connection and ended once the fresh one took over.
            ASSERT_TRUE(waitUntil(
                [&] { return server.sessionsAccepted() == sessions && server.sessionsConnected() == 1; }, 10000))
                << server.sessionsAccepted() << " sessions accepted, " << server.sessionsConnected() << " connected";
        }
        EXPECT_TRUE(fetches(port, size));
        gate->allow(INT_MAX);
        EXPECT_EQ(server.violation(), "");
        EXPECT_EQ(server.failure(), "");
        runTask(service.stop(rule.id));
    }
}

// A fresh session that cannot be made (here the login's secret is no longer at hand) leaves no way to take new
// connections within the bound: the tunnel fails as one whose connection was lost, with every session closed and
// its port free.
TEST_F(TunnelHostileServer, AFreshSessionThatCannotBeMadeFailsTheTunnel)
{
    HostileSSHServer server(HostileSSHServer::Behaviour::strictDownloadsWithoutCloseAnswers);
    TunnelService::Dependencies bounded = dependencies(server);
    bounded.heldAfterCloseBound = 2 * SSHSessionDriver::heldAfterClose;
    auto logins = std::make_shared<std::atomic<int>>(0);
    bounded.makeAuthentication = [logins](const SSHProfile &profile) {
        if (logins->fetch_add(1) > 0)
            throw std::runtime_error("the keyring is locked");
        return SSHClientAuthMethod::password(profile.username, QStringLiteral("any"));
    };
    TunnelService service(bounded);
    std::optional<TunnelRuntimeState> failed;
    QObject::connect(&service, &TunnelService::tunnelFailed,
                     [&failed](const TunnelRuntimeState &state) { failed = state; });
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    runTask(service.start(rule, profile(server)));
    const int port = int(rule.localPort);

    constexpr std::size_t endless = 268435456;
    BlockingClient carried(port);
    carried.send(request(std::to_string(endless) + "\n"));
    std::size_t received = carried.receive(100000, 10s).size();
    for (int download = 0; download < 2; ++download) {
        BlockingClient client(port);
        client.send(request(std::to_string(endless) + "\n"));
        client.receive(64 * 1024, 10s);
    }

    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }, 10000));
    EXPECT_EQ(failed->status, TunnelRuntimeStatus::failed);
    EXPECT_EQ(failed->message, QStringLiteral("Die Verbindung wurde abgebrochen."));
    EXPECT_EQ(logins->load(), 2);
    EXPECT_FALSE(service.isRunning(rule.id));
    EXPECT_TRUE(portIsFree(rule.localPort));
    bool ended = false;
    received += carried.receive(endless, 10s, &ended).size();
    EXPECT_TRUE(ended && received < endless);
    EXPECT_TRUE(waitUntil([&] { return server.sessionsConnected() == 0; }, 10000));
    EXPECT_EQ(server.violation(), "");
}

// A stop while the fresh session is being made gives it up: no session of the tunnel stays with the server.
TEST_F(TunnelHostileServer, AStopWhileAFreshSessionIsMadeLeavesNoSessionBehind)
{
    HostileSSHServer server(HostileSSHServer::Behaviour::strictDownloadsWithoutCloseAnswers);
    TunnelService::Dependencies bounded = dependencies(server);
    bounded.heldAfterCloseBound = 2 * SSHSessionDriver::heldAfterClose;
    auto logins = std::make_shared<std::atomic<int>>(0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    bounded.makeAuthentication = [logins, released](const SSHProfile &profile) {
        // The second login waits, as for a keyring that asks its user.
        if (logins->fetch_add(1) > 0) {
            while (!released->load())
                std::this_thread::sleep_for(5ms);
        }
        return SSHClientAuthMethod::password(profile.username, QStringLiteral("any"));
    };
    TunnelService service(bounded);
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    runTask(service.start(rule, profile(server)));
    for (int download = 0; download < 2; ++download) {
        BlockingClient client(int(rule.localPort));
        client.send(request("268435456\n"));
        client.receive(64 * 1024, 10s);
    }
    ASSERT_TRUE(waitUntil([&] { return logins->load() == 2; }, 10000));

    runTask(service.stop(rule.id));
    released->store(true);
    EXPECT_TRUE(waitUntil([&] { return server.sessionsConnected() == 0; }, 10000));
    spin(200);
    EXPECT_EQ(server.sessionsAccepted(), 1);
    EXPECT_EQ(server.violation(), "");
}

// The connection that a server overruns is closed; what the server still sends for it past the window is dropped
// without a word, and the session carries on. Of what the server sent, libssh keeps no more than a window while the
// close waits for its answer.
TEST_F(TunnelHostileServer, AnOverrunConnectionIsClosedWithoutEndingAStrictServersSession)
{
    HostileSSHServer server(HostileSSHServer::Behaviour::strictDownloads);
    LogCapture log;
    TunnelService service(dependencies(server));
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    runTask(service.start(rule, profile(server)));
    {
        BlockingClient client(int(rule.localPort));
        const int small = 16 * 1024;
        ::setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        client.send(request("!67108864\n"));
        ASSERT_TRUE(waitUntil([&] { return server.channelsClosedByClient() == 1; }, 120000));
        EXPECT_TRUE(client.endsWithin(10s));
    }
    EXPECT_TRUE(fetches(int(rule.localPort), 100000)) << server.violation();
    EXPECT_EQ(server.violation(), "");
    EXPECT_EQ(server.failure(), "");
    const std::optional<TunnelService::Statistics> statistics = service.statistics(rule.id);
    ASSERT_TRUE(statistics.has_value()) << "the tunnel itself keeps running";
    EXPECT_LE(statistics->peakHeldAfterClose, SSHSessionDriver::heldAfterClose);
    EXPECT_EQ(log.countStartingWith(QStringLiteral("tunnel connection to 127.0.0.1:")), 1);
    runTask(service.stop(rule.id));
}

// The read-ahead in front of libssh's socket reads works only while libssh reaches the program's recv(): a libssh
// that reads its socket another way, or a link order that puts another recv() first, would turn it off unseen.
TEST_F(TunnelHostileServer, LibsshReadsARealSessionThroughTheReadAhead)
{
    HostileSSHServer server(HostileSSHServer::Behaviour::strictDownloads);
    TunnelService service(dependencies(server));
    const TunnelRule rule = enabledRule(SshTestPeers::refusingPort());
    const std::uint64_t before = SSHSocketReadAhead::answeredReceives();
    runTask(service.start(rule, profile(server)));
    EXPECT_TRUE(fetches(int(rule.localPort), 1000000));
    EXPECT_GT(SSHSocketReadAhead::answeredReceives(), before);
    runTask(service.stop(rule.id));
}
