// Tunnels through the real window against the private sshd: "Tunnel starten" with the host key accepted in the
// window's alert, an HTTP request through the forwarded port, a second rule on the taken port, "Stoppen", a server
// that dies under a running tunnel, another profile selected, and quitting while data flows.
#include "AppTestSupport.h"
#include "Korvane/App/KorvaneApp.h"
#include "Korvane/App/MainView.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "Korvane/Tunnels/TunnelService.h"
#include "Korvane/Tunnels/TunnelViewModel.h"
#include "Korvane/Tunnels/Views/TunnelRuleRuntimeRow.h"
#include "Korvane/Tunnels/Views/TunnelView.h"
#include "Tunnels/TunnelTestPeers.h"
#include "Tunnels/TunnelTestSupport.h"
#include "support/SshdSessions.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace AppTest;
using namespace TunnelTestPeers;
using namespace std::chrono_literals;

namespace {

// The body the HTTP target sends. Finding it in the answer read from the local port shows the
// bytes crossed the forward both ways: 25 characters, which gives "Content-Length: 25".
const std::string httpBody = "Korvane erreicht das Ziel";

// Answers every request with one small page and closes.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // Shares ownership of a socket that Target accepted.
    explicit HttpSession(std::shared_ptr<tcp::socket> socket)
        : m_socket(std::move(socket))
    {}
    // Reads up to the blank line that ends the request headers, writes one HTTP/1.0 response, then
    // shuts down and closes. Each callback holds self from shared_from_this, so the session
    // outlives serve's return while an operation is pending. It must therefore be owned by a
    // shared_ptr before serve runs, as make_shared provides in the tests.
    void serve()
    {
        asio::async_read_until(
            *m_socket, m_request, "\r\n\r\n", [self = shared_from_this()](const asio::error_code &error, std::size_t) {
                // A client that leaves before sending full headers gets no answer; once this
                // callback ends the session is freed.
                if (error)
                    return;
                // Kept in a member, because asio::buffer does not own the bytes and the string
                // must live until the write ends.
                self->m_response =
                    "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(httpBody.size()) + "\r\n\r\n" + httpBody;
                asio::async_write(*self->m_socket, asio::buffer(self->m_response),
                                  [self](const asio::error_code &, std::size_t) {
                                      // Write errors are ignored: the socket is shut and closed
                                      // either way, which ends the client's read at end of stream.
                                      asio::error_code ignored;
                                      self->m_socket->shutdown(tcp::socket::shutdown_both, ignored);
                                      self->m_socket->close(ignored);
                                  });
            });
    }

private:
    std::shared_ptr<tcp::socket> m_socket;
    asio::streambuf m_request;
    std::string m_response;
};

// Sends one GET and reads with the largest possible byte count and a 30-second limit; the session
// above closes after answering, which ends the answer.
std::string httpGet(int port)
{
    BlockingClient client(port);
    const std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    client.send(std::vector<char>(request.begin(), request.end()));
    const std::vector<char> answer = client.receive(std::size_t(-1), 30s);
    return std::string(answer.begin(), answer.end());
}

TunnelRule forward(const QString &name, int localPort, int targetPort)
{
    // enabledRule takes the target port first and the local port second, the reverse of this
    // function's own parameters.
    TunnelRule rule = TunnelTestSupport::enabledRule(targetPort, localPort);
    rule.name = name;
    return rule;
}

// The fixture's profile with its password in the window's keychain.
SSHProfile fixtureProfile(const SshdEnvironment &sshd, const ProfileFixture &profiles, const QList<TunnelRule> &rules)
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Fixture"), profiles.now);
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.passwordUser;
    profile.authenticationMethod = AuthenticationMethod::password;
    profile.tunnelRules = rules;
    // The password is stored under the account derived from the profile's id, so this has to
    // follow make, which gives the id. The profile itself carries no password.
    profiles.keychain->setSecret(sshd.password, KeychainService::passwordAccount(profile.id));
    return profile;
}

bool acceptHostKey(MainView &window)
{
    // Waits up to 60 s for the alert to exist and be shown. Returns false on timeout and also when
    // no button reads "Akzeptieren".
    if (!waitUntil([&] { return window.hostKeyAlert() && window.hostKeyAlert()->isVisible(); }, 60000))
        return false;
    for (QAbstractButton *button : window.hostKeyAlert()->buttons()) {
        if (button->text() == QStringLiteral("Akzeptieren")) {
            button->click();
            return true;
        }
    }
    return false;
}

QString statusOf(MainView &window, const TunnelRule &rule)
{
    // Gives an empty string while the page or the row is missing, so waits keep polling instead of
    // dereferencing null.
    TunnelRuleRuntimeRow *row = window.tunnelView() ? window.tunnelView()->row(rule.id) : nullptr;
    return row ? row->statusLabel()->text() : QString();
}

bool waitForStatus(MainView &window, const TunnelRule &rule, const QString &status)
{
    // Polls for up to 60 s for the exact status text.
    return waitUntil([&] { return statusOf(window, rule) == status; }, 60000);
}

} // namespace

TEST(WindowTunnelsSshd, StartedFromTheToolbarForwardedStoppedLostAndResetByAnotherProfile)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // Target hands each accepted connection to a new HttpSession.
    Target web([](std::shared_ptr<tcp::socket> socket) { std::make_shared<HttpSession>(std::move(socket))->serve(); });
    const int localPort = SshTestPeers::refusingPort();
    const TunnelRule site = forward(QStringLiteral("Intranet"), localPort, web.port());
    // Uses the same local port as site, so whichever starts second cannot bind.
    const TunnelRule clash = forward(QStringLiteral("Zweite Regel"), localPort, web.port());
    ProfileFixture profiles;
    const SSHProfile fixture = fixtureProfile(sshd, profiles, {site, clash});
    SSHProfile other = validProfile(QStringLiteral("Anderer Server"));
    other.tunnelRules = {forward(QStringLiteral("Anderes"), SshTestPeers::refusingPort(), web.port())};
    profiles.seed({fixture, other});
    const std::unique_ptr<ProfileListViewModel> list = profiles.makeList();
    MainView window(list.get());
    window.show();
    // The profile is selected first and the tunnels tab shown after; the page's view is then
    // expected to exist.
    list->setSelectedProfileID(fixture.id);
    window.tabs()->setCurrentWidget(window.tunnelsPage());
    TunnelView *page = window.tunnelView();
    ASSERT_TRUE(page);

    // "Tunnel starten": the host key is asked about once, then both rules start in turn; the second finds the
    // port taken by the first and says so in its row.
    ASSERT_TRUE(window.startTunnelsAction()->isEnabled());
    window.startTunnelsAction()->trigger();
    ASSERT_TRUE(acceptHostKey(window));
    // The clash's failure is awaited first. Since the rules start in turn, site is checked at once
    // with no wait of its own; on failure the last error message is printed.
    ASSERT_TRUE(waitForStatus(window, clash, QStringLiteral("Fehler")))
        << window.tunnelViewModel()->lastErrorMessage().value_or(QString()).toStdString();
    ASSERT_EQ(statusOf(window, site), QStringLiteral("Aktiv"))
        << page->row(site.id)->messageLabel()->text().toStdString();
    const QString taken =
        QStringLiteral("Der lokale Port ") + QString::number(localPort) + QStringLiteral(" ist bereits belegt.");
    EXPECT_EQ(page->row(clash.id)->messageLabel()->text(), taken);
    EXPECT_TRUE(page->row(clash.id)->messageLabel()->isVisible());
    EXPECT_EQ(page->errorLabel()->text(), taken);
    EXPECT_EQ(page->row(site.id)->messageLabel()->text(),
              QStringLiteral("Lauscht auf 127.0.0.1:") + QString::number(localPort));
    EXPECT_TRUE(page->row(site.id)->browserButton()->isVisible());

    // A request through the forwarded port reaches the target and comes back.
    const std::string answer = httpGet(localPort);
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find(httpBody), std::string::npos) << answer;
    // Exactly one connection: the one httpGet made through the tunnel.
    EXPECT_EQ(web.accepted(), 1);

    // "Stoppen" frees the port.
    page->row(site.id)->stopButton()->click();
    ASSERT_TRUE(waitForStatus(window, site, QStringLiteral("Gestoppt")));
    // The port must be free, not just marked stopped.
    EXPECT_TRUE(TunnelTestSupport::portIsFree(localPort));
    EXPECT_FALSE(page->errorLabel()->isVisible());

    // The server's process of the session dies: the row turns to "Fehler" and the port is free again.
    page->row(site.id)->startButton()->click();
    ASSERT_TRUE(waitForStatus(window, site, QStringLiteral("Aktiv")));
    // Restarting asks about the host key no more, since it was accepted once.
    EXPECT_FALSE(window.hostKeyAlert());
    // Ends the server-side process of the session; at least one must be found for the loss to be
    // real.
    ASSERT_GE(SshdSessions::killServerSide(quint16(sshd.port)), 1);
    ASSERT_TRUE(waitForStatus(window, site, QStringLiteral("Fehler")));
    EXPECT_EQ(page->row(site.id)->messageLabel()->text(), QStringLiteral("Die Verbindung wurde abgebrochen."));
    EXPECT_TRUE(TunnelTestSupport::portIsFree(localPort));

    // Saving the shown profile keeps its tunnel; selecting another profile stops it and forgets every state.
    page->row(site.id)->startButton()->click();
    ASSERT_TRUE(waitForStatus(window, site, QStringLiteral("Aktiv")));
    // A copy of the selected profile, renamed and saved; the window has to show the new name and
    // keep the running tunnel.
    SSHProfile renamed = *list->selectedProfile();
    renamed.name = QStringLiteral("Umbenannt");
    list->save(renamed, std::nullopt, std::nullopt);
    EXPECT_EQ(window.tunnelView()->profile().name, QStringLiteral("Umbenannt"));
    EXPECT_TRUE(window.tunnelService()->isRunning(site.id));
    EXPECT_EQ(statusOf(window, site), QStringLiteral("Aktiv"));

    list->setSelectedProfileID(other.id);
    // Leaving the profile stops its tunnel within 30 s; then every runtime state has to go.
    ASSERT_TRUE(waitUntil([&] { return !window.tunnelService()->isRunning(site.id); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return window.tunnelViewModel()->runtimeStates().isEmpty(); }));
    EXPECT_TRUE(TunnelTestSupport::portIsFree(localPort));
    EXPECT_EQ(window.tunnelView()->profile().id, other.id);
    list->setSelectedProfileID(fixture.id);
    // Back on the first profile, both rows start over as "Gestoppt", even the one last shown as
    // "Fehler".
    EXPECT_EQ(statusOf(window, site), QStringLiteral("Gestoppt"));
    EXPECT_EQ(statusOf(window, clash), QStringLiteral("Gestoppt"));
}

TEST(WindowTunnelsSshd, AProfileWithAnEd25519KeyForwards)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Target web([](std::shared_ptr<tcp::socket> socket) { std::make_shared<HttpSession>(std::move(socket))->serve(); });
    const int localPort = SshTestPeers::refusingPort();
    const TunnelRule site = forward(QStringLiteral("Intranet"), localPort, web.port());
    ProfileFixture profiles;
    SSHProfile profile = SSHProfile::make(QStringLiteral("Mit Schlüssel"), profiles.now);
    profile.host = sshd.host;
    profile.port = sshd.port;
    // Key login with the Ed25519 client key, so nothing is put in the keychain.
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;
    profile.tunnelRules = {site};
    profiles.seed({profile});
    const std::unique_ptr<ProfileListViewModel> list = profiles.makeList();
    MainView window(list.get());
    window.show();
    list->setSelectedProfileID(profile.id);
    window.tabs()->setCurrentWidget(window.tunnelsPage());

    window.startTunnelsAction()->trigger();
    ASSERT_TRUE(acceptHostKey(window));
    ASSERT_TRUE(waitForStatus(window, site, QStringLiteral("Aktiv")))
        << window.tunnelViewModel()->lastErrorMessage().value_or(QString()).toStdString();
    const std::string answer = httpGet(localPort);
    EXPECT_NE(answer.find(httpBody), std::string::npos) << answer;
    EXPECT_EQ(web.accepted(), 1);
}

TEST(WindowTunnelsSshd, ClosingTheWindowDuringTrafficQuitsWithinTheLimit)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Source source;
    // Target fed by the shared Source; it gives the clients a stream to read.
    Target streaming(source);
    const int localPort = SshTestPeers::refusingPort();
    const TunnelRule stream = forward(QStringLiteral("Strom"), localPort, streaming.port());
    ProfileFixture profiles;
    const SSHProfile fixture = fixtureProfile(sshd, profiles, {stream});
    profiles.seed({fixture});
    // The app takes the list and builds the window itself, so closing it runs the app's own quit
    // path.
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    MainView &window = *app.mainWindow();
    app.profileList()->setSelectedProfileID(fixture.id);
    window.tabs()->setCurrentWidget(window.tunnelsPage());
    window.startTunnelsAction()->trigger();
    ASSERT_TRUE(acceptHostKey(window));
    ASSERT_TRUE(waitForStatus(window, stream, QStringLiteral("Aktiv")));

    std::vector<std::unique_ptr<BlockingClient>> clients;
    // Each of three clients reads 1 MiB (1 << 20 = 1048576 bytes) within 20 s, so data is flowing
    // before the close.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<BlockingClient>(localPort));
        clients.back()->receive(1 << 20, 20s);
    }
    // The clients keep reading while the window closes.
    std::thread readers([&] {
        for (const auto &client : clients)
            client->endsWithin(10s);
    });
    QElapsedTimer clock;
    // Queued with a zero delay so the close runs inside the loop that exec starts. The clock
    // starts there, so elapsed covers the time from the close to exec's return.
    QTimer::singleShot(0, &window, [&] {
        clock.start();
        window.close();
    });
    // exec returns 0 once the closed window has made the app quit.
    EXPECT_EQ(QApplication::exec(), 0);
    const qint64 elapsed = clock.elapsed();
    // The readers are joined only after elapsed is read, so their wait is not counted.
    readers.join();
    // elapsed is in milliseconds, so the limit's count is taken as milliseconds.
    EXPECT_LT(elapsed, qint64(SharedEventLoopGroup::shutdownLimit.count()));
    // Every loop thread ended and was joined.
    EXPECT_TRUE(SharedEventLoopGroup::shared().isShutDown());
}
