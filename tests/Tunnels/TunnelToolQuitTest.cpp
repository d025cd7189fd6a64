// A program that runs tunnels quits in order during traffic: within the shutdown limit, with its own exit code,
// and without an abnormal end (a loop thread left running at exit would end it through std::terminate).
#include "TunnelTestPeers.h"
#include "TunnelTestSupport.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace TunnelTestPeers;

namespace {

QStringList toolArguments(const SshdEnvironment &sshd, const QString &knownHosts, int localPort, int targetPort)
{
    return {QStringLiteral("--host"),
            sshd.host,
            QStringLiteral("--port"),
            QString::number(sshd.port),
            QStringLiteral("--user"),
            sshd.passwordUser,
            QStringLiteral("--known-hosts"),
            knownHosts,
            QStringLiteral("--password-env"),
            QStringLiteral("KORVANE_TEST_PASSWORD"),
            QStringLiteral("--forward"),
            QString::number(localPort) + QStringLiteral(":127.0.0.1:") + QString::number(targetPort)};
}

} // namespace

// A rule refused at start ends the tool with its error instead of leaving it running: refused at once (a port out of
// range, before the event loop runs) or after the wait for the port's probe (the port is taken).
TEST(TunnelToolQuit, ExitsWhenARuleIsRefusedAtStart)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString knownHosts = SshTestPeers::writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    asio::io_context context;
    tcp::acceptor taken(context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    struct Case {
        const char *name;
        int localPort;
    };
    const Case cases[] = {{"port out of range", 0}, {"port taken", int(taken.local_endpoint().port())}};
    for (const Case &refused : cases) {
        SCOPED_TRACE(refused.name);
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KORVANE_TEST_PASSWORD"), sshd.password);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(KORVANE_TUNNEL_TOOL), toolArguments(sshd, knownHosts, refused.localPort, 9));
        ASSERT_TRUE(tool.waitForStarted(10000));
        const bool ended = tool.waitForFinished(15000);
        if (!ended) {
            tool.kill();
            tool.waitForFinished(5000);
        }
        const QByteArray errors = tool.readAllStandardError();
        ASSERT_TRUE(ended) << "still running: " << errors.toStdString();
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(tool.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains("korvane-tunnel: ")) << errors.toStdString();
    }
}

TEST(TunnelToolQuit, QuitsWithinTheLimitDuringTraffic)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString knownHosts = SshTestPeers::writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    const Source source;
    Target streaming(source);
    const int localPort = SshTestPeers::refusingPort();

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KORVANE_TEST_PASSWORD"), sshd.password);
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(QStringLiteral(KORVANE_TUNNEL_TOOL), toolArguments(sshd, knownHosts, localPort, streaming.port()));
    ASSERT_TRUE(tool.waitForStarted(10000));
    ASSERT_TRUE(waitUntil(
        [&] { return tool.readAllStandardOutput().contains("listening") || tool.state() != QProcess::Running; },
        60000));
    ASSERT_EQ(tool.state(), QProcess::Running) << tool.readAllStandardError().toStdString();

    std::vector<std::unique_ptr<BlockingClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<BlockingClient>(localPort));
        clients.back()->receive(1 << 20, 20s);
    }
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(tool.processId()), SIGTERM);
    // Traffic goes on until the end: the clients keep reading.
    std::thread readers([&] {
        for (const auto &client : clients)
            client->endsWithin(10s);
    });
    const bool ended = tool.waitForFinished(10000);
    const qint64 elapsed = clock.elapsed();
    readers.join();
    ASSERT_TRUE(ended);
    const QByteArray errors = tool.readAllStandardError();
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(tool.exitCode(), 0) << errors.toStdString();
    // The loop's shutdown itself keeps to its limit; the whole exit (with the sanitizers' own work at exit on a
    // loaded machine) only has to stay bounded.
    const QRegularExpressionMatch shutdown =
        QRegularExpression(QStringLiteral("shutdown took (\\d+) ms")).match(QString::fromUtf8(errors));
    ASSERT_TRUE(shutdown.hasMatch()) << errors.toStdString();
    EXPECT_LT(shutdown.captured(1).toInt(), 2000);
    EXPECT_LT(elapsed, 10000);
    EXPECT_FALSE(errors.contains("terminate")) << errors.toStdString();
}
