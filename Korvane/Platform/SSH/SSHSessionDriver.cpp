/*
 * Drives an already connected SSHSession without blocking, on an asio strand. start() makes the
 * socket non-blocking, hands it to libssh's event loop and watches it with asio waits. Each turn()
 * polls libssh a bounded number of times, then moves opening channels on, refills the write
 * budget, delivers queued events to the channel observers, tells waiting channels they may write,
 * and arms the next waits. Channels are direct-tcpip forwards: libssh's callbacks queue their
 * events, which the observers get later in dispatchEvents(). end() closes or fails every channel,
 * closes the session and calls the ended handler at most once.
 */
#include "Korvane/Platform/SSH/SSHSessionDriver.h"

#include "Korvane/Platform/Logger.h"

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace std::chrono;

namespace {

// A server that vanished without a word (cable pulled, machine off) is noticed after about a minute.
constexpr int keepaliveIdleSeconds = 30;
constexpr int keepaliveIntervalSeconds = 10;
// With these values a silent peer is given up after about 30 s idle plus 3 probes 10 s apart, so
// about 60 s.
constexpr int keepaliveProbes = 3;

void setKeepalive(int socket)
{
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &keepaliveIdleSeconds, sizeof(keepaliveIdleSeconds));
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &keepaliveIntervalSeconds, sizeof(keepaliveIntervalSeconds));
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &keepaliveProbes, sizeof(keepaliveProbes));
}

} // namespace

// The driver's state for one forward. host and originHost are kept as byte arrays because their
// constData() pointers go to every repeated ssh_channel_open_forward() call until the open is
// settled.
class SSHSessionDriver::Channel {
public:
    SSHSessionDriver *driver = nullptr;
    std::uint64_t id = 0;
    ssh_channel handle = nullptr;
    SSHChannelObserver *observer = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    QByteArray host;
    int port = 0;
    QByteArray originHost;
    int originPort = 0;
    steady_clock::time_point openDeadline;
    // Bytes that libssh holds for this channel and the observer did not take in onData(); the
    // observer fetches them with takeBuffered().
    std::size_t buffered = 0;
    bool open = false;
    bool receivedData = false;
    bool remoteClosed = false;
    // Set while the id sits in m_wantWritable, so that repeated wantWritable() calls queue the
    // channel only once.
    bool wantsWritable = false;
};

// Handed out as a shared_ptr because every posted turn and every timer and socket wait captures
// shared_from_this(), which keeps the driver alive until those handlers have run.
std::shared_ptr<SSHSessionDriver> SSHSessionDriver::make(std::unique_ptr<SSHSession> session, Strand strand)
{
    return std::shared_ptr<SSHSessionDriver>(new SSHSessionDriver(std::move(session), std::move(strand)));
}

// The socket wrapper and the open timer use the strand as their executor, so their handlers never
// run alongside a turn. The endpoint is copied once so that log lines and errors still have it
// after the session was closed.
SSHSessionDriver::SSHSessionDriver(std::unique_ptr<SSHSession> session, Strand strand)
    : m_session(std::move(session))
    , m_strand(std::move(strand))
    , m_endpoint(m_session->endpoint())
    , m_socket(m_strand)
    , m_openTimer(m_strand)
{}

SSHSessionDriver::~SSHSessionDriver()
{
    // Only reached after close() or end(), or when start() never ran: the descriptor never owns the socket.
    if (m_socket.is_open())
        m_socket.release();
    // m_event is still set only when start() got past creating it and end() never ran.
    if (m_event) {
        ssh_event_remove_session(m_event, m_session->handle());
        ssh_event_free(m_event);
    }
}

// The session must be connected. A failure here goes through end() while m_running is still false,
// so the ended handler is not called for it; end() drops it.
void SSHSessionDriver::start(EndedHandler ended, milliseconds channelOpenTimeout)
{
    m_ended = std::move(ended);
    m_channelOpenTimeout = channelOpenTimeout;
    const int socket = m_session->socketDescriptor();
    ssh_session handle = m_session->handle();
    if (socket < 0 || !handle || !m_session->isConnected()) {
        end(lostError(QStringLiteral("the session was not connected when its driver started")));
        return;
    }
    // O_NONBLOCK belongs to the socket itself, so libssh's duplicate of the descriptor gets it too: libssh then
    // writes what the socket takes instead of blocking the loop until a slow server has read everything.
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    // The keepalive probes make a vanished server show as a socket error, which ends the session
    // in a later turn.
    setKeepalive(socket);
    // From here on libssh calls return SSH_AGAIN instead of waiting, and every result has to be
    // picked up in a later turn.
    ssh_set_blocking(handle, 0);
    // Without a handler libssh keeps every channel open and global request that the server starts, unanswered,
    // for as long as the session lasts.
    ssh_set_message_callback(handle, &SSHSessionDriver::onServerRequest, this);
    m_readAhead.attach(ssh_get_fd(handle));
    m_event = ssh_event_new();
    if (!m_event || ssh_event_add_session(m_event, handle) != SSH_OK) {
        end(lostError(QStringLiteral("libssh could not watch the session")));
        return;
    }
    asio::error_code error;
    // asio only watches this descriptor for readiness. It is given up with release(), never
    // closed, because the SSHSession owns the socket.
    m_socket.assign(socket, error);
    if (error) {
        end(lostError(QStringLiteral("the session's socket cannot be watched: ") +
                      QString::fromStdString(error.message())));
        return;
    }
    m_running = true;
    // The first turn handles whatever libssh already has buffered and arms the socket waits.
    scheduleTurn();
}

// Every error built here is of the connectionLost kind. libssh's last error text is appended when
// it is not empty, for example "open a channel: Socket error: ...".
SSHClientError SSHSessionDriver::lostError(const QString &what) const
{
    QString detail = what;
    if (m_session && m_session->handle()) {
        const QString libssh = QString::fromUtf8(ssh_get_error(m_session->handle()));
        if (!libssh.isEmpty())
            detail += QStringLiteral(": ") + libssh;
    }
    return SSHClientError(SSHClientError::Case::connectionLost, m_endpoint, detail);
}

SSHSessionDriver::Channel *SSHSessionDriver::find(std::uint64_t id) const
{
    const auto found = m_channels.find(id);
    return found == m_channels.end() ? nullptr : found->second.get();
}

// False once the driver stopped, so no write wait is armed and the budget is not refilled after
// that.
bool SSHSessionDriver::outputPending() const
{
    return m_running && (ssh_get_poll_flags(m_session->handle()) & SSH_WRITE_PENDING) != 0;
}

// Observers are told nothing from inside libssh callbacks or inside the caller's own call. Events
// wait here for dispatchEvents(), and the posted turn makes sure they are delivered even when the
// socket stays quiet.
void SSHSessionDriver::queue(Event event)
{
    m_events.push_back(std::move(event));
    scheduleTurn();
}

// Always returns a Channel registered under a fresh id, even when the open fails: failure arrives
// later as an openFailed event. Ids only grow, so m_opening, an ordered set, keeps channels in the
// order they were made.
SSHSessionDriver::Channel *SSHSessionDriver::openDirectTcpip(const QString &host, int port, const QString &originHost,
                                                             int originPort, SSHChannelObserver &observer)
{
    auto channel = std::make_unique<Channel>();
    channel->driver = this;
    channel->id = m_nextChannel++;
    channel->observer = &observer;
    channel->host = host.toUtf8();
    channel->port = port;
    channel->originHost = originHost.toUtf8();
    channel->originPort = originPort;
    // The deadline uses the time-out given to start().
    channel->openDeadline = steady_clock::now() + m_channelOpenTimeout;
    Channel *const made = channel.get();
    m_channels.emplace(made->id, std::move(channel));
    const SSHSocketReadAhead::Scope reading(m_readAhead);

    if (!m_running) {
        queue({made->id, EventKind::openFailed, lostError(QStringLiteral("open a channel"))});
        return made;
    }
    made->handle = ssh_channel_new(m_session->handle());
    if (!made->handle) {
        queue({made->id, EventKind::openFailed, lostError(QStringLiteral("libssh could not make a channel"))});
        return made;
    }
    ssh_callbacks_init(&made->callbacks);
    made->callbacks.userdata = made;
    made->callbacks.channel_data_function = &SSHSessionDriver::onData;
    made->callbacks.channel_eof_function = &SSHSessionDriver::onEof;
    made->callbacks.channel_close_function = &SSHSessionDriver::onClose;
    ssh_set_channel_callbacks(made->handle, &made->callbacks);
    // The first call sends the request; the answer comes in a later turn.
    const int result = ssh_channel_open_forward(made->handle, made->host.constData(), made->port,
                                                made->originHost.constData(), made->originPort);
    if (result == SSH_OK) {
        made->open = true;
        queue({made->id, EventKind::opened, std::nullopt});
    } else {
        m_opening.insert(made->id);
        armOpenTimer();
        scheduleTurn();
    }
    return made;
}

// Settles pending opens by calling ssh_channel_open_forward() again. Without force, only channels
// that libssh already sees as open, or whose deadline passed, are called. With force, up to
// openingProbesPerTurn still-pending channels are probed as well. Example: opening {3, 5, 8} with
// cursor 5 gives the order 5, 8, 3; if the limit is reached at 5, the cursor becomes 6 and the
// next call starts at 8.
void SSHSessionDriver::checkOpening(bool force)
{
    if (m_opening.empty())
        return;
    const SSHSocketReadAhead::Scope reading(m_readAhead);
    const steady_clock::time_point now = steady_clock::now();
    // Starting where the last turn stopped, so that every channel still opening is asked in its turn.
    std::vector<std::uint64_t> order;
    order.reserve(m_opening.size());
    for (auto it = m_opening.lower_bound(m_openingCursor); it != m_opening.end(); ++it)
        order.push_back(*it);
    for (auto it = m_opening.begin(); it != m_opening.end() && *it < m_openingCursor; ++it)
        order.push_back(*it);
    int probes = 0;
    for (const std::uint64_t id : order) {
        Channel *channel = find(id);
        if (!channel || !channel->handle) {
            m_opening.erase(id);
            continue;
        }
        // An expired channel gets one last call; if that still returns SSH_AGAIN it fails as timed
        // out.
        const bool expired = now >= channel->openDeadline;
        if (!ssh_channel_is_open(channel->handle) && !expired) {
            // A channel still opening polls the socket when asked; one whose open was refused answers at once.
            if (!force || probes >= openingProbesPerTurn)
                continue;
            ++probes;
            // The next call starts after the channel probed last, so no channel is starved by
            // lower ids.
            m_openingCursor = id + 1;
        }
        const int result = ssh_channel_open_forward(channel->handle, channel->host.constData(), channel->port,
                                                    channel->originHost.constData(), channel->originPort);
        // Still pending: the channel stays in m_opening for a later turn or the timer.
        if (result == SSH_AGAIN && !expired)
            continue;
        m_opening.erase(id);
        if (result == SSH_OK) {
            channel->open = true;
            queue({channel->id, EventKind::opened, std::nullopt});
            continue;
        }
        const QString target = QString::fromUtf8(channel->host) + QLatin1Char(':') + QString::number(channel->port);
        // SSH_AGAIN here can only mean the deadline passed, giving timedOut. Any other result is a
        // refusal or an error, giving connectFailed with libssh's text.
        const SSHClientError error =
            result == SSH_AGAIN
                ? SSHClientError(SSHClientError::Case::timedOut, target,
                                 QStringLiteral("the channel to %1 was not opened within %2 ms")
                                     .arg(target)
                                     .arg(m_channelOpenTimeout.count()))
                : SSHClientError(SSHClientError::Case::connectFailed, target,
                                 QStringLiteral("the server did not open a channel to ") + target +
                                     QStringLiteral(": ") + QString::fromUtf8(ssh_get_error(m_session->handle())));
        // The handle is freed now and nulled, so release() and endChannels() skip it. The Channel
        // itself stays until its observer releases it.
        ssh_remove_channel_callbacks(channel->handle, &channel->callbacks);
        ssh_channel_free(channel->handle);
        channel->handle = nullptr;
        queue({channel->id, EventKind::openFailed, error});
    }
}

// Keeps one timer at the earliest deadline of the opening channels and moves it only to an earlier
// time. Example: armed for 10 s from now, a new channel due in 8 s moves it to 8 s, while one due
// in 12 s leaves it alone. With nothing opening, or the driver stopped, a pending wait is
// cancelled.
void SSHSessionDriver::armOpenTimer()
{
    if (m_opening.empty() || !m_running) {
        if (m_openTimerArmed)
            m_openTimer.cancel();
        return;
    }
    steady_clock::time_point earliest = steady_clock::time_point::max();
    for (const std::uint64_t id : m_opening) {
        if (const Channel *channel = find(id))
            earliest = std::min(earliest, channel->openDeadline);
    }
    if (m_openTimerArmed && m_openTimer.expiry() <= earliest)
        return;
    m_openTimerArmed = true;
    m_openTimer.expires_at(earliest);
    // On expiry the pending opens are probed with force, so deadlines are kept even when the
    // server sends nothing.
    m_openTimer.async_wait([self = shared_from_this()](const asio::error_code &error) {
        self->m_openTimerArmed = false;
        if (error || !self->m_running)
            return;
        self->checkOpening(true);
        self->armOpenTimer();
        self->dispatchEvents();
        // Bytes that those libssh calls left in the read-ahead do not wake the socket wait, so a
        // turn is posted for them.
        self->scheduleTurnForReadAhead();
    });
}

// The smaller of the peer's window and the session budget. Example: a window of 32768 and a budget
// of 16384 allow 16384 bytes.
std::size_t SSHSessionDriver::writableBytes(const Channel *channel) const
{
    if (!m_running || !channel->open || !channel->handle)
        return 0;
    return std::min<std::size_t>(ssh_channel_window_size(channel->handle), m_budget);
}

// The budget is only reset once libssh has no unsent output. All channels together can therefore
// queue at most writeBudget bytes per flush of the socket.
void SSHSessionDriver::refillBudget()
{
    if (!outputPending())
        m_budget = writeBudget;
}

// May accept fewer bytes than offered and returns how many it accepted. The posted turn flushes
// libssh's output and arms the write wait.
std::size_t SSHSessionDriver::write(Channel *channel, const char *data, std::size_t length)
{
    if (!m_running || !channel->open || !channel->handle || length == 0)
        return 0;
    const std::size_t allowed = std::min(length, writableBytes(channel));
    if (allowed == 0)
        return 0;
    const SSHSocketReadAhead::Scope writing(m_readAhead, SSHSocketReadAhead::Purpose::write);
    const int written = ssh_channel_write(channel->handle, data, uint32_t(allowed));
    scheduleTurn();
    if (written <= 0)
        return 0;
    // Clamped so that the unsigned budget never wraps below zero.
    m_budget -= std::min(m_budget, std::size_t(written));
    return std::size_t(written);
}

// The observer's channelWritable() is called later from notifyWritable() in a turn, never from
// inside this call.
void SSHSessionDriver::wantWritable(Channel *channel)
{
    if (!channel->wantsWritable) {
        channel->wantsWritable = true;
        m_wantWritable.push_back(channel->id);
    }
    scheduleTurn();
}

// Zero once the handle is gone, whatever the counter still says.
std::size_t SSHSessionDriver::bufferedBytes(const Channel *channel) const
{
    return channel->handle ? channel->buffered : 0;
}

// Hands over the data that onData() could not deliver, at most `capacity` bytes.
std::size_t SSHSessionDriver::takeBuffered(Channel *channel, char *destination, std::size_t capacity)
{
    const std::size_t wanted = std::min(capacity, bufferedBytes(channel));
    if (!m_running || wanted == 0)
        return 0;
    // Only what is known to be buffered is asked for, so libssh answers from its buffer without reading the socket
    // (which would call channelData() of other channels from inside this call).
    const SSHSocketReadAhead::Scope reading(m_readAhead);
    const int taken = ssh_channel_read_nonblocking(channel->handle, destination, uint32_t(wanted), 0);
    scheduleTurn();
    if (taken <= 0)
        return 0;
    // Clamped, so the unsigned count never wraps below zero.
    channel->buffered -= std::min(channel->buffered, std::size_t(taken));
    return std::size_t(taken);
}

void SSHSessionDriver::sendEof(Channel *channel)
{
    if (!m_running || !channel->open || !channel->handle)
        return;
    const SSHSocketReadAhead::Scope writing(m_readAhead, SSHSocketReadAhead::Purpose::write);
    ssh_channel_send_eof(channel->handle);
    scheduleTurn();
}

// The Channel is destroyed here, and the caller's pointer is invalid afterwards. Callbacks are
// removed first so that libssh never calls back with a freed Channel as userdata. m_released gets
// the handle and its state before ssh_channel_free().
void SSHSessionDriver::release(Channel *channel)
{
    const std::uint64_t id = channel->id;
    const SSHSocketReadAhead::Scope flushing(m_readAhead, SSHSocketReadAhead::Purpose::flush);
    if (channel->handle) {
        ssh_remove_channel_callbacks(channel->handle, &channel->callbacks);
        // After the session ended, ssh_free() of the session frees its channels.
        if (m_running) {
            m_released.keep(channel->handle, id, channel->buffered, channel->remoteClosed, channel->receivedData);
            // Sends the end of data and the close.
            ssh_channel_free(channel->handle);
        }
        channel->handle = nullptr;
    }
    m_opening.erase(id);
    m_channels.erase(id);
    if (m_running)
        scheduleTurn();
}

// Runs inside ssh_event_dopoll(). The return value tells libssh how many bytes were consumed, and
// the rest stays in libssh's channel buffer. Example: 100 bytes arrive and the observer takes 60,
// so 60 is returned and buffered becomes 40. The min() guards against an observer that reports
// more than it was given.
int SSHSessionDriver::onData(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata)
{
    auto *channel = static_cast<Channel *>(userdata);
    channel->receivedData = true;
    // A forward carries one stream; what a server sends as standard-error data belongs to no client.
    if (isStderr)
        return int(length);
    const std::size_t taken =
        std::min<std::size_t>(length, channel->observer->channelData(static_cast<const char *>(data), length));
    channel->buffered = length - taken;
    return int(taken);
}

// m_refusedServerRequest belongs to the driver, so each session logs at most one refusal.
int SSHSessionDriver::onServerRequest(ssh_session, ssh_message message, void *userdata)
{
    auto *driver = static_cast<SSHSessionDriver *>(userdata);
    // One line per session: a server that keeps asking must not fill the log.
    if (!driver->m_refusedServerRequest) {
        driver->m_refusedServerRequest = true;
        const char *kind = ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN ? "a channel open"
                           : ssh_message_type(message) == SSH_REQUEST_GLOBAL     ? "a global request"
                                                                                 : "a request";
        Logger::ssh().notice(QStringLiteral("tunnel session to ") + driver->m_endpoint +
                             QStringLiteral(": refused %1 that the server started; later ones are refused silently")
                                 .arg(QLatin1String(kind)));
    }
    // libssh then sends the refusal (channel open failure, request failure) and frees the message.
    return 1;
}

// Queued, so the observer learns of the end of data in dispatchEvents() and not inside libssh's
// poll.
void SSHSessionDriver::onEof(ssh_session, ssh_channel, void *userdata)
{
    auto *channel = static_cast<Channel *>(userdata);
    channel->driver->queue({channel->id, EventKind::eof, std::nullopt});
}

// remoteClosed is set at once, so release() can pass it to m_released even before the event is
// delivered.
void SSHSessionDriver::onClose(ssh_session, ssh_channel, void *userdata)
{
    auto *channel = static_cast<Channel *>(userdata);
    channel->remoteClosed = true;
    channel->driver->queue({channel->id, EventKind::closed, std::nullopt});
}

// m_turnPosted folds any number of requests into one posted turn, which is cleared just before it
// runs.
void SSHSessionDriver::scheduleTurn()
{
    if (m_turnPosted)
        return;
    m_turnPosted = true;
    asio::post(m_strand, [self = shared_from_this()] {
        self->m_turnPosted = false;
        self->turn();
    });
}

// Polls libssh without waiting, up to roundsPerTurn times, and stops at the first result other
// than SSH_OK, which is SSH_AGAIN when nothing is left. When all rounds were used, another turn is
// posted, so other work on the strand runs in between.
void SSHSessionDriver::turn()
{
    if (!m_running) {
        dispatchEvents();
        return;
    }
    const SSHSocketReadAhead::Scope reading(m_readAhead);
    int rounds = 0;
    bool readSomething = false;
    int result = SSH_OK;
    while (rounds < roundsPerTurn) {
        result = ssh_event_dopoll(m_event, 0);
        if (result != SSH_OK)
            break;
        readSomething = true;
        ++rounds;
    }
    // A connection that broke during the poll is only noticed here, and it ends every channel.
    if (!m_session->isConnected()) {
        end(lostError(QStringLiteral("the connection to ") + m_endpoint + QStringLiteral(" ended")));
        return;
    }
    refillBudget();
    // Pending opens are only probed with force after something was read, because only new input
    // can answer them.
    checkOpening(readSomething);
    armOpenTimer();
    dispatchEvents();
    if (!m_running)
        return;
    notifyWritable();
    // Events are delivered a second time because channelWritable() may have caused new ones.
    dispatchEvents();
    if (!m_running)
        return;
    armWaits();
    if (rounds >= roundsPerTurn)
        scheduleTurn();
}

void SSHSessionDriver::scheduleTurnForReadAhead()
{
    if (m_running && m_readAhead.buffered() > 0)
        scheduleTurn();
}

// Events for channels that were already released are dropped. An observer may release channels or
// queue new events during its callback; those events are delivered in the same loop. An openFailed
// event always carries an error.
void SSHSessionDriver::dispatchEvents()
{
    while (!m_events.empty()) {
        Event event = std::move(m_events.front());
        m_events.pop_front();
        Channel *channel = find(event.channel);
        if (!channel)
            continue;
        SSHChannelObserver *observer = channel->observer;
        switch (event.kind) {
        case EventKind::opened:
            observer->channelOpened();
            break;
        case EventKind::openFailed:
            observer->channelOpenFailed(*event.error);
            break;
        case EventKind::eof:
            observer->channelEof();
            break;
        case EventKind::closed:
            observer->channelClosed();
            break;
        }
    }
}

// Each channel is told at most once per pass. Example: queue [A, B, C, D], A's window is closed, B
// is told and that spends the budget; the next queue is [A, C, D] followed by any new requests.
// wantsWritable is cleared before the call, so a channel that asks again from its
// channelWritable() goes behind all of them.
void SSHSessionDriver::notifyWritable()
{
    // Channels whose window is closed wait at the back; the others take turns until the budget is spent.
    std::deque<std::uint64_t> waiting;
    waiting.swap(m_wantWritable);
    std::deque<std::uint64_t> windowClosed;
    while (!waiting.empty() && m_budget > 0 && m_running) {
        const std::uint64_t id = waiting.front();
        waiting.pop_front();
        Channel *channel = find(id);
        if (!channel)
            continue;
        if (writableBytes(channel) == 0) {
            windowClosed.push_back(id);
            continue;
        }
        channel->wantsWritable = false;
        channel->observer->channelWritable();
    }
    // Whoever asked again meanwhile stands behind those still waiting from before.
    for (auto it = windowClosed.rbegin(); it != windowClosed.rend(); ++it)
        waiting.push_front(*it);
    waiting.insert(waiting.end(), m_wantWritable.begin(), m_wantWritable.end());
    m_wantWritable.swap(waiting);
}

// A read wait is always kept armed. A write wait is armed only while libssh holds unsent output.
// Both handlers run a turn, except when the wait was cancelled by endChannels().
void SSHSessionDriver::armWaits()
{
    if (!m_running)
        return;
    scheduleTurnForReadAhead();
    if (!m_readArmed) {
        m_readArmed = true;
        m_socket.async_wait(asio::posix::descriptor_base::wait_read,
                            [self = shared_from_this()](const asio::error_code &error) {
                                self->m_readArmed = false;
                                if (!error)
                                    self->turn();
                            });
    }
    if (!m_writeArmed && outputPending()) {
        m_writeArmed = true;
        m_socket.async_wait(asio::posix::descriptor_base::wait_write,
                            [self = shared_from_this()](const asio::error_code &error) {
                                self->m_writeArmed = false;
                                if (!error)
                                    self->turn();
                            });
    }
}

// Without a reason nothing is logged and the ended handler is not called.
void SSHSessionDriver::close()
{
    end(std::nullopt);
}

// May run more than once; after the first call m_running is false, so nothing is logged or
// reported again. The handler is moved out before it is called, so it runs at most once even if it
// calls back into the driver.
void SSHSessionDriver::end(std::optional<SSHClientError> reason)
{
    const bool wasRunning = m_running;
    endChannels(reason);
    // The socket closes below, and its number may go to a socket that the ended handler makes: nothing read ahead
    // from this one may be handed out for it, not even when end() runs inside a turn's scope.
    m_readAhead.detach();
    const SSHSocketReadAhead::Outside outside;
    m_session->close();
    m_released.forget();
    if (wasRunning && reason) {
        Logger::ssh().notice(QStringLiteral("tunnel session to %1 ended: %2").arg(m_endpoint, reason->detail()));
        if (m_ended) {
            const EndedHandler ended = std::move(m_ended);
            ended(*reason);
        }
    }
    m_ended = nullptr;
}

// Channels that still have a handle but are not open get openFailed, carrying the reason or a
// connectionLost error. All others get closed, including those whose open had already failed.
// After delivery, the channels that are left have their callbacks removed and their handles
// dropped. Cancelling the socket aborts the pending waits, whose handlers then skip the turn.
void SSHSessionDriver::endChannels(const std::optional<SSHClientError> &reason)
{
    const SSHSocketReadAhead::Scope reading(m_readAhead);
    m_running = false;
    if (m_socket.is_open()) {
        asio::error_code ignored;
        m_socket.cancel(ignored);
        m_socket.release();
    }
    m_openTimer.cancel();
    m_opening.clear();
    m_wantWritable.clear();
    for (auto &[id, channel] : m_channels) {
        if (channel->handle && !channel->open) {
            queue({id, EventKind::openFailed, reason ? *reason : lostError(QStringLiteral("the session was closed"))});
        } else {
            queue({id, EventKind::closed, std::nullopt});
        }
    }
    // The observers release their channels while the session still exists; the rest goes with the session.
    dispatchEvents();
    for (auto &[id, channel] : m_channels) {
        if (channel->handle)
            ssh_remove_channel_callbacks(channel->handle, &channel->callbacks);
        channel->handle = nullptr;
    }
    if (m_event) {
        ssh_event_remove_session(m_event, m_session->handle());
        ssh_event_free(m_event);
        m_event = nullptr;
    }
}
