#pragma once

#include "Korvane/Platform/SSH/SSHSessionDriver.h"
#include "Korvane/Tunnels/TunnelStatistics.h"

#include <QString>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <vector>

// One accepted local connection, forwarded byte for byte through its own direct-tcpip channel. It lives on its
// tunnel's strand, beside the SSH session.
//
// The local socket is read only once the channel is open, and then only as much as the channel's window takes
// and only while libssh has no output pending, so a client that sends faster than the server takes is held back
// by TCP instead of filling memory. Towards the client, bytes go straight from libssh's callback into the socket;
// what the socket does not take stays with libssh and keeps the channel's window closed. Once the socket takes
// data again that rest is fetched at once (one more window may then arrive behind it), so a slow reader costs at
// most about two of libssh's windows of 1.28 MB. A server that sends past its window anyway has the connection
// closed once it holds more than TunnelService::connectionBufferBound.
//
// A half-close travels both ways (end of data from the client becomes EOF on the channel, EOF from the server
// shuts down the socket's sending side); the connection ends when the server closes the channel, when either
// side fails, or when the session ends. Errors end only this connection.
class TunnelConnection final : public SSHChannelObserver, public std::enable_shared_from_this<TunnelConnection> {
public:
    using Ended = std::function<void(TunnelConnection *)>;

    // `scratch` is the tunnel's read buffer, shared by its connections on the strand.
    TunnelConnection(asio::ip::tcp::socket socket, std::shared_ptr<SSHSessionDriver> driver,
                     std::shared_ptr<std::vector<char>> scratch, std::shared_ptr<TunnelStatistics> statistics,
                     Ended ended);
    ~TunnelConnection();

    void start(const QString &targetHost, int targetPort);
    // Ends the connection at once.
    void close();

    void channelOpened() override;
    void channelOpenFailed(const SSHClientError &error) override;
    std::size_t channelData(const char *data, std::size_t length) override;
    void channelEof() override;
    void channelClosed() override;
    void channelWritable() override;

private:
    void pumpUpstream();
    bool flushUpstream();
    void armLocalRead();
    void armLocalWrite();
    void drainDownstream();
    void finishDownstreamIfDone();
    // Ends a connection whose server sent more than its window allows. What it sent stays with libssh and goes with
    // the channel, so its window is not opened again.
    void dropOverrun(std::size_t held);
    void postFinish();
    void finish();

    asio::ip::tcp::socket m_socket;
    const std::shared_ptr<SSHSessionDriver> m_driverOwner;
    SSHSessionDriver &m_driver;
    const std::shared_ptr<std::vector<char>> m_scratchOwner;
    std::vector<char> &m_scratch;
    std::shared_ptr<TunnelStatistics> m_statistics;
    Ended m_ended;
    SSHSessionDriver::Channel *m_channel = nullptr;
    // host:port, for the log.
    QString m_target;

    // Client to server: bytes read but not yet taken by the channel (only while a key re-exchange holds writes).
    std::vector<char> m_upstream;
    // Server to client: bytes fetched from libssh that the socket has not taken yet.
    std::vector<char> m_downstream;
    std::size_t m_downstreamSent = 0;

    bool m_open = false;
    bool m_readArmed = false;
    // The last read of the local socket emptied it; the next waits until it is readable again.
    bool m_localDrained = false;
    bool m_writeArmed = false;
    bool m_downstreamBlocked = false;
    bool m_localEof = false;
    bool m_eofSent = false;
    bool m_remoteEof = false;
    bool m_localShutDown = false;
    bool m_remoteClosed = false;
    bool m_finishPosted = false;
    bool m_finished = false;
};
