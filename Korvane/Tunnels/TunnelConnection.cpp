/*
 * Relays one accepted local TCP connection through a direct-tcpip channel opened by the driver.
 * For upstream data, pumpUpstream reads the socket only as far as the channel can take. It keeps
 * any leftover in m_upstream and waits for channelWritable or for the socket to become readable.
 * For downstream data, channelData writes straight to the socket; once the socket backs up, it
 * refuses data so that libssh keeps it, and drainDownstream later takes that buffer whole.
 * finish() is the single teardown path, and callbacks arriving from inside libssh reach it through
 * postFinish.
 */
#include "Korvane/Tunnels/TunnelConnection.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Tunnels/TunnelService.h"

#include <asio/post.hpp>
#include <cerrno>
#include <sys/socket.h>

TunnelConnection::TunnelConnection(asio::ip::tcp::socket socket, std::shared_ptr<SSHSessionDriver> driver,
                                   std::shared_ptr<std::vector<char>> scratch,
                                   std::shared_ptr<TunnelStatistics> statistics, Ended ended)
    : m_socket(std::move(socket))
    , m_driverOwner(std::move(driver))
    , m_driver(*m_driverOwner)
    , m_scratchOwner(std::move(scratch))
    , m_scratch(*m_scratchOwner)
    , m_statistics(std::move(statistics))
    , m_ended(std::move(ended))
{
    // The counts here and in the destructor make a connection count as open until its last shared
    // owner lets go, not only until finish runs.
    m_statistics->openConnections.fetch_add(1, std::memory_order_relaxed);
}

TunnelConnection::~TunnelConnection()
{
    m_statistics->openConnections.fetch_sub(1, std::memory_order_relaxed);
}

void TunnelConnection::start(const QString &targetHost, int targetPort)
{
    asio::error_code error;
    // These errors are ignored, and every recv and send below passes MSG_DONTWAIT itself.
    m_socket.non_blocking(true, error);
    m_socket.set_option(asio::ip::tcp::no_delay(true), error);
    m_target = targetHost + QLatin1Char(':') + QString::number(targetPort);
    // This origin, with port 0, is used only when the peer's address cannot be read.
    QString originHost = QStringLiteral("127.0.0.1");
    int originPort = 0;
    const asio::ip::tcp::endpoint origin = m_socket.remote_endpoint(error);
    if (!error) {
        originHost = QString::fromStdString(origin.address().to_string());
        originPort = origin.port();
    }
    // The connection is its own channel listener: channelOpened or channelOpenFailed follows.
    m_channel = m_driver.openDirectTcpip(targetHost, targetPort, originHost, originPort, *this);
}

void TunnelConnection::close()
{
    finish();
}

void TunnelConnection::channelOpened()
{
    m_open = true;
    pumpUpstream();
}

void TunnelConnection::channelOpenFailed(const SSHClientError &)
{
    finish();
}

void TunnelConnection::pumpUpstream()
{
    // Reading stops once the channel is gone or not yet open, or once EOF has gone upstream.
    if (m_finished || !m_open || m_remoteClosed || m_eofSent)
        return;
    if (!flushUpstream())
        return;
    if (m_localEof) {
        m_driver.sendEof(m_channel);
        m_eofSent = true;
        return;
    }
    // Reads no more than the channel takes right now, so the only bytes waiting here are
    // m_upstream's leftovers.
    const std::size_t room = std::min(m_driver.writableBytes(m_channel), m_scratch.size());
    if (room == 0) {
        m_driver.wantWritable(m_channel);
        return;
    }
    if (m_localDrained) {
        armLocalRead();
        return;
    }
    const ssize_t count = ::recv(m_socket.native_handle(), m_scratch.data(), room, MSG_DONTWAIT);
    if (count > 0) {
        // A read that got less than it asked for emptied the socket: the next one would only find nothing there.
        m_localDrained = std::size_t(count) < room;
        const std::size_t taken = m_driver.write(m_channel, m_scratch.data(), std::size_t(count));
        if (taken < std::size_t(count))
            m_upstream.assign(m_scratch.data() + taken, m_scratch.data() + count);
        // libssh has output pending now; the next read waits until the session took it.
        m_driver.wantWritable(m_channel);
        return;
    }
    if (count == 0) {
        m_localEof = true;
        m_driver.sendEof(m_channel);
        m_eofSent = true;
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        armLocalRead();
        return;
    }
    finish();
}

bool TunnelConnection::flushUpstream()
{
    if (m_upstream.empty())
        return true;
    const std::size_t taken = m_driver.write(m_channel, m_upstream.data(), m_upstream.size());
    // Drops only the accepted prefix: 3000 bytes pending with 1000 taken leave 2000 for the next
    // channelWritable.
    m_upstream.erase(m_upstream.begin(), m_upstream.begin() + std::ptrdiff_t(taken));
    if (!m_upstream.empty()) {
        m_driver.wantWritable(m_channel);
        return false;
    }
    // Swapping with an empty vector frees the buffer's capacity, not just its contents.
    std::vector<char>().swap(m_upstream);
    return true;
}

void TunnelConnection::channelWritable()
{
    pumpUpstream();
}

void TunnelConnection::armLocalRead()
{
    if (m_readArmed || m_finished)
        return;
    m_readArmed = true;
    m_socket.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](const asio::error_code &error) {
        self->m_readArmed = false;
        // Readiness means the socket may hold data again, so the next pump calls recv.
        self->m_localDrained = false;
        if (!error)
            self->pumpUpstream();
    });
}

std::size_t TunnelConnection::channelData(const char *data, std::size_t length)
{
    // Once the connection is ending nothing more is taken: taking it would make libssh open the channel's window
    // again for data that nobody reads. What libssh holds goes with the channel.
    if (m_finished || m_finishPosted)
        return 0;
    // While the socket is backed up, nothing is accepted and libssh keeps the data. held counts
    // what waits here plus this offer, checked against the bound.
    if (m_downstreamBlocked) {
        const std::size_t held = m_downstream.size() - m_downstreamSent + length;
        if (held > TunnelService::connectionBufferBound) {
            dropOverrun(held);
            return 0;
        }
        m_statistics->recordBuffer(held);
        return 0;
    }
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    ssize_t sent = ::send(m_socket.native_handle(), data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            postFinish();
            return 0;
        }
        sent = 0;
    }
    // Only the sent part is reported as taken, so libssh keeps the tail and drainDownstream
    // delivers it later.
    if (std::size_t(sent) < length) {
        const std::size_t held = length - std::size_t(sent);
        if (held > TunnelService::connectionBufferBound) {
            dropOverrun(held);
            return std::size_t(sent);
        }
        m_downstreamBlocked = true;
        m_statistics->recordBuffer(held);
        armLocalWrite();
    }
    return std::size_t(sent);
}

void TunnelConnection::dropOverrun(std::size_t held)
{
    // A server that keeps to the window it was granted never gets here (see connectionBufferBound); this one sends
    // regardless, and holding on would let it fill memory without limit.
    Logger::ssh().notice(QStringLiteral("tunnel connection to ") + m_target +
                         QStringLiteral(" closed: the server sent past its window (%1 bytes held, at most %2)")
                             .arg(held)
                             .arg(TunnelService::connectionBufferBound));
    postFinish();
}

void TunnelConnection::postFinish()
{
    // Ending the connection calls libssh, which must not happen from inside its callback.
    if (m_finishPosted)
        return;
    m_finishPosted = true;
    // Runs later on the driver's strand, and the captured shared pointer keeps the connection
    // alive until then.
    asio::post(m_driver.strand(), [self = shared_from_this()] { self->finish(); });
}

void TunnelConnection::armLocalWrite()
{
    if (m_writeArmed || m_finished)
        return;
    m_writeArmed = true;
    m_socket.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const asio::error_code &error) {
        self->m_writeArmed = false;
        if (!error)
            self->drainDownstream();
    });
}

void TunnelConnection::drainDownstream()
{
    if (m_finished || m_finishPosted || !m_channel)
        return;
    for (;;) {
        if (m_downstreamSent == m_downstream.size()) {
            // Everything that libssh holds at once: fetching part of it would let libssh open the window again while
            // the rest still waits, and the rest would grow with every round.
            const std::size_t buffered = m_driver.bufferedBytes(m_channel);
            if (buffered == 0)
                break;
            m_downstream.resize(buffered);
            // takeBuffered may hand over fewer bytes than asked for, so the vector is trimmed to
            // what came.
            m_downstream.resize(m_driver.takeBuffered(m_channel, m_downstream.data(), buffered));
            m_downstreamSent = 0;
            if (m_downstream.empty())
                break;
            m_statistics->recordBuffer(m_downstream.size() + m_driver.bufferedBytes(m_channel));
        }
        const ssize_t sent = ::send(m_socket.native_handle(), m_downstream.data() + m_downstreamSent,
                                    m_downstream.size() - m_downstreamSent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                armLocalWrite();
                return;
            }
            finish();
            return;
        }
        m_downstreamSent += std::size_t(sent);
        if (m_downstreamSent < m_downstream.size()) {
            armLocalWrite();
            return;
        }
    }
    std::vector<char>().swap(m_downstream);
    m_downstreamSent = 0;
    // With both buffers empty, channelData may send directly again, and a pending EOF or close is
    // passed on.
    m_downstreamBlocked = false;
    finishDownstreamIfDone();
}

void TunnelConnection::finishDownstreamIfDone()
{
    if (m_downstreamBlocked || m_finished)
        return;
    // Half-closes the socket once downstream is empty, so the local client sees EOF while its own
    // direction stays open.
    if (m_remoteEof && !m_localShutDown) {
        m_localShutDown = true;
        asio::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    if (m_remoteClosed)
        finish();
}

void TunnelConnection::channelEof()
{
    m_remoteEof = true;
    finishDownstreamIfDone();
}

void TunnelConnection::channelClosed()
{
    m_remoteClosed = true;
    m_remoteEof = true;
    // When the driver has stopped, or nothing is left to deliver, the connection ends now.
    // Otherwise drainDownstream delivers what libssh holds and ends the connection through
    // finishDownstreamIfDone.
    if (!m_driver.isRunning() || (m_channel && m_driver.bufferedBytes(m_channel) == 0 && !m_downstreamBlocked)) {
        finishDownstreamIfDone();
        finish();
        return;
    }
    drainDownstream();
}

void TunnelConnection::finish()
{
    if (m_finished)
        return;
    // Keeps the connection alive through the m_ended call, which may drop the last other owner.
    const std::shared_ptr<TunnelConnection> self = shared_from_this();
    m_finished = true;
    asio::error_code ignored;
    m_socket.cancel(ignored);
    m_socket.close(ignored);
    if (m_channel) {
        m_driver.release(m_channel);
        m_channel = nullptr;
    }
    std::vector<char>().swap(m_downstream);
    std::vector<char>().swap(m_upstream);
    if (m_ended)
        std::exchange(m_ended, nullptr)(this);
}
