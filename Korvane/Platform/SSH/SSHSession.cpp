/*
 * Owns one libssh session on the worker thread. connect() checks the endpoint, loads any private
 * key, races the resolved addresses to one TCP socket, hands libssh a duplicate of it, checks the
 * host key against known_hosts and logs in, then switches libssh to the operation time-out.
 * openSftp() starts libssh's SFTP session, and requestChannel() and requestChannels() supply the
 * SFTP request channels, sharing libssh's own channel once the server refuses a second one.
 * interrupt() may come from another thread: under m_socketMutex it shuts the socket so that
 * blocking calls return. close() tears down request channels, SFTP, the SSH session, then both
 * descriptors.
 */
#include "Korvane/Platform/SSH/SSHSession.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/PassphrasePrompt.h"
#include "Korvane/Platform/PortRange.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SecretWipe.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libssh/server.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

// How often a TCP connect in progress looks whether it was interrupted.
constexpr milliseconds connectPollSlice{50};
// The head start of one address before the next one is tried beside it (RFC 8305's connection attempt delay).
constexpr milliseconds connectAttemptDelay{250};

// Frees the whole getaddrinfo list through the unique_ptr in resolve(), on its return as on a
// throw.
struct AddressInfoDeleter {
    void operator()(addrinfo *info) const { ::freeaddrinfo(info); }
};

// Lets presentedFingerprint hold the server's key so that it is freed on each of its early
// returns.
struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

// Two descriptors name one open socket when fstat gives the same device and inode for both; either
// fstat failing counts as not the same.
bool sameOpenSocket(int first, int second)
{
    struct stat a {};
    struct stat b {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives the server's key as its type name and SHA-256 fingerprint for the log and error texts, or
// "unavailable" when libssh cannot give the key or its hash. The hash and the fingerprint text are
// freed with libssh's own functions before the result is built.
QString presentedFingerprint(ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return QStringLiteral("unavailable");
    std::unique_ptr<ssh_key_struct, KeyDeleter> owned(key);
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return QStringLiteral("unavailable");
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString fingerprint = QString::fromLatin1(text);
    ssh_string_free_char(text);
    return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key))) + QLatin1Char(' ') + fingerprint;
}

} // namespace

SSHSession::SSHSession(SSHConnectionOptions options)
    : m_options(std::move(options))
{}

SSHSession::~SSHSession()
{
    close();
}

QString SSHSession::endpoint() const
{
    // For host db1 and port 2222 this gives "db1:2222".
    return m_options.host + QLatin1Char(':') + QString::number(m_options.port);
}

bool SSHSession::isConnected() const
{
    // False once interrupt() ran, even while libssh still reports the session connected, since the
    // socket under it is shut.
    return m_session && !isInterrupted() && ssh_is_connected(m_session);
}

bool SSHSession::isSftpOpen() const
{
    // Requests that broke off on a shared channel leave answers behind that libssh would take for its own.
    const bool outOfStep = m_requestChannel && m_requestChannel->sharesChannel() && m_requestChannel->broken();
    return isConnected() && m_sftp && !outOfStep && ssh_channel_is_open(m_sftp->channel) &&
           !ssh_channel_is_eof(m_sftp->channel);
}

// The mutex keeps connect() from swapping the socket in and close() from closing it between the
// check and shutdown(). Shutting both directions makes blocking reads and writes on the socket
// return; the flag makes the address race in openSocket() and later requests refuse to go on.
void SSHSession::interrupt()
{
    std::lock_guard lock(m_socketMutex);
    m_interrupted = true;
    if (m_socket.isOpen())
        ::shutdown(m_socket.get(), SHUT_RDWR);
}

void SSHSession::connect()
{
    // However connect() leaves, by return or by throw, the options keep only the withoutSecrets()
    // form of the authentication, so the password or passphrase does not stay for the session's
    // life.
    struct ForgetSecrets {
        SSHConnectionOptions &options;
        ~ForgetSecrets() { options.authentication = options.authentication.withoutSecrets(); }
    } forgetSecrets{m_options};

    // Once a connect got as far as the socket or the session, a second call throws instead of
    // opening another.
    if (m_session || m_socket.isOpen())
        throw SSHClientError(SSHClientError::Case::protocolError, endpoint(),
                             QStringLiteral("a session connects only once"));
    // One deadline covers resolving, TCP connect, key exchange, host-key check and login; loading
    // the key file counts against it too.
    const steady_clock::time_point deadline = steady_clock::now() + m_options.connectTimeout;
    checkEndpoint();
    const SSHPrivateKey key = loadPrivateKey();
    FileDescriptor socket = openSocket(deadline);
    {
        std::lock_guard lock(m_socketMutex);
        // An interrupt during openSocket() set only the flag, as m_socket was still empty;
        // checking it under the lock after the move shuts the new socket, so libssh's first wait
        // fails at once.
        m_socket = std::move(socket);
        if (m_interrupted)
            ::shutdown(m_socket.get(), SHUT_RDWR);
    }
    configureSession(deadline);
    if (ssh_connect(m_session) != SSH_OK)
        throw SSHClientError::fromSession(m_session, QStringLiteral("connect to ") + endpoint());
    // The host key is checked before authenticate(), so no password or key signature goes to a
    // server without a matching record.
    verifyHostKey();
    authenticate(key.handle());
    // libssh's own time-out bounds its waits for channel replies too; from now on the operations' one applies.
    setTimeout(m_options.operationTimeout);
    Logger::ssh().info(QStringLiteral("connected to %1 as %2").arg(endpoint(), m_options.authentication.username()));
}

// Rejects before any network work an empty host, one with whitespace, control characters or "@", a
// port outside PortRange, and an empty known_hosts path, since without one the host-key check
// cannot run.
void SSHSession::checkEndpoint() const
{
    const QString &host = m_options.host;
    // libssh reads "user@host" out of the host option, so an "@" would change who logs in where.
    const bool unusable =
        host.isEmpty() || std::any_of(host.begin(), host.end(), [](QChar character) {
            return character.isSpace() || character.category() == QChar::Other_Control || character == QLatin1Char('@');
        });
    if (unusable)
        throw SSHClientError(SSHClientError::Case::invalidHost, host, QStringLiteral("\"") + host + QLatin1Char('"'));
    if (!PortRange::contains(m_options.port))
        throw SSHClientError(SSHClientError::Case::invalidHost, endpoint(),
                             QStringLiteral("port %1 is outside 1 to 65535").arg(m_options.port));
    if (m_options.knownHostsPath.isEmpty())
        throw SSHClientError(SSHClientError::Case::hostKeyCheckFailed, endpoint(),
                             QStringLiteral("no known_hosts file to check the server's key against"));
}

// Password logins get a null key, and a key already imported with the authentication is used as it
// is; otherwise libssh reads the key file. The passphrase goes to libssh as UTF-8 and is wiped
// right after the import, whatever its outcome. SSH_EOF maps to privateKeyNotReadable, any other
// failure to privateKeyInvalid.
SSHPrivateKey SSHSession::loadPrivateKey() const
{
    const SSHClientAuthMethod &authentication = m_options.authentication;
    if (authentication.kind() != SSHClientAuthMethod::Kind::privateKey)
        return {};
    if (!authentication.importedKey().isNull())
        return authentication.importedKey();
    const QString &path = authentication.privateKeyPath();
    const QFileInfo file(path);
    // Checked first so that a missing or unreadable file is reported with its path rather than
    // through libssh's result.
    if (!file.isFile() || !file.isReadable())
        throw SSHClientError(SSHClientError::Case::privateKeyNotReadable, path,
                             QStringLiteral("\"") + path + QStringLiteral("\" is not a readable file"));
    QByteArray passphrase;
    if (authentication.passphrase())
        passphrase = authentication.passphrase()->toUtf8();
    ssh_key key = nullptr;
    const int result = ssh_pki_import_privkey_file(QFile::encodeName(path).constData(),
                                                   authentication.passphrase() ? passphrase.constData() : nullptr,
                                                   refusePassphrasePrompt, nullptr, &key);
    wipeSecret(passphrase);
    if (result == SSH_EOF)
        throw SSHClientError(SSHClientError::Case::privateKeyNotReadable, path,
                             QStringLiteral("\"") + path + QStringLiteral("\" could not be read"));
    if (result != SSH_OK)
        throw SSHClientError(SSHClientError::Case::privateKeyInvalid, path,
                             QStringLiteral("\"") + path +
                                 QStringLiteral("\" is malformed, of an unsupported type or needs another passphrase"));
    return SSHPrivateKey::adopt(key);
}

// An injected resolver from the options replaces getaddrinfo entirely. Otherwise getaddrinfo asks
// for stream sockets of any family with a numeric service, so the port is never looked up as a
// service name. EAI_SYSTEM carries its cause in errno and is reported as a connect error, any
// other failure as hostNotFound with gai_strerror's text; the addresses keep getaddrinfo's order.
std::vector<SocketAddress> SSHSession::resolve() const
{
    if (m_options.resolve)
        return m_options.resolve(m_options.host, m_options.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray host = m_options.host.toUtf8();
    const QByteArray port = QByteArray::number(m_options.port);
    const int lookup = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (lookup == EAI_SYSTEM)
        throw SSHClientError::fromConnectErrno(errno, endpoint());
    if (lookup != 0)
        throw SSHClientError(SSHClientError::Case::hostNotFound, m_options.host,
                             m_options.host + QStringLiteral(": ") + QString::fromLocal8Bit(::gai_strerror(lookup)));
    const std::unique_ptr<addrinfo, AddressInfoDeleter> addresses(found);
    std::vector<SocketAddress> result;
    for (const addrinfo *address = addresses.get(); address; address = address->ai_next)
        result.push_back(SocketAddress::from(address->ai_addr, address->ai_addrlen));
    return result;
}

FileDescriptor SSHSession::openSocket(steady_clock::time_point deadline)
{
    const std::vector<SocketAddress> addresses = resolve();
    if (addresses.empty())
        throw SSHClientError(SSHClientError::Case::hostNotFound, m_options.host,
                             m_options.host + QStringLiteral(": no address"));

    // The addresses are tried in their order, but one that does not answer does not hold up the next: each
    // attempt gets a head start of connectAttemptDelay, or less when it fails sooner, and the first connection
    // made wins (as browsers race the addresses of a host). A host whose first address is unreachable thus
    // connects through the next one well within the deadline.
    struct Attempt {
        FileDescriptor socket;
        size_t index;
    };
    std::vector<Attempt> attempts;
    const auto closeAll = [&attempts] { attempts.clear(); };
    size_t next = 0;
    steady_clock::time_point nextStart = steady_clock::now();
    // The error thrown when no attempt is left: ECONNREFUSED at first, then the errno of the
    // latest failed attempt.
    int lastError = ECONNREFUSED;
    for (;;) {
        if (m_interrupted) {
            closeAll();
            throw SSHClientError(SSHClientError::Case::notConnected, endpoint(),
                                 QStringLiteral("the connect was interrupted"));
        }
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline) {
            closeAll();
            throw SSHClientError(SSHClientError::Case::timedOut, endpoint(),
                                 endpoint() + QStringLiteral(": the TCP connect got no answer within %1 ms")
                                                  .arg(m_options.connectTimeout.count()));
        }
        // A new attempt starts when addresses remain and either none is pending or the head start
        // ran out. With addresses A and B: A is pending from 0 ms, B starts at 250 ms, or earlier
        // if A failed, since a failure sets nextStart to that moment.
        if (next < addresses.size() && (attempts.empty() || now >= nextStart)) {
            const SocketAddress &address = addresses[next];
            const size_t index = next++;
            nextStart = now + connectAttemptDelay;
            FileDescriptor socket(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            // A socket that cannot be made counts as a failed address; nextStart = now lets the
            // next address start on the next pass.
            if (!socket.isOpen()) {
                lastError = errno;
                nextStart = now;
                continue;
            }
            // A non-blocking connect may complete at once; it wins and all pending attempts are
            // closed.
            if (::connect(socket.get(), address.get(), address.length) == 0) {
                closeAll();
                return connectedSocket(std::move(socket));
            }
            // Any error but EINPROGRESS fails this address at once and hands its head start on.
            if (errno != EINPROGRESS) {
                lastError = errno;
                Logger::ssh().debug(
                    QStringLiteral("connect to %1 (%2) failed: %3")
                        .arg(endpoint(), address.text(), QString::fromLocal8Bit(std::strerror(lastError))));
                nextStart = now;
                continue;
            }
            // A pending attempt keeps its address index for the log line when it fails.
            attempts.push_back(Attempt{std::move(socket), index});
            continue;
        }
        // No address left and nothing pending: every attempt failed, reported with the last error.
        if (attempts.empty())
            throw SSHClientError::fromConnectErrno(lastError, endpoint());

        // Poll wakes by the deadline, within connectPollSlice so that an interrupt is noticed, and
        // at nextStart while addresses remain.
        steady_clock::time_point wakeUp = std::min(deadline, now + connectPollSlice);
        if (next < addresses.size())
            wakeUp = std::min(wakeUp, nextStart);
        std::vector<pollfd> watched;
        for (const Attempt &attempt : attempts)
            watched.push_back(pollfd{attempt.socket.get(), POLLOUT, 0});
        // The added millisecond rounds the truncated wait up: 0.4 ms left becomes 0, then 1, so
        // poll does not return just short of the moment it waits for.
        const int waitMs = int(std::max<milliseconds::rep>(0, duration_cast<milliseconds>(wakeUp - now).count() + 1));
        // A time-out or a poll error such as EINTR loops back to the interrupt and deadline
        // checks.
        if (::poll(watched.data(), nfds_t(watched.size()), waitMs) <= 0)
            continue;
        // Walked backwards so that erasing attempts[i] leaves the lower indices, which still match
        // watched, in place.
        for (size_t i = watched.size(); i-- > 0;) {
            if (!watched[i].revents)
                continue;
            int error = 0;
            socklen_t length = sizeof(error);
            // SO_ERROR holds the outcome of the non-blocking connect once the socket is writable;
            // 0 means connected.
            if (::getsockopt(watched[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0) {
                FileDescriptor socket = std::move(attempts[i].socket);
                closeAll();
                return connectedSocket(std::move(socket));
            }
            // Still in progress: the attempt stays in the race.
            if (error == EINPROGRESS)
                continue;
            lastError = error;
            Logger::ssh().debug(QStringLiteral("connect to %1 (%2) failed: %3")
                                    .arg(endpoint(), addresses[attempts[i].index].text(),
                                         QString::fromLocal8Bit(std::strerror(error))));
            attempts.erase(attempts.begin() + qsizetype(i));
            // A failed attempt hands its head start on to the next address at once.
            nextStart = steady_clock::now();
        }
    }
}

// libssh is given a blocking descriptor, so the non-blocking flag of the race is cleared;
// TCP_NODELAY keeps small SSH packets from waiting to be combined.
FileDescriptor SSHSession::connectedSocket(FileDescriptor socket)
{
    const int flags = ::fcntl(socket.get(), F_GETFL);
    ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    const int noDelay = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    return socket;
}

void SSHSession::configureSession(steady_clock::time_point deadline)
{
    m_session = ssh_new();
    if (!m_session)
        throw SSHClientError(SSHClientError::Case::protocolError, endpoint(),
                             QStringLiteral("libssh could not create a session"));
    // libssh gets its own duplicate, so m_socket stays the descriptor that interrupt() shuts and
    // close() closes whatever libssh does with its copy; both name one socket, so the shutdown
    // stops libssh's reads too.
    m_libsshSocket = ::fcntl(m_socket.get(), F_DUPFD_CLOEXEC, 0);
    if (m_libsshSocket < 0)
        throw SSHClientError::fromConnectErrno(errno, endpoint());

    const QByteArray host = m_options.host.toUtf8();
    const QByteArray user = m_options.authentication.username().toUtf8();
    const QByteArray knownHosts = QFile::encodeName(m_options.knownHostsPath);
    const unsigned int port = unsigned(m_options.port);
    // With config processing off, the user's ssh config files cannot change the host, user, port
    // or other options set here.
    const bool processConfig = false;
    const int noDelay = 1;
    const socket_t socket = m_libsshSocket;

    auto set = [this](ssh_options_e option, const void *value, const char *name) {
        if (ssh_options_set(m_session, option, value) != SSH_OK)
            throw SSHClientError::fromSession(m_session, QStringLiteral("set option ") + QLatin1String(name));
    };
    // HOST first: it also parses "user@host", and the USER set after it must win.
    set(SSH_OPTIONS_HOST, host.constData(), "host");
    set(SSH_OPTIONS_PORT, &port, "port");
    set(SSH_OPTIONS_USER, user.constData(), "user");
    set(SSH_OPTIONS_PROCESS_CONFIG, &processConfig, "process config");
    set(SSH_OPTIONS_NODELAY, &noDelay, "nodelay");
    set(SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData(), "known hosts");
    set(SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null", "global known hosts");
    set(SSH_OPTIONS_FD, &socket, "fd");
    // Counts received packets into m_received, which receivedPackets() reports.
    ssh_set_counters(m_session, nullptr, &m_received);
    // libssh's time-out gets what is left of the connect deadline, at least 1 µs, so a deadline
    // already passed still gives a positive time-out rather than zero.
    setTimeout(std::max(duration_cast<microseconds>(deadline - steady_clock::now()), microseconds(1)));
}

// Splits the time-out into libssh's whole seconds and remaining microseconds: 30 000 ms gives 30 s
// and 0 µs, 1 500 ms gives 1 s and 500 000 µs.
void SSHSession::setTimeout(microseconds timeout)
{
    const long seconds = long(duration_cast<std::chrono::seconds>(timeout).count());
    const long remainder = long((timeout % std::chrono::seconds(1)).count());
    if (ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds) != SSH_OK ||
        ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT_USEC, &remainder) != SSH_OK)
        throw SSHClientError::fromSession(m_session, QStringLiteral("set the time-out"));
}

// Anything but SSH_KNOWN_HOSTS_OK throws. A changed key, or a key of another type recorded for the
// host, is logged as a security error and thrown as hostKeyChanged; no record or no known_hosts
// file is hostKeyUnknown; any other state is hostKeyCheckFailed with libssh's message. The record
// names the host in known_hosts' "[host]:port" form.
void SSHSession::verifyHostKey()
{
    const ssh_known_hosts_e state = ssh_session_is_known_server(m_session);
    if (state == SSH_KNOWN_HOSTS_OK)
        return;
    const QString presented = presentedFingerprint(m_session);
    const QString record =
        QStringLiteral("[%1]:%2 in %3").arg(m_options.host, QString::number(m_options.port), m_options.knownHostsPath);
    switch (state) {
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        Logger::security().error(
            QStringLiteral("%1 presented the host key %2, which differs from the record for %3; refused before login")
                .arg(endpoint(), presented, record));
        throw SSHClientError(
            SSHClientError::Case::hostKeyChanged, endpoint(),
            QStringLiteral("%1 presented %2, not the key recorded for %3").arg(endpoint(), presented, record));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        Logger::security().error(
            QStringLiteral("%1 presented the host key %2, which has no record for %3; refused before login")
                .arg(endpoint(), presented, record));
        throw SSHClientError(
            SSHClientError::Case::hostKeyUnknown, endpoint(),
            QStringLiteral("%1 presented %2, and nothing is recorded for %3").arg(endpoint(), presented, record));
    default:
        throw SSHClientError(SSHClientError::Case::hostKeyCheckFailed, endpoint(),
                             record + QStringLiteral(": ") + QString::fromUtf8(ssh_get_error(m_session)));
    }
}

// With a key, a public-key login; without, a password login with the password as UTF-8, wiped
// right after the call. DENIED and PARTIAL both fail as authenticationFailed, as no further method
// is tried; any other result goes through fromSession.
void SSHSession::authenticate(ssh_key key)
{
    int result = SSH_AUTH_ERROR;
    if (key) {
        result = ssh_userauth_publickey(m_session, nullptr, key);
    } else {
        QByteArray password = m_options.authentication.password().toUtf8();
        result = ssh_userauth_password(m_session, nullptr, password.constData());
        wipeSecret(password);
    }
    if (result == SSH_AUTH_SUCCESS)
        return;
    const QString user = m_options.authentication.username();
    if (result == SSH_AUTH_DENIED || result == SSH_AUTH_PARTIAL) {
        const QString method = key ? QStringLiteral("key") : QStringLiteral("password");
        throw SSHClientError(SSHClientError::Case::authenticationFailed, endpoint(),
                             QStringLiteral("%1 login of \"%2\" at %3: %4")
                                 .arg(method, user, endpoint(), QString::fromUtf8(ssh_get_error(m_session))));
    }
    throw SSHClientError::fromSession(m_session, QStringLiteral("log in at ") + endpoint());
}

// A failed sftp_new is reported from the session when the connection dropped, and as
// sftpUnavailable when the server refused the subsystem.
void SSHSession::openSftp()
{
    if (!isConnected())
        throw SSHClientError(SSHClientError::Case::notConnected, endpoint(), QStringLiteral("open SFTP"));
    m_sftp = sftp_new(m_session);
    if (!m_sftp) {
        if (!ssh_is_connected(m_session))
            throw SSHClientError::fromSession(m_session, QStringLiteral("open SFTP"));
        throw SSHClientError(SSHClientError::Case::sftpUnavailable, endpoint(),
                             QStringLiteral("the server refused the sftp subsystem: ") +
                                 QString::fromUtf8(ssh_get_error(m_session)));
    }
    if (sftp_init(m_sftp) != SSH_OK) {
        const SSHClientError error = ssh_is_connected(m_session)
                                         ? SSHClientError(SSHClientError::Case::sftpUnavailable, endpoint(),
                                                          QStringLiteral("the sftp subsystem did not start: ") +
                                                              QString::fromUtf8(ssh_get_error(m_session)))
                                         : SSHClientError::fromSession(m_session, QStringLiteral("open SFTP"));
        // m_sftp is reset after the free so that isSftpOpen() and close() never touch the freed
        // handle.
        sftp_free(m_sftp);
        m_sftp = nullptr;
        throw error;
    }
}

// Returns the cached request channel while it works. A broken one on the shared channel is not
// replaced, as leftover answers would mislead libssh: that throws connectionLost. A broken own
// channel is dropped and a new one opened; if the server refuses it with sftpUnavailable while
// libssh's SFTP session is open at version 3 or later, the requests share m_sftp's channel from
// then on.
SFTPRequestChannel &SSHSession::requestChannel()
{
    // Its socket is shut: nothing sent from now on would go out, though libssh may not tell until it reads.
    if (isInterrupted())
        throw SSHClientError(SSHClientError::Case::notConnected, endpoint(),
                             QStringLiteral("the connection was interrupted"));
    if (m_requestChannel && !m_requestChannel->broken())
        return *m_requestChannel;
    if (m_requestChannel && m_requestChannel->sharesChannel())
        throw SSHClientError(SSHClientError::Case::connectionLost, endpoint(),
                             QStringLiteral("the SFTP channel went out of step"));
    m_requestChannel.reset();
    if (!isConnected())
        throw SSHClientError(SSHClientError::Case::notConnected, endpoint(), QStringLiteral("open an SFTP channel"));
    if (!m_sharesSftpChannel) {
        auto channel = std::make_unique<SFTPRequestChannel>(m_session, endpoint());
        try {
            channel->start();
            m_requestChannel = std::move(channel);
            return *m_requestChannel;
        } catch (const SSHClientError &error) {
            // Servers may allow one channel per connection (OpenSSH's MaxSessions 1). The requests then share
            // libssh's SFTP channel, which carries nothing else while they run.
            if (error.errorCase() != SSHClientError::Case::sftpUnavailable || !isSftpOpen() || m_sftp->version < 3)
                throw;
            m_sharesSftpChannel = true;
            Logger::sftp().notice(QStringLiteral("%1 opens no second SFTP channel (%2); transfers share the first")
                                      .arg(endpoint(), error.debugDescription()));
        }
    }
    if (!isSftpOpen())
        throw SSHClientError(SSHClientError::Case::notConnected, endpoint(), QStringLiteral("share the SFTP channel"));
    m_requestChannel = std::make_unique<SFTPRequestChannel>(m_session, endpoint(), m_sftp->channel);
    return *m_requestChannel;
}

uint64_t SSHSession::receivedPackets() const
{
    return m_received.in_packets;
}

void SSHSession::sendKeepalive()
{
    if (isConnected())
        ssh_send_keepalive(m_session);
}

// Returns at most `wanted` channels, the main one first, and always at least that one. When
// sharing, only it. Broken extras are dropped, then new ones opened until wanted - 1 extras exist.
// A refusal while still connected stops all further attempts for this session: with wanted 4 and
// the second extra refused, the result holds the main channel and one extra. A refusal on a lost
// connection is thrown.
std::vector<SFTPRequestChannel *> SSHSession::requestChannels(size_t wanted)
{
    std::vector<SFTPRequestChannel *> channels{&requestChannel()};
    if (m_sharesSftpChannel)
        return channels;
    std::erase_if(m_extraChannels,
                  [](const std::unique_ptr<SFTPRequestChannel> &channel) { return channel->broken(); });
    while (m_extraChannels.size() + 1 < wanted && !m_extraChannelRefused) {
        auto channel = std::make_unique<SFTPRequestChannel>(m_session, endpoint());
        try {
            channel->start();
        } catch (const SSHClientError &error) {
            if (!isConnected())
                throw;
            m_extraChannelRefused = true;
            Logger::sftp().notice(
                QStringLiteral("%1 opens no SFTP channel beyond %2 (%3); transfers use those")
                    .arg(endpoint(), QString::number(m_extraChannels.size() + 1), error.debugDescription()));
            break;
        }
        m_extraChannels.push_back(std::move(channel));
    }
    for (size_t index = 0; index < m_extraChannels.size() && channels.size() < wanted; ++index)
        channels.push_back(m_extraChannels[index].get());
    return channels;
}

// Counts the main request channel if present and unbroken plus each unbroken extra.
size_t SSHSession::openRequestChannels() const
{
    const auto usable = [](const std::unique_ptr<SFTPRequestChannel> &channel) {
        return channel && !channel->broken();
    };
    return size_t(usable(m_requestChannel)) +
           size_t(std::count_if(m_extraChannels.begin(), m_extraChannels.end(), usable));
}

// Tears down in dependency order: the request channels and libssh's SFTP session go before the SSH
// session they run on. The disconnect message goes out only over a socket not shut and still
// connected; then libssh's duplicate descriptor and, last, under the lock interrupt() takes, the
// socket itself.
void SSHSession::close()
{
    m_extraChannels.clear();
    m_requestChannel.reset();
    if (m_sftp) {
        sftp_free(m_sftp);
        m_sftp = nullptr;
    }
    if (m_session) {
        if (!isInterrupted() && ssh_is_connected(m_session))
            ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    releaseLibsshDescriptor();
    std::lock_guard lock(m_socketMutex);
    m_socket.close();
}

void SSHSession::releaseLibsshDescriptor()
{
    // Runs before m_socket is closed in close(), as the comparison needs m_socket still open.
    if (m_libsshSocket < 0)
        return;
    // libssh closes the descriptor after some errors and leaves it open otherwise. While m_socket is open, the
    // number still naming the same socket proves it was not closed and reused.
    if (sameOpenSocket(m_libsshSocket, m_socket.get()))
        ::close(m_libsshSocket);
    // Reset either way, so that a later call never compares or closes a number that may name
    // another file by then.
    m_libsshSocket = -1;
}
