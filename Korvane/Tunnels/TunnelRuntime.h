#pragma once

#include "Korvane/Platform/SSH/SSHSessionDriver.h"
#include "Korvane/Profiles/TunnelRule.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "Korvane/Tunnels/TunnelStatistics.h"

#include <QFuture>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TunnelConnection;
struct PendingConnect;

// One running tunnel: a copy of its rule, its own SSH session and its listener on 127.0.0.1, all on one strand of
// SharedEventLoopGroup. Every accepted connection is forwarded through its own direct-tcpip channel
// (TunnelConnection).
//
// libssh keeps a closed channel, and what the server still sends for it within its window, until the server answers
// the close; a server that leaves closes unanswered would make the session hold more with every connection that
// ends. Once the unanswered closes of the session may come to hold more than the settings' bound, new connections
// go to a fresh session with the same login: the listener waits while it connects, and the spent session carries
// its open connections on and ends with the last of them. Each of those may leave one more close unanswered, so a
// session's closes hold at most the bound and a window for each connection it still carried when it was spent. At
// most one spent session is kept; when its successor is spent too while it still carries connections, it ends with
// them.
//
// When the session ends by itself, or a fresh one cannot be made, the listener is closed at once, so the port is
// free and no client is accepted only to be dropped, every session is closed, and the ended handler is told.
class TunnelRuntime : public std::enable_shared_from_this<TunnelRuntime> {
public:
    using Strand = SharedEventLoopGroup::Strand;
    // Called on the strand, once, when the tunnel ended by itself; the listener is already closed.
    using Ended = std::function<void(const TunnelRuntime *runtime, const SSHClientError &reason)>;
    // A session to the tunnel's server with its login, not yet connected. Runs on the shared thread pool and may
    // block (the keyring) or throw.
    using SessionMaker = std::function<std::unique_ptr<SSHSession>()>;

    struct Settings {
        std::chrono::milliseconds channelOpenTimeout = SSHSessionDriver::defaultChannelOpenTimeout;
        // What the unanswered closes of one session may come to hold, SSHSessionDriver::heldAfterClose for each,
        // before it takes no new connection; the connections it carries then may add heldAfterClose each.
        std::size_t heldAfterCloseBound = 0;
        SessionMaker makeSession;
    };

    // How long the listener pauses after an accept failed for want of descriptors or memory: the waiting client
    // stays in the backlog and the loop does not spin on it.
    static constexpr std::chrono::milliseconds acceptBackOff{250};
    // The most a connection reads from its client in one go.
    static constexpr std::size_t readChunk = 256 * 1024;

    // `listener` is bound and listening, made on `strand`; `session` is connected.
    static std::shared_ptr<TunnelRuntime> start(TunnelRule rule, std::unique_ptr<SSHSession> session,
                                                std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand,
                                                Ended ended, Settings settings);
    ~TunnelRuntime();

    const TunnelRule &rule() const { return m_rule; }
    const TunnelStatistics &statistics() const { return *m_statistics; }

    // From any thread: closes the listener and then the sessions, which ends every forwarded connection. The
    // future carries the listener's close error (the sessions then stay open), or nothing once all closed.
    QFuture<std::exception_ptr> stop();
    // From any thread, without waiting: the same, errors ignored.
    void stopNow();

private:
    struct Session {
        std::shared_ptr<SSHSessionDriver> driver;
        std::size_t connections = 0;
    };

    TunnelRuntime(TunnelRule rule, std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand, Ended ended,
                  Settings settings);

    // The driver of a connected session, reporting to this tunnel's statistics.
    std::shared_ptr<SSHSessionDriver> driverFor(std::unique_ptr<SSHSession> session) const;
    // Makes the session the one that new connections go to, and starts it.
    void useSession(std::shared_ptr<SSHSessionDriver> made);
    // Arms the listener's accept, unless an accept or its back-off is under way already.
    void accept();
    void forward(asio::ip::tcp::socket socket);
    void connectionEnded(TunnelConnection *connection, const SSHSessionDriver *driver);
    // Connects a fresh session when the current one is spent; new connections wait until it is there.
    void renewIfSpent();
    void renewed(const std::shared_ptr<PendingConnect> &pending, std::unique_ptr<SSHSession> session,
                 std::exception_ptr failure);
    void closeAll(bool closeSessionAfterListenerError, std::exception_ptr *listenerError);
    // Takes no further client and gives up a renewal under way.
    void stopAccepting();
    void closeSessions();
    void sessionEnded(const SSHSessionDriver *driver, const SSHClientError &reason);
    void fail(const SSHClientError &reason);

    const TunnelRule m_rule;
    Strand m_strand;
    std::unique_ptr<asio::ip::tcp::acceptor> m_listener;
    const Settings m_settings;
    // Where new connections go.
    Session m_session;
    // The spent session that still carries connections.
    std::optional<Session> m_spent;
    // The fresh session being connected, and the client accepted meanwhile.
    std::shared_ptr<PendingConnect> m_renewal;
    std::optional<asio::ip::tcp::socket> m_waiting;
    asio::steady_timer m_backOff;
    // An accept, or the back-off before the next one, is under way. One at a time, whichever path arms it: a second
    // would take a client while the first one waits for a fresh session.
    bool m_acceptArmed = false;
    Ended m_ended;
    std::shared_ptr<std::vector<char>> m_scratch;
    std::map<TunnelConnection *, std::shared_ptr<TunnelConnection>> m_connections;
    std::shared_ptr<TunnelStatistics> m_statistics = std::make_shared<TunnelStatistics>();
    std::uint64_t m_shutdownHook = 0;
    bool m_closed = false;
};
