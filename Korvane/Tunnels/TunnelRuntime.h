#pragma once

#include "Korvane/Platform/SSH/SSHSessionDriver.h"
#include "Korvane/Profiles/TunnelRule.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "Korvane/Tunnels/TunnelStatistics.h"

#include <QFuture>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TunnelConnection;

// One running tunnel: a copy of its rule, its own SSH session and its listener on 127.0.0.1, all on one strand of
// SharedEventLoopGroup. Every accepted connection is forwarded through its own direct-tcpip channel
// (TunnelConnection).
//
// When the session ends by itself the listener is closed at once, so the port is free and no client is accepted
// only to be dropped, and the ended handler is told.
class TunnelRuntime : public std::enable_shared_from_this<TunnelRuntime> {
public:
    using Strand = SharedEventLoopGroup::Strand;
    // Called on the strand, once, when the session ended by itself; the listener is already closed.
    using Ended = std::function<void(const TunnelRuntime *runtime, const SSHClientError &reason)>;

    // How long the listener pauses after an accept failed for want of descriptors or memory: the waiting client
    // stays in the backlog and the loop does not spin on it.
    static constexpr std::chrono::milliseconds acceptBackOff{250};
    // The most a connection reads from its client in one go.
    static constexpr std::size_t readChunk = 256 * 1024;

    // `listener` is bound and listening, made on `strand`.
    static std::shared_ptr<TunnelRuntime> start(TunnelRule rule, std::unique_ptr<SSHSession> session,
                                                std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand,
                                                Ended ended, std::chrono::milliseconds channelOpenTimeout);
    ~TunnelRuntime();

    const TunnelRule &rule() const { return m_rule; }
    const TunnelStatistics &statistics() const { return *m_statistics; }

    // From any thread: closes the listener and then the session, which ends every forwarded connection. The
    // future carries the listener's close error (the session then stays open), or nothing once both closed.
    QFuture<std::exception_ptr> stop();
    // From any thread, without waiting: the same, errors ignored.
    void stopNow();

private:
    TunnelRuntime(TunnelRule rule, std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand, Ended ended);

    void accept();
    void closeAll(bool closeSessionAfterListenerError, std::exception_ptr *listenerError);
    void sessionEnded(const SSHClientError &reason);

    const TunnelRule m_rule;
    Strand m_strand;
    std::unique_ptr<asio::ip::tcp::acceptor> m_listener;
    std::shared_ptr<SSHSessionDriver> m_driver;
    asio::steady_timer m_backOff;
    Ended m_ended;
    std::shared_ptr<std::vector<char>> m_scratch;
    std::map<TunnelConnection *, std::shared_ptr<TunnelConnection>> m_connections;
    std::shared_ptr<TunnelStatistics> m_statistics = std::make_shared<TunnelStatistics>();
    std::uint64_t m_shutdownHook = 0;
    bool m_closed = false;
};
