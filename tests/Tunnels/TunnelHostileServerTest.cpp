// A tunnel against a server that breaks the rules (HostileSSHServer): data far past the window it was granted, and
// channel opens and global requests of its own.
#include "HostileSSHServer.h"
#include "TunnelTestPeers.h"
#include "TunnelTestSupport.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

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
