/*
 * Runs one tunnel on its strand. start() builds the runtime, makes the session's driver on the
 * caller's thread and then, on the strand, adopts the session and arms the accept. Each accepted
 * socket becomes a TunnelConnection counted against the session it was opened on. When a
 * connection ends, renewIfSpent() may connect a fresh session on Qt's thread pool, and renewed()
 * brings it back to the strand. Once m_closed is set by stopAccepting(), no path arms an accept or
 * adopts a session again.
 */
#include "Korvane/Tunnels/TunnelRuntime.h"

#include "Korvane/Platform/CrashSignals.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Tunnels/PendingConnect.h"
#include "Korvane/Tunnels/TunnelConnection.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>

std::shared_ptr<TunnelRuntime> TunnelRuntime::start(TunnelRule rule, std::unique_ptr<SSHSession> session,
                                                    std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand,
                                                    Ended ended, Settings settings)
{
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<TunnelRuntime> runtime(
        new TunnelRuntime(std::move(rule), std::move(listener), strand, std::move(ended), std::move(settings)));
    const std::weak_ptr<TunnelRuntime> weak = runtime;
    // The hook holds only a weak pointer, so the event loop group never keeps a finished tunnel
    // alive. The destructor removes the hook again.
    runtime->m_shutdownHook = SharedEventLoopGroup::shared().addShutdownHook([weak] {
        if (const std::shared_ptr<TunnelRuntime> alive = weak.lock())
            alive->stopNow();
    });
    // The driver is made here, on the caller's thread: the descriptor it watches the socket through is registered
    // with the event loop before start() returns, not at some later turn of the strand.
    std::shared_ptr<SSHSessionDriver> driver = runtime->driverFor(std::move(session));
    // A stop that reached the strand first, or ran directly after the loop's shutdown, has set
    // m_closed. The driver is then dropped unstarted.
    asio::dispatch(strand, [runtime, driver = std::move(driver)]() mutable {
        if (runtime->m_closed)
            return;
        runtime->useSession(std::move(driver));
        // Checked again so that a tunnel that ended while its session was being started arms no
        // accept.
        if (!runtime->m_closed)
            runtime->accept();
    });
    return runtime;
}

TunnelRuntime::TunnelRuntime(TunnelRule rule, std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand,
                             Ended ended, Settings settings)
    : m_rule(std::move(rule))
    , m_strand(std::move(strand))
    , m_listener(std::move(listener))
    , m_settings(std::move(settings))
    , m_backOff(m_strand)
    , m_ended(std::move(ended))
    , m_scratch(std::make_shared<std::vector<char>>(readChunk))
{}

TunnelRuntime::~TunnelRuntime()
{
    SharedEventLoopGroup::shared().removeShutdownHook(m_shutdownHook);
}

std::shared_ptr<SSHSessionDriver> TunnelRuntime::driverFor(std::unique_ptr<SSHSession> session) const
{
    std::shared_ptr<SSHSessionDriver> driver = SSHSessionDriver::make(std::move(session), m_strand);
    // The watcher captures the statistics by shared pointer, so it stays valid after the runtime
    // is gone.
    driver->watchHeldForReleased(
        [statistics = m_statistics](std::size_t held) { statistics->recordHeldAfterClose(held); });
    return driver;
}

void TunnelRuntime::useSession(std::shared_ptr<SSHSessionDriver> made)
{
    // The count starts at zero. Callers first move a previous session that still carries
    // connections to m_spent, or close it.
    m_session = Session{std::move(made), 0};
    SSHSessionDriver &driver = *m_session.driver;
    const std::weak_ptr<TunnelRuntime> weak = shared_from_this();
    // The raw pointer serves only as an identity. sessionEnded() compares it with m_session and
    // m_spent to tell which session ended.
    const SSHSessionDriver *key = &driver;
    driver.start(
        [weak, key](const SSHClientError &reason) {
            if (const std::shared_ptr<TunnelRuntime> alive = weak.lock())
                alive->sessionEnded(key, reason);
        },
        m_settings.channelOpenTimeout);
}

void TunnelRuntime::accept()
{
    if (m_closed || m_acceptArmed)
        return;
    m_acceptArmed = true;
    // The accepted socket is made on the strand: its connection lives there beside the session.
    m_listener->async_accept(
        asio::any_io_executor(m_strand),
        asio::bind_executor(m_strand, [self = shared_from_this()](const asio::error_code &error,
                                                                  asio::ip::tcp::socket socket) mutable {
            self->m_acceptArmed = false;
            // Closing the listener or the runtime ends a pending accept with operation_aborted,
            // and nothing is re-armed.
            if (self->m_closed || error == asio::error::operation_aborted)
                return;
            if (error) {
                // Any other error re-arms the accept at once. Only a lack of descriptors, buffers
                // or memory pauses it, since retrying at once would fail again and spin the loop.
                const bool outOfResources = error == asio::error::no_descriptors || error.value() == ENFILE ||
                                            error == asio::error::no_buffer_space || error == asio::error::no_memory;
                if (!outOfResources) {
                    self->accept();
                    return;
                }
                Logger::ssh().notice(QStringLiteral("tunnel on port %1 pauses accepting: %2")
                                         .arg(self->m_rule.localPort)
                                         .arg(QString::fromStdString(error.message())));
                // m_acceptArmed stays set through the back-off, so accept() called from renewed()
                // cannot arm a second accept. stopAccepting() cancels the timer, the wait then
                // reports an error, and nothing is re-armed.
                self->m_acceptArmed = true;
                self->m_backOff.expires_after(acceptBackOff);
                self->m_backOff.async_wait([self](const asio::error_code &waitError) {
                    self->m_acceptArmed = false;
                    if (!waitError)
                        self->accept();
                });
                return;
            }
            self->m_statistics->acceptedConnections.fetch_add(1, std::memory_order_relaxed);
            asio::error_code ignored;
            socket.set_option(asio::socket_base::reuse_address(true), ignored);
            // While a fresh session connects, this client waits for it, and the next ones in the backlog: no accept
            // is armed until renewed() has forwarded it.
            if (self->m_renewal) {
                self->m_waiting.emplace(std::move(socket));
                return;
            }
            self->forward(std::move(socket));
            self->accept();
        }));
}

void TunnelRuntime::forward(asio::ip::tcp::socket socket)
{
    const std::weak_ptr<TunnelRuntime> weak = shared_from_this();
    const SSHSessionDriver *driver = m_session.driver.get();
    // The callback captures the session the connection runs on. After a renewal has moved that
    // session to m_spent, connectionEnded() still charges the right one. Posting rather than
    // calling keeps the map's shared pointer, and thus the connection, alive until the
    // connection's own call has returned.
    auto connection = std::make_shared<TunnelConnection>(
        std::move(socket), m_session.driver, m_scratch, m_statistics, [weak, driver](TunnelConnection *ended) {
            if (const std::shared_ptr<TunnelRuntime> alive = weak.lock())
                asio::post(alive->m_strand, [alive, ended, driver] { alive->connectionEnded(ended, driver); });
        });
    ++m_session.connections;
    m_connections.emplace(connection.get(), connection);
    connection->start(m_rule.targetHost, int(m_rule.targetPort));
}

void TunnelRuntime::connectionEnded(TunnelConnection *connection, const SSHSessionDriver *driver)
{
    // The connection, and with it its session, stays until the end of this call, so `driver` names no other.
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return;
    const std::shared_ptr<TunnelConnection> ended = std::move(found->second);
    m_connections.erase(found);
    // A connection of the spent session: the last one to end closes that session.
    if (m_spent && m_spent->driver.get() == driver) {
        if (--m_spent->connections == 0) {
            m_spent->driver->close();
            m_spent.reset();
        }
        return;
    }
    // A connection whose session is neither current nor spent, for instance one that ended by
    // itself, changes no count.
    if (m_session.driver.get() != driver)
        return;
    --m_session.connections;
    // Checked only when a connection ends, since only then can one more close be left unanswered.
    renewIfSpent();
}

void TunnelRuntime::renewIfSpent()
{
    if (m_closed || m_renewal || !m_settings.makeSession || !m_session.driver->isRunning())
        return;
    // Spent once one more close left unanswered could take it past the bound. The open connections are not
    // counted in advance: on a server that answers its closes they would make a busy tunnel log in again for
    // nothing, and the renewal after would cut the connections that its spent session still carries.
    const std::size_t awaiting = m_session.driver->awaitingClose();
    // With a bound of 4 × heldAfterClose, three awaiting closes give (3 + 1) × heldAfterClose,
    // which does not exceed it. A fourth gives 5 × and starts a renewal.
    if ((awaiting + 1) * SSHSessionDriver::heldAfterClose <= m_settings.heldAfterCloseBound)
        return;
    Logger::ssh().notice(QStringLiteral("tunnel on port %1: the server has not answered the close of %2 channels; "
                                        "new connections go to a fresh session")
                             .arg(m_rule.localPort)
                             .arg(awaiting));
    // The same PendingConnect is held by the strand and the worker. stopAccepting() cancels it,
    // and renewed() compares it by identity to drop a result that is no longer wanted.
    auto pending = std::make_shared<PendingConnect>();
    m_renewal = pending;
    const std::weak_ptr<TunnelRuntime> weak = shared_from_this();
    (void)QtConcurrent::run([weak, pending, makeSession = m_settings.makeSession, strand = m_strand] {
        CrashSignals::prepareThread();
        std::unique_ptr<SSHSession> session;
        std::exception_ptr failure;
        try {
            session = makeSession();
            // A session that attach() refuses is dropped unconnected, and the result then carries
            // neither a session nor a failure.
            if (!pending->attach(session.get())) {
                session.reset();
            } else {
                try {
                    session->connect();
                } catch (...) {
                    // detach() runs on both the throwing and the normal path, before the session
                    // is destroyed or handed over.
                    pending->detach();
                    throw;
                }
                pending->detach();
            }
        } catch (...) {
            session.reset();
            failure = std::current_exception();
        }
        // Every outcome is posted back to the strand. If the tunnel is gone by then, the session
        // is destroyed with this handler.
        asio::post(strand, [weak, pending, session = std::move(session), failure]() mutable {
            if (const std::shared_ptr<TunnelRuntime> alive = weak.lock())
                alive->renewed(pending, std::move(session), failure);
        });
    });
}

void TunnelRuntime::renewed(const std::shared_ptr<PendingConnect> &pending, std::unique_ptr<SSHSession> session,
                            std::exception_ptr failure)
{
    // A renewal that the tunnel's stop cut short.
    if (pending != m_renewal || m_closed)
        return;
    m_renewal.reset();
    // Without a fresh session the whole tunnel fails: the listener and every session close, and
    // the ended handler is told.
    if (!session) {
        const QString why = failure ? ErrorDescription::of(failure).generic : QStringLiteral("cancelled");
        Logger::ssh().notice(
            QStringLiteral("tunnel on port %1 could not open a fresh session: ").arg(m_rule.localPort) + why);
        fail(SSHClientError(SSHClientError::Case::connectionLost, m_session.driver->endpoint(),
                            QStringLiteral("the tunnel's new connections got no fresh session: ") + why));
        return;
    }
    // At most one spent session is kept, so an earlier one is closed here along with its
    // connections.
    if (m_spent) {
        Logger::ssh().notice(QStringLiteral("tunnel on port %1: the session spent before ends, and with it its open "
                                            "connections (%2)")
                                 .arg(m_rule.localPort)
                                 .arg(m_spent->connections));
        m_spent->driver->close();
        m_spent.reset();
    }
    // The current session stays alive as the spent one only while it carries connections.
    if (m_session.connections > 0)
        m_spent = std::move(m_session);
    else
        m_session.driver->close();
    useSession(driverFor(std::move(session)));
    if (m_closed)
        return;
    // The client that waited is forwarded before the accept is re-armed. m_acceptArmed is clear,
    // because the accept handler that parked the client did not re-arm.
    if (m_waiting) {
        asio::ip::tcp::socket socket = std::move(*m_waiting);
        m_waiting.reset();
        forward(std::move(socket));
    }
    accept();
}

QFuture<std::exception_ptr> TunnelRuntime::stop()
{
    auto promise = std::make_shared<QPromise<std::exception_ptr>>();
    // The future is started before the work is posted, so a caller waiting on it sees it running.
    promise->start();
    QFuture<std::exception_ptr> future = promise->future();
    auto work = [self = shared_from_this(), promise] {
        std::exception_ptr listenerError;
        self->closeAll(false, &listenerError);
        promise->addResult(listenerError);
        promise->finish();
    };
    // After the shutdown no loop thread is left to run it.
    if (SharedEventLoopGroup::shared().isShutDown())
        work();
    else
        asio::post(m_strand, std::move(work));
    return future;
}

void TunnelRuntime::stopNow()
{
    auto work = [self = shared_from_this()] { self->closeAll(true, nullptr); };
    if (SharedEventLoopGroup::shared().isShutDown())
        work();
    else
        asio::post(m_strand, std::move(work));
}

// Through stop(), a listener close error is returned and the sessions stay open. Through
// stopNow(), the sessions close regardless. m_closed makes any second call return at once.
void TunnelRuntime::closeAll(bool closeSessionAfterListenerError, std::exception_ptr *listenerError)
{
    if (m_closed)
        return;
    stopAccepting();
    asio::error_code error;
    m_listener->close(error);
    if (error) {
        if (listenerError)
            *listenerError = std::make_exception_ptr(SystemError(error.value(), QStringLiteral("close the listener")));
        if (!closeSessionAfterListenerError)
            return;
    }
    closeSessions();
}

void TunnelRuntime::stopAccepting()
{
    m_closed = true;
    m_backOff.cancel();
    if (m_renewal) {
        m_renewal->cancel();
        m_renewal.reset();
    }
    // Dropping the waiting socket closes that client's connection.
    m_waiting.reset();
}

void TunnelRuntime::closeSessions()
{
    if (m_spent) {
        m_spent->driver->close();
        m_spent.reset();
    }
    // The current session may have ended by itself already.
    if (m_session.driver && m_session.driver->isRunning())
        m_session.driver->close();
}

void TunnelRuntime::sessionEnded(const SSHSessionDriver *driver, const SSHClientError &reason)
{
    // A spent session that ended by itself took its connections along; the tunnel carries on.
    if (m_spent && m_spent->driver.get() == driver) {
        // Its connections still end later; connectionEnded() then matches neither session and
        // changes no count.
        m_spent.reset();
        return;
    }
    if (driver == m_session.driver.get())
        fail(reason);
}

void TunnelRuntime::fail(const SSHClientError &reason)
{
    if (m_closed)
        return;
    stopAccepting();
    asio::error_code ignored;
    m_listener->close(ignored);
    closeSessions();
    // std::exchange clears the handler before calling it, so it runs at most once.
    if (m_ended)
        std::exchange(m_ended, nullptr)(this, reason);
}
