#include "Korvane/Tunnels/TunnelRuntime.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Tunnels/TunnelConnection.h"

#include <QPromise>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>

std::shared_ptr<TunnelRuntime> TunnelRuntime::start(TunnelRule rule, std::unique_ptr<SSHSession> session,
                                                    std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand,
                                                    Ended ended, std::chrono::milliseconds channelOpenTimeout)
{
    std::shared_ptr<TunnelRuntime> runtime(
        new TunnelRuntime(std::move(rule), std::move(listener), strand, std::move(ended)));
    runtime->m_driver = SSHSessionDriver::make(std::move(session), strand);
    const std::weak_ptr<TunnelRuntime> weak = runtime;
    runtime->m_shutdownHook = SharedEventLoopGroup::shared().addShutdownHook([weak] {
        if (const std::shared_ptr<TunnelRuntime> alive = weak.lock())
            alive->stopNow();
    });
    asio::dispatch(strand, [runtime, channelOpenTimeout] {
        const std::weak_ptr<TunnelRuntime> weakRuntime = runtime;
        runtime->m_driver->start(
            [weakRuntime](const SSHClientError &reason) {
                if (const std::shared_ptr<TunnelRuntime> alive = weakRuntime.lock())
                    alive->sessionEnded(reason);
            },
            channelOpenTimeout);
        if (!runtime->m_closed && runtime->m_driver->isRunning())
            runtime->accept();
    });
    return runtime;
}

TunnelRuntime::TunnelRuntime(TunnelRule rule, std::unique_ptr<asio::ip::tcp::acceptor> listener, Strand strand,
                             Ended ended)
    : m_rule(std::move(rule))
    , m_strand(std::move(strand))
    , m_listener(std::move(listener))
    , m_backOff(m_strand)
    , m_ended(std::move(ended))
    , m_scratch(std::make_shared<std::vector<char>>(readChunk))
{}

TunnelRuntime::~TunnelRuntime()
{
    SharedEventLoopGroup::shared().removeShutdownHook(m_shutdownHook);
}

void TunnelRuntime::accept()
{
    if (m_closed)
        return;
    // The accepted socket is made on the strand: its connection lives there beside the session.
    m_listener->async_accept(
        asio::any_io_executor(m_strand),
        asio::bind_executor(m_strand, [self = shared_from_this()](const asio::error_code &error,
                                                                  asio::ip::tcp::socket socket) mutable {
            if (self->m_closed || error == asio::error::operation_aborted)
                return;
            if (error) {
                const bool outOfResources = error == asio::error::no_descriptors || error.value() == ENFILE ||
                                            error == asio::error::no_buffer_space || error == asio::error::no_memory;
                if (!outOfResources) {
                    self->accept();
                    return;
                }
                Logger::ssh().notice(QStringLiteral("tunnel on port %1 pauses accepting: %2")
                                         .arg(self->m_rule.localPort)
                                         .arg(QString::fromStdString(error.message())));
                self->m_backOff.expires_after(acceptBackOff);
                self->m_backOff.async_wait([self](const asio::error_code &waitError) {
                    if (!waitError)
                        self->accept();
                });
                return;
            }
            self->m_statistics->acceptedConnections.fetch_add(1, std::memory_order_relaxed);
            asio::error_code ignored;
            socket.set_option(asio::socket_base::reuse_address(true), ignored);
            const std::weak_ptr<TunnelRuntime> weak = self;
            auto connection = std::make_shared<TunnelConnection>(
                std::move(socket), self->m_driver, self->m_scratch, self->m_statistics,
                [weak](TunnelConnection *ended) {
                    if (const std::shared_ptr<TunnelRuntime> alive = weak.lock())
                        asio::post(alive->m_strand, [alive, ended] { alive->m_connections.erase(ended); });
                });
            self->m_connections.emplace(connection.get(), connection);
            connection->start(self->m_rule.targetHost, int(self->m_rule.targetPort));
            self->accept();
        }));
}

QFuture<std::exception_ptr> TunnelRuntime::stop()
{
    auto promise = std::make_shared<QPromise<std::exception_ptr>>();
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

void TunnelRuntime::closeAll(bool closeSessionAfterListenerError, std::exception_ptr *listenerError)
{
    if (m_closed)
        return;
    m_closed = true;
    m_backOff.cancel();
    asio::error_code error;
    m_listener->close(error);
    if (error) {
        if (listenerError)
            *listenerError = std::make_exception_ptr(SystemError(error.value(), QStringLiteral("close the listener")));
        if (!closeSessionAfterListenerError)
            return;
    }
    m_driver->close();
}

void TunnelRuntime::sessionEnded(const SSHClientError &reason)
{
    if (m_closed)
        return;
    m_closed = true;
    m_backOff.cancel();
    asio::error_code ignored;
    m_listener->close(ignored);
    if (m_ended)
        std::exchange(m_ended, nullptr)(this, reason);
}
