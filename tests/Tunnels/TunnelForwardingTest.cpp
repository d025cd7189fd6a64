// Forwarded connections through a tunnel against the sshd fixture: many at once, half-closes, large transfers,
// refused targets, a slow reader, a lost server, a stop during traffic and a listener out of descriptors.
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "Korvane/Tunnels/TunnelRuntime.h"
#include "TunnelTestPeers.h"
#include "TunnelTestSupport.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace TunnelTestPeers;
using namespace TunnelTestSupport;

namespace {

// Every client's outcome, collected from the clients' loop.
struct Outcomes {
    // The recorder runs on the clients' loop while the test thread polls count() and
    // firstFailures(), so every read and write of the two fields below goes through this mutex.
    std::mutex mutex;
    int finished = 0;
    std::vector<std::string> failures;

    // The callback captures this, so an Outcomes must outlive every client that holds it. Each
    // call counts one finished client, and only a failing call keeps its reason.
    std::function<void(bool, std::string)> recorder()
    {
        return [this](bool ok, std::string why) {
            std::lock_guard lock(mutex);
            ++finished;
            if (!ok)
                failures.push_back(std::move(why));
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return finished;
    }
    std::string firstFailures()
    {
        std::lock_guard lock(mutex);
        std::string text;
        // This joins at most the first five reasons, each followed by "; ". With seven failures,
        // only five appear. With none, the result is the empty string the tests compare against.
        for (std::size_t i = 0; i < failures.size() && i < 5; ++i)
            text += failures[i] + "; ";
        return text;
    }
};

class TunnelForwarding : public SshdTunnelTest {};

} // namespace

TEST_F(TunnelForwarding, AThousandConcurrentEchoConnectionsArriveByteForByteAndLeaveNoSocket)
{
    Target target(echo, 2);
    Loop clients(2);
    TunnelService service(dependencies());
    // The count is taken before the service starts. After the stop, the open sockets must come
    // back to this number or below.
    const int socketsBefore = openSocketCount();
    const TunnelRule rule = enabledRule(target.port());
    runTask(service.start(rule, passwordProfile(m_sshd)));

    constexpr int connections = 1000;
    constexpr std::size_t largest = 256 * 1024;
    std::minstd_rand random(22);
    Outcomes outcomes;
    for (int index = 0; index < connections; ++index) {
        // The first connection sends nothing and the second sends the largest size, 262144 bytes.
        // The rest take random() % 262145, which is anything from 0 to 262144. The generator is
        // seeded with 22, so every run repeats the same sizes.
        const std::size_t size = index == 0 ? 0 : index == 1 ? largest : random() % (largest + 1);
        auto client = std::make_shared<EchoClient>(clients.context(), pattern(size, std::uint32_t(index)));
        client->run(int(rule.localPort), outcomes.recorder());
    }
    // This waits up to 240000 ms for all 1000 outcomes. On a time-out, the message shows how many
    // finished and up to five reasons.
    ASSERT_TRUE(waitUntil([&] { return outcomes.count() == connections; }, 240000))
        << outcomes.count() << " of " << connections << " finished; " << outcomes.firstFailures();
    EXPECT_EQ(outcomes.firstFailures(), "");
    // Every connection reached the target exactly once, so the accepted count matches the number
    // of clients.
    EXPECT_EQ(target.accepted(), connections);

    runTask(service.stop(rule.id));
    // Stopping must release every socket within 30 s. openDescriptorTargets lists what stays open
    // when it does not.
    EXPECT_TRUE(waitUntil([&] { return openSocketCount() <= socketsBefore; }, 30000))
        << openSocketCount() << " sockets open, " << socketsBefore << " before: " << openDescriptorTargets();
}

TEST_F(TunnelForwarding, TwentyMegabytesEachWayAtOnce)
{
    Target target(echo);
    Loop clients;
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(target.port());
    runTask(service.start(rule, passwordProfile(m_sshd)));
    Outcomes outcomes;
    // A single client moves 20,000,000 bytes through the echo target, within a 120 s limit.
    auto client = std::make_shared<EchoClient>(clients.context(), pattern(20 * 1000 * 1000, 5));
    client->run(int(rule.localPort), outcomes.recorder());
    ASSERT_TRUE(waitUntil([&] { return outcomes.count() == 1; }, 120000));
    EXPECT_EQ(outcomes.firstFailures(), "");
}

TEST_F(TunnelForwarding, HalfCloseTravelsBothWays)
{
    // The target answers only after the client's end of data; or it ends its own sending first and still reads.
    struct Received {
        std::mutex mutex;
        std::vector<char> bytes;
        bool complete = false;
    };
    const std::vector<char> request = pattern(300000, 3);
    const std::vector<char> answer = pattern(200000, 4);
    for (const bool clientFirst : {true, false}) {
        SCOPED_TRACE(clientFirst ? "the client ends its sending first" : "the target ends its sending first");
        auto received = std::make_shared<Received>();
        // The target gets one handler per accepted socket. When the target goes first, it writes
        // the whole answer with a blocking write and shuts down only its sending half before it
        // reads. The client then sees the end of data while the target can still receive.
        Target target([&, received, clientFirst](std::shared_ptr<tcp::socket> socket) {
            // collect is a shared function that re-arms itself. Each completed read appends its
            // bytes and calls collect again, so reading goes on until an error.
            auto collect = std::make_shared<std::function<void()>>();
            auto chunk = std::make_shared<std::vector<char>>(65536);
            auto replied = std::make_shared<bool>(false);
            if (!clientFirst) {
                asio::write(*socket, asio::buffer(answer));
                socket->shutdown(tcp::socket::shutdown_send);
            }
            *collect = [socket, chunk, collect, received, clientFirst, &answer] {
                socket->async_read_some(asio::buffer(*chunk),
                                        [=, &answer](const asio::error_code &error, std::size_t count) {
                                            // Any error ends the loop, including the end of data
                                            // that the client's half-close sends through the
                                            // tunnel. In the client-first case, the answer is
                                            // written only now, so it can reach the client only if
                                            // that half-close travelled through the tunnel.
                                            if (error) {
                                                {
                                                    std::lock_guard lock(received->mutex);
                                                    received->complete = true;
                                                }
                                                if (clientFirst) {
                                                    asio::error_code ignored;
                                                    asio::write(*socket, asio::buffer(answer), ignored);
                                                }
                                                asio::error_code ignored;
                                                // After the close, collect is set to null. This
                                                // breaks the cycle of a function that holds its own
                                                // shared_ptr.
                                                socket->close(ignored);
                                                *collect = nullptr;
                                                return;
                                            }
                                            {
                                                std::lock_guard lock(received->mutex);
                                                received->bytes.insert(received->bytes.end(), chunk->begin(),
                                                                       chunk->begin() + std::ptrdiff_t(count));
                                            }
                                            (*collect)();
                                        });
            };
            (*collect)();
        });
        TunnelService service(dependencies());
        const TunnelRule rule = enabledRule(target.port());
        runTask(service.start(rule, passwordProfile(m_sshd)));
        BlockingClient client(int(rule.localPort));
        bool ended = false;
        if (clientFirst) {
            client.send(request);
            client.shutdownSending();
            // The client asks for one byte more than the answer, so the exact answer comes back
            // only when the stream ends after it. ended reports that end: 200001 bytes are asked
            // for, then 200000 arrive, then the end.
            EXPECT_EQ(client.receive(answer.size() + 1, 30s, &ended), answer);
            EXPECT_TRUE(ended);
        } else {
            // Here the client takes the answer and its end before sending, so the request must
            // still pass over a connection whose other half is already closed.
            EXPECT_EQ(client.receive(answer.size() + 1, 30s, &ended), answer);
            EXPECT_TRUE(ended) << "the target's end of data reaches the client";
            client.send(request);
            client.shutdownSending();
        }
        // The bytes are compared only after the target's read loop has seen the end of data, and
        // under the same lock the loop writes with.
        ASSERT_TRUE(waitUntil(
            [&] {
                std::lock_guard lock(received->mutex);
                return received->complete;
            },
            30000));
        std::lock_guard lock(received->mutex);
        EXPECT_EQ(received->bytes, request);
    }
}

TEST_F(TunnelForwarding, ARefusedTargetClosesOnlyThatConnection)
{
    const int targetPort = SshTestPeers::refusingPort();
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(targetPort);
    runTask(service.start(rule, passwordProfile(m_sshd)));

    // The tunnel accepts this client locally, but the forward to the target fails. The connection
    // must end quickly while the rule keeps running.
    BlockingClient refused(int(rule.localPort));
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(refused.endsWithin(5s));
    EXPECT_LT(clock.elapsed(), 3000); // well before a time-out, with room for a busy machine
    EXPECT_TRUE(service.isRunning(rule.id));

    // The target comes up on that port: the tunnel's next connection reaches it.
    asio::io_context context;
    tcp::acceptor listener(context,
                           tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), asio::ip::port_type(targetPort)));
    listener.listen();
    // The server thread accepts one connection and echoes exactly five bytes. join waits for it
    // before the listener and context go out of scope.
    std::thread server([&] {
        tcp::socket socket = listener.accept();
        std::vector<char> bytes(5);
        asio::read(socket, asio::buffer(bytes));
        asio::write(socket, asio::buffer(bytes));
    });
    BlockingClient next(int(rule.localPort));
    next.send({'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(next.receive(5, 20s), (std::vector<char>{'h', 'e', 'l', 'l', 'o'}));
    server.join();
}

TEST_F(TunnelForwarding, ASlowReaderHoldsTheServerBack)
{
    constexpr std::size_t total = 64 * 1000 * 1000;
    const Source source{total};
    Target target(source);
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(target.port());
    runTask(service.start(rule, passwordProfile(m_sshd)));

    // The client connects but reads nothing until the full receive further down.
    BlockingClient client(int(rule.localPort));
    // The source runs until every buffer on its way is full, then stalls.
    std::size_t last = 0;
    // waitUntil with a predicate that is never true just sleeps, here for 300 ms. A round counts
    // as still when the written total is unchanged and non-zero. Any change, or a total of zero,
    // resets the count. Five still rounds in a row, about 1.5 s, end the loop.
    for (int stillRounds = 0; stillRounds < 5;) {
        waitUntil([] { return false; }, 300);
        const std::size_t now = source.written->load();
        stillRounds = now == last && now > 0 ? stillRounds + 1 : 0;
        last = now;
    }
    // A stall below 32,000,000 bytes shows that back-pressure from the idle client reached the
    // source.
    EXPECT_LT(last, total / 2) << "the server kept sending to a client that reads nothing";
    const std::optional<TunnelService::Statistics> statistics = service.statistics(rule.id);
    ASSERT_TRUE(statistics.has_value());
    EXPECT_LE(statistics->peakConnectionBuffer, TunnelService::connectionBufferBound);

    bool ended = false;
    // Asking for total + 1 bytes means a full result also requires the end of the stream. The
    // bound on the peak buffer must hold for the whole transfer, not only during the stall.
    const std::vector<char> received = client.receive(total + 1, 120s, &ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(received == pattern(total, 9)) << received.size() << " bytes";
    EXPECT_LE(service.statistics(rule.id)->peakConnectionBuffer, TunnelService::connectionBufferBound);
}

TEST_F(TunnelForwarding, ALostServerFailsTheRuleFreesThePortAndLeavesTheLoopIdle)
{
    // The tunnel reaches sshd through the relay, so the known-hosts file is written for the
    // relay's port and the profile uses it too.
    CuttableRelay relay(m_sshd.port);
    TunnelService::Dependencies relayed = dependencies();
    relayed.knownHostsPath =
        SshTestPeers::writeKnownHosts(m_sshd, m_folder.filePath(QStringLiteral("relay")), relay.port());
    TunnelService service(relayed);
    QSignalSpy failed(&service, &TunnelService::tunnelFailed);
    const Source source;
    Target streaming(source);
    Target idle(echo);
    const TunnelRule busyRule = enabledRule(streaming.port());
    const TunnelRule idleRule = enabledRule(idle.port());
    const SSHProfile profile = passwordProfile(m_sshd, relay.port());
    runTask(service.start(busyRule, profile));
    runTask(service.start(idleRule, profile));
    std::vector<std::unique_ptr<BlockingClient>> clients;
    clients.push_back(std::make_unique<BlockingClient>(int(busyRule.localPort)));
    clients.push_back(std::make_unique<BlockingClient>(int(idleRule.localPort)));
    // Up to 1 MiB is read from the busy rule first, so data is in flight when the relay is cut.
    clients.front()->receive(1 << 20, 20s);

    relay.cut();
    QElapsedTimer clock;
    clock.start();
    for (const auto &client : clients)
        EXPECT_TRUE(client->endsWithin(5s));
    EXPECT_LT(clock.elapsed(), 5000);
    // There are exactly two tunnelFailed signals, one for each rule, each with a
    // TunnelRuntimeState as its first argument.
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 2; }, 5000));
    for (const QList<QVariant> &signal : failed) {
        const TunnelRuntimeState state = signal.at(0).value<TunnelRuntimeState>();
        EXPECT_EQ(state.status, TunnelRuntimeStatus::failed);
        EXPECT_EQ(state.message, QStringLiteral("Die Verbindung wurde abgebrochen."));
    }
    EXPECT_FALSE(service.isRunning(busyRule.id));
    EXPECT_TRUE(portIsFree(busyRule.localPort));
    EXPECT_TRUE(portIsFree(idleRule.localPort));

    // For one second of waiting after the failure, the process may use less than 0.3 s of CPU.
    const double cpuBefore = processCpuSeconds();
    waitUntil([] { return false; }, 1000);
    EXPECT_LT(processCpuSeconds() - cpuBefore, 0.3) << "the loop keeps working after the session ended";

    // The idle rule, started again with the same profile, must reach running and forward a byte.
    EXPECT_EQ(runTask(service.start(idleRule, profile)).status, TunnelRuntimeStatus::running);
    BlockingClient again(int(idleRule.localPort));
    again.send({'x'});
    EXPECT_EQ(again.receive(1, 20s), std::vector<char>{'x'});
}

TEST_F(TunnelForwarding, StopDuringTrafficEndsEveryForward)
{
    const Source source;
    Target streaming(source);
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(streaming.port());
    runTask(service.start(rule, passwordProfile(m_sshd)));
    std::vector<std::unique_ptr<BlockingClient>> clients;
    // Each of the four clients reads 256 KiB before the next connects, so every forward carries
    // traffic when the stop comes.
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<BlockingClient>(int(rule.localPort)));
        clients.back()->receive(256 * 1024, 20s);
    }
    runTask(service.stop(rule.id), 10000);
    for (const auto &client : clients)
        EXPECT_TRUE(client->endsWithin(5s));
    EXPECT_TRUE(portIsFree(rule.localPort));
}

TEST_F(TunnelForwarding, AListenerOutOfDescriptorsWaitsInsteadOfSpinning)
{
    Target target(echo);
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(target.port());
    runTask(service.start(rule, passwordProfile(m_sshd)));

    // The client's socket exists before the limit drops to the lowest free descriptor number, so its connect
    // needs nothing new, while the listener's accept finds no descriptor left.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // While no descriptor is left, UBSan cannot check the type of an object it meets on a member call (it reads the
    // vtable through a pipe) unless its small cache still holds that type: it would report a sound object as
    // invalid. So nothing else runs in the window without descriptors (the start's work on the thread pool has
    // ended, not only handed over its result), it holds one failed accept only, shorter than the listener's pause,
    // and the comparisons that accept makes are made here just before it.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_NE(std::error_code(EMFILE, std::system_category()), asio::error::operation_aborted);
    // The measuring window is four fifths of the listener's back-off. With a 500 ms back-off, it
    // is 400 ms, so the window ends before the listener's next accept attempt.
    const std::chrono::milliseconds window = TunnelRuntime::acceptBackOff * 4 / 5;
    // dup returns the lowest free descriptor number, so every number below it is in use. Closing
    // it again and setting the soft limit to that number leaves no descriptor that can be opened.
    const int lowestFree = ::dup(client);
    ::close(lowestFree);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit tight = original;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(rule.localPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect completes on the listen backlog without a new descriptor, while the listener's
    // accept cannot take it.
    const int connected = ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(window);
    const double spent = processCpuSeconds() - cpuBefore;
    // The limit is restored before the connect result is asserted, so a failed assertion never
    // leaves the process without descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_EQ(connected, 0);
    // The listener must use less CPU than half the window while it cannot accept.
    EXPECT_LT(spent, std::chrono::duration<double>(window).count() / 2)
        << "the listener spins on a client it cannot accept";

    // With descriptors back, the listener accepts the waiting client and the echo returns "ok".
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    ASSERT_EQ(::send(client, "ok", 2, MSG_NOSIGNAL), 2);
    char answer[2] = {};
    pollfd readable{client, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 20000), 1);
    EXPECT_EQ(::recv(client, answer, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(answer, 2), "ok");
    EXPECT_TRUE(service.isRunning(rule.id));
    ::close(client);
}

TEST_F(TunnelForwarding, ShutdownClosesEveryTunnelAndJoinsTheLoopInTime)
{
    const Source source;
    Target streaming(source);
    TunnelService service(dependencies());
    const TunnelRule rule = enabledRule(streaming.port());
    runTask(service.start(rule, passwordProfile(m_sshd)));
    BlockingClient client(int(rule.localPort));
    // Reading 1 MiB first makes sure the forward is streaming when the loop group shuts down.
    client.receive(1 << 20, 20s);

    QElapsedTimer clock;
    clock.start();
    // The graceful shutdown must return within the group's own limit, close the client's
    // connection and free the rule's port.
    SharedEventLoopGroup::shutdownGracefully();
    EXPECT_LT(clock.elapsed(), SharedEventLoopGroup::shutdownLimit.count());
    EXPECT_TRUE(SharedEventLoopGroup::shared().isShutDown());
    EXPECT_TRUE(client.endsWithin(5s));
    EXPECT_TRUE(portIsFree(rule.localPort));
    // stopAll must still finish after the shared loop group has shut down.
    runTask(service.stopAll());
}
