#pragma once

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHReleasedChannels.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Platform/SSH/SSHSocketReadAhead.h"

#include <QByteArray>
#include <QString>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

// What a user of a driven channel is told. Every call comes on the driver's strand. channelData() is called from
// inside libssh and must not call the driver back; the others come from the driver's own turns, never from inside
// a call the observer made, so they may call the driver freely.
class SSHChannelObserver {
public:
    virtual void channelOpened() = 0;
    virtual void channelOpenFailed(const SSHClientError &error) = 0;
    // Bytes from the server. Returns how many it took; the rest stays with libssh, still counted against the
    // channel's window (so the server cannot send more than that window), until takeBuffered() fetches it.
    virtual std::size_t channelData(const char *data, std::size_t length) = 0;
    // The server will send nothing more on the channel.
    virtual void channelEof() = 0;
    // The server closed the channel, or the session ended or was closed. The observer releases the channel.
    virtual void channelClosed() = 0;
    // Asked for with wantWritable(): the channel takes bytes again.
    virtual void channelWritable() = 0;

protected:
    ~SSHChannelObserver() = default;
};

// Runs one connected, logged-in SSHSession on an Asio strand in libssh's non-blocking mode, with direct-tcpip
// channels on it. The session's socket is watched through a descriptor that does not own it: readable always,
// writable only while libssh has output pending, so an idle session costs no wake-ups. Every wake-up lets libssh
// read what arrived with ssh_event_dopoll(…, 0); a turn that finds more than its share of input posts itself again
// instead of looping on. libssh's reads of the socket go through an SSHSocketReadAhead, so every call into libssh
// for the session happens inside its scope, and bytes read ahead count as input that waits.
//
// libssh queues whatever is written to a channel without limit, so writers ask writableBytes() first: at most the
// channel's window, and across all channels at most writeBudget bytes until libssh's output has drained again.
//
// Made and started on the strand's thread of control; every member except make() runs on the strand.
class SSHSessionDriver : public std::enable_shared_from_this<SSHSessionDriver> {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;
    // Called once on the strand when the session ended by itself (the server went away, the socket broke).
    using EndedHandler = std::function<void(const SSHClientError &reason)>;
    class Channel;

    static constexpr std::chrono::milliseconds defaultChannelOpenTimeout{30000};
    // How many reads of libssh (4 KiB each) one turn makes before it lets other work of the loop run.
    static constexpr int roundsPerTurn = 64;
    // Asking libssh about a channel still opening costs a poll of the socket; a turn asks this many of them, in
    // turns, and any number that libssh already reports open.
    static constexpr int openingProbesPerTurn = 32;
    // The most that all channels together may queue in libssh before its output has gone to the socket.
    static constexpr std::size_t writeBudget = 1024 * 1024;
    // The most that libssh keeps of what arrives for one released channel until the server answers its close.
    static constexpr std::size_t heldAfterClose = SSHReleasedChannels::heldAfterClose;

    // Takes over a session that connect() has logged in; nothing else may touch it afterwards.
    static std::shared_ptr<SSHSessionDriver> make(std::unique_ptr<SSHSession> session, Strand strand);
    ~SSHSessionDriver();

    SSHSessionDriver(const SSHSessionDriver &) = delete;
    SSHSessionDriver &operator=(const SSHSessionDriver &) = delete;

    // Switches the session to non-blocking mode, sets TCP keepalive on its socket and starts watching it. A
    // channel that is not open within `channelOpenTimeout` fails as timed out.
    void start(EndedHandler ended, std::chrono::milliseconds channelOpenTimeout = defaultChannelOpenTimeout);
    bool isRunning() const { return m_running; }
    const Strand &strand() const { return m_strand; }
    QString endpoint() const { return m_endpoint; }

    // Opens a direct-tcpip channel to host:port, telling the server where the connection came from. The observer
    // hears channelOpened() or channelOpenFailed() later, never from inside this call.
    Channel *openDirectTcpip(const QString &host, int port, const QString &originHost, int originPort,
                             SSHChannelObserver &observer);
    // How many bytes write() takes now without queuing beyond the channel's window.
    std::size_t writableBytes(const Channel *channel) const;
    // Returns how many bytes were taken (fewer than asked while a key re-exchange holds writes back).
    std::size_t write(Channel *channel, const char *data, std::size_t length);
    // Asks for one channelWritable() once writableBytes() is above zero again.
    void wantWritable(Channel *channel);
    // The bytes that channelData() left with libssh, and fetching them.
    std::size_t bufferedBytes(const Channel *channel) const;
    std::size_t takeBuffered(Channel *channel, char *destination, std::size_t capacity);
    void sendEof(Channel *channel);
    // Closes the channel and forgets it: its observer hears nothing more, and nothing goes out for the channel after
    // its close; what the server still sends for it is held without opening its window again, until the server
    // answers the close.
    void release(Channel *channel);
    // Released channels whose close the server has not answered yet: each may come to hold heldAfterClose bytes.
    std::size_t awaitingClose() const { return m_released.awaitingClose(); }
    // What libssh holds for them now.
    std::size_t heldForReleased() const { return m_released.held(); }
    void watchHeldForReleased(SSHReleasedChannels::HeldHandler handler) { m_released.watch(std::move(handler)); }

    // Ends the session: every open channel's observer hears channelClosed(), the ended handler is not called.
    void close();

private:
    enum class EventKind { opened, openFailed, eof, closed };
    struct Event {
        std::uint64_t channel;
        EventKind kind;
        std::optional<SSHClientError> error;
    };

    SSHSessionDriver(std::unique_ptr<SSHSession> session, Strand strand);

    static int onData(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata);
    static void onEof(ssh_session, ssh_channel, void *userdata);
    static void onClose(ssh_session, ssh_channel, void *userdata);
    // Refuses every channel open and global request that the server starts: a tunnel asks the server for
    // nothing of the kind, and unanswered they would be kept by libssh for the session's life.
    static int onServerRequest(ssh_session, ssh_message message, void *userdata);

    void scheduleTurn();
    void turn();
    void checkOpening(bool force);
    void armOpenTimer();
    void dispatchEvents();
    void notifyWritable();
    void refillBudget();
    void armWaits();
    void end(std::optional<SSHClientError> reason);
    // Tells every channel's observer and lets libssh forget the channels, inside the read-ahead's scope.
    void endChannels(const std::optional<SSHClientError> &reason);
    // Runs the next turn soon when bytes wait in the read-ahead: the socket may never turn readable for them.
    void scheduleTurnForReadAhead();
    void queue(Event event);
    Channel *find(std::uint64_t id) const;
    bool outputPending() const;
    SSHClientError lostError(const QString &what) const;

    std::unique_ptr<SSHSession> m_session;
    Strand m_strand;
    QString m_endpoint;
    asio::posix::stream_descriptor m_socket;
    SSHSocketReadAhead m_readAhead;
    asio::steady_timer m_openTimer;
    ssh_event m_event = nullptr;
    EndedHandler m_ended;
    std::chrono::milliseconds m_channelOpenTimeout = defaultChannelOpenTimeout;

    bool m_running = false;
    bool m_turnPosted = false;
    bool m_readArmed = false;
    bool m_writeArmed = false;
    bool m_openTimerArmed = false;
    bool m_refusedServerRequest = false;
    std::uint64_t m_nextChannel = 1;
    std::map<std::uint64_t, std::unique_ptr<Channel>> m_channels;
    std::set<std::uint64_t> m_opening;
    std::uint64_t m_openingCursor = 0;
    // In the order they asked, each channel once.
    std::deque<std::uint64_t> m_wantWritable;
    std::size_t m_budget = writeBudget;
    std::deque<Event> m_events;
    SSHReleasedChannels m_released;
};
