/*
 * Hands each call to the connection's worker, started in the constructor: connect and openSftp
 * each post one session call as a job, while the state, endpoint and time-out queries read the
 * worker directly.
 */
#include "Korvane/Platform/SSH/SSHConnection.h"

#include "Korvane/Platform/SSH/SSHWorker.h"

SSHConnection::SSHConnection(SSHConnectionOptions options)
    : m_worker(SSHWorker::start(std::move(options)))
{}

SSHConnection::~SSHConnection()
{
    m_worker->close();
}

QFuture<void> SSHConnection::connect()
{
    // The whole connect runs as this one job, so its stall time-out is the connect time-out rather
    // than the operation one.
    return run([](SSHJobContext &context) { context.session().connect(); }, m_worker->options().connectTimeout);
}

QFuture<void> SSHConnection::openSftp()
{
    return run([](SSHJobContext &context) { context.session().openSftp(); });
}

bool SSHConnection::isConnected() const
{
    return m_worker->isConnected();
}

bool SSHConnection::isSftpOpen() const
{
    return m_worker->isSftpOpen();
}

QFuture<void> SSHConnection::close()
{
    return m_worker->close();
}

QString SSHConnection::endpoint() const
{
    return m_worker->endpoint();
}

std::chrono::milliseconds SSHConnection::operationTimeout() const
{
    return m_worker->options().operationTimeout;
}

void SSHConnection::post(std::unique_ptr<SSHJob> job)
{
    m_worker->post(std::move(job));
}
