/*
 * Starts, stops and tracks local port-forward tunnels, keyed by rule id. start() checks the rule
 * and profile and registers a PendingStart under m_mutex. It then runs the blocking probe, login,
 * connect and bind on the thread pool. Back on the awaiting thread it puts a TunnelRuntime into
 * m_runtimes, unless stopAll() bumped m_generation in the meantime. stop() and stopAll() take a
 * runtime out of the map before stopping it, so runtimeEnded() finds it gone and reports nothing.
 * The shared Link lets loop-thread callbacks and the shutdown hook see whether the service still
 * exists.
 */
#include "Korvane/Tunnels/TunnelService.h"

#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/PortRange.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostTextCheck.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "Korvane/Profiles/SSHClientAuthFactory.h"
#include "Korvane/Tunnels/PendingConnect.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "Korvane/Tunnels/TunnelRuntime.h"
#include "Korvane/Tunnels/TunnelServiceError.h"
#include "Korvane/Tunnels/TunnelTexts.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <arpa/inet.h>
#include <asio/ip/address_v4.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A start in progress, so that stopAll() can tell it apart and cut its connect short.
struct TunnelService::PendingStart : PendingConnect {
    // The m_generation seen when the start was registered; a different value at the end means
    // stopAll() ran in between.
    std::uint64_t generation = 0;
};

// What the loop threads and the shutdown reach of the service: the service itself only while it exists.
struct TunnelService::Link {
    // Guards `service`, which the destructor sets to null before anything else.
    std::mutex mutex;
    TunnelService *service = nullptr;

    // Holds the lock while queuing, so the service cannot be destroyed between the null check and
    // the invokeMethod call.
    template<typename Function> void post(Function function)
    {
        std::lock_guard lock(mutex);
        if (service)
            QMetaObject::invokeMethod(service, std::move(function), Qt::QueuedConnection);
    }
};

namespace {

// The connected session and the bound listener of a start, handed from the thread pool to the GUI thread.
struct OpenedTunnel {
    std::unique_ptr<SSHSession> session;
    SharedEventLoopGroup::Strand strand;
    std::unique_ptr<asio::ip::tcp::acceptor> listener;

    // Skips members that are null, as in a start that failed before its bind. Listener close
    // errors are dropped, since the listener is only being given up.
    void close()
    {
        if (listener) {
            asio::error_code ignored;
            listener->close(ignored);
        }
        if (session)
            session->close();
    }
};

// Only two SSHClientAuthError cases become TunnelServiceError. Every other case reaches the bare
// `throw`, which rethrows the original error unchanged.
SSHClientAuthMethod authenticate(const TunnelService::Dependencies &dependencies, const SSHProfile &profile)
{
    try {
        return dependencies.makeAuthentication(profile);
    } catch (const SSHClientAuthError &error) {
        switch (error.errorCase()) {
        case SSHClientAuthError::Case::privateKeyNotReadable:
            throw TunnelServiceError::privateKeyNotReadable(error.path());
        case SSHClientAuthError::Case::missingPassword:
            throw TunnelServiceError(TunnelServiceError::Case::missingPassword);
        case SSHClientAuthError::Case::privateKeyUnusable:
        case SSHClientAuthError::Case::privateKeyEncrypted:
        case SSHClientAuthError::Case::missingPassphrase:
        case SSHClientAuthError::Case::wrongPassphrase:
            break;
        }
        throw;
    }
}

// Binds to loopback only, so other hosts cannot reach the forwarded port. Each step uses asio's
// throwing overload, so a failure leaves as an exception.
std::unique_ptr<asio::ip::tcp::acceptor> bindListener(const TunnelRule &rule,
                                                      const SharedEventLoopGroup::Strand &strand)
{
    auto listener = std::make_unique<asio::ip::tcp::acceptor>(strand);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), asio::ip::port_type(rule.localPort));
    listener->open(endpoint.protocol());
    // Lets the port be bound again while earlier connections to it linger in TIME_WAIT.
    listener->set_option(asio::socket_base::reuse_address(true));
    listener->bind(endpoint);
    listener->listen(asio::socket_base::max_listen_connections);
    return listener;
}

// Must be called from inside a catch block, because it reads std::current_exception(). Example:
// another program takes port 8080 between the probe and the bind; the text check then turns the
// bind error into portAlreadyInUse(8080). TunnelServiceError passes through as it is, and anything
// else goes through ConnectionError::classify.
[[noreturn]] void throwBindFailure(const TunnelRule &rule)
{
    const std::exception_ptr failure = std::current_exception();
    if (TunnelService::isAddressInUse(failure))
        throw TunnelServiceError::portAlreadyInUse(rule.localPort);
    try {
        std::rethrow_exception(failure);
    } catch (const TunnelServiceError &) {
        throw;
    } catch (...) {
        throw ConnectionError::classify(failure);
    }
}

// A session to the profile's server with its login, not yet connected. The login is made first, before anything
// goes over the network; the server must then present a key of the known-hosts mirror. Blocks (the keyring).
std::unique_ptr<SSHSession> unconnectedSession(const TunnelService::Dependencies &dependencies,
                                               const SSHProfile &profile)
{
    SSHConnectionOptions options;
    // An authentication error therefore surfaces before the profile check or the known-hosts
    // preparation.
    options.authentication = authenticate(dependencies, profile);
    // Empty functions are skipped, so Dependencies made by hand can leave these checks out.
    if (dependencies.checkProfile)
        dependencies.checkProfile(profile);
    if (dependencies.prepareKnownHosts)
        dependencies.prepareKnownHosts();
    options.host = profile.host;
    options.port = int(profile.port);
    options.knownHostsPath = dependencies.knownHostsPath;
    options.connectTimeout = dependencies.connectTimeout;
    return std::make_unique<SSHSession>(std::move(options));
}

TunnelRuntimeState stoppedState(const QUuid &ruleID)
{
    return TunnelRuntimeState{ruleID, TunnelRuntimeStatus::stopped, std::nullopt};
}

} // namespace

// Each dependency captures what it needs by value. Copies of Dependencies, such as those taken
// into the start's work and makeSession, therefore keep the factory and its keychain alive on
// their own.
TunnelService::Dependencies TunnelService::defaultDependencies(std::shared_ptr<const KeychainService> keychainService)
{
    Dependencies made;
    made.makeAuthentication = [factory = SSHClientAuthFactory(std::move(keychainService))](const SSHProfile &profile) {
        return factory.makeAuthenticationMethod(profile);
    };
    const KnownHostsService knownHosts;
    // Only the path is fixed here; the store file is created by prepareKnownHosts before each
    // connect.
    made.knownHostsPath = knownHosts.openSSHStoreURL();
    made.prepareKnownHosts = [knownHosts] { knownHosts.ensureOpenSSHStoreExists(); };
    made.checkProfile = [](const SSHProfile &profile) {
        // The checked results are discarded; only a throw matters here.
        checkedHostText(profile.host);
        checkedUserName(profile.username);
    };
    return made;
}

// Delegates down to the Dependencies constructor, with a fresh KeychainService.
TunnelService::TunnelService(QObject *parent)
    : TunnelService(std::make_shared<KeychainService>(), parent)
{}

TunnelService::TunnelService(std::shared_ptr<const KeychainService> keychainService, QObject *parent)
    : TunnelService(defaultDependencies(std::move(keychainService)), parent)
{}

TunnelService::TunnelService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_link(std::make_shared<Link>())
{
    // Registers the type so that tunnelFailed can pass its state over queued connections.
    qRegisterMetaType<TunnelRuntimeState>();
    // Set before the shutdown hook is added, so the hook can already reach the service.
    m_link->service = this;
    // At quit a connect still in progress is cut short, or it would hold up the end of the program for its time-out.
    m_shutdownHook = SharedEventLoopGroup::shared().addShutdownHook([link = m_link] {
        // Holding the link mutex for the whole hook stops the destructor from clearing `service`
        // and freeing the object while the hook uses it. The order is link mutex, then m_mutex;
        // the destructor never holds both at once.
        std::lock_guard lock(link->mutex);
        if (!link->service)
            return;
        std::lock_guard serviceLock(link->service->m_mutex);
        for (const std::shared_ptr<PendingStart> &pending : link->service->m_pendingStarts)
            pending->cancel();
    });
}

TunnelService::~TunnelService()
{
    {
        // Cleared first, so loop-thread posts and the shutdown hook stop reaching this object
        // before it is torn down.
        std::lock_guard lock(m_link->mutex);
        m_link->service = nullptr;
    }
    SharedEventLoopGroup::shared().removeShutdownHook(m_shutdownHook);
    std::lock_guard lock(m_mutex);
    // The cut-short starts later find their QPointer null and close whatever they had opened.
    for (const std::shared_ptr<PendingStart> &pending : m_pendingStarts)
        pending->cancel();
    // stopNow() is not awaited; runtimes still referenced elsewhere outlive the map.
    for (const std::shared_ptr<TunnelRuntime> &runtime : std::as_const(m_runtimes))
        runtime->stopNow();
    m_runtimes.clear();
}

void TunnelService::validate(const TunnelRule &rule)
{
    // Trimming makes a target host of only spaces count as blank.
    if (!PortRange::contains(rule.localPort) || !PortRange::contains(rule.targetPort) ||
        rule.targetHost.trimmed().isEmpty())
        throw TunnelServiceError(TunnelServiceError::Case::invalidRule);
}

void TunnelService::ensureLocalPortAvailable(qint64 port)
{
    // Even a failure to create the socket is reported as the port being in use.
    const FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!probe.isOpen())
        throw TunnelServiceError::portAlreadyInUse(port);
    const int reuse = 1;
    ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The narrowing cast is only exact for 1…65535, which validate() ensures in start().
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    if (::bind(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        throw TunnelServiceError::portAlreadyInUse(port);
}

SSHClientAuthMethod TunnelService::makeAuthenticationMethod(const SSHProfile &profile) const
{
    return authenticate(m_dependencies, profile);
}

bool TunnelService::isAddressInUse(const std::exception &error)
{
    const ErrorDescription description = ErrorDescription::of(error);
    const QString text = description.searchText();
    // Matched by text rather than by error code, so any exception whose description contains
    // either phrase counts.
    return text.contains(QLatin1String("address already in use")) || text.contains(QLatin1String("eaddrinuse"));
}

bool TunnelService::isAddressInUse(const std::exception_ptr &error)
{
    try {
        // A null pointer, and any exception not derived from std::exception, gives false.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return isAddressInUse(exception);
    } catch (...) {
    }
    return false;
}

QCoro::Task<TunnelRuntimeState> TunnelService::start(TunnelRule rule, SSHProfile profile)
{
    Logger::ssh().info(QStringLiteral("tunnel start requested for rule %1 (%2) of profile %3")
                           .arg(rule.name, JsonValues::uuidText(rule.id), JsonValues::uuidText(profile.id)));
    // 1 to 3: the rule, whether it is on, the profile.
    validate(rule);
    if (!rule.isEnabled)
        throw TunnelServiceError(TunnelServiceError::Case::ruleDisabled);
    if (!profile.isValid())
        throw TunnelServiceError(TunnelServiceError::Case::invalidProfile);

    // 4 and 5: nothing of this rule and nothing on its port runs yet.
    const auto pending = std::make_shared<PendingStart>();
    {
        // The id check, the port check against the service's own tunnels and the registration all
        // happen under one lock hold.
        std::lock_guard lock(m_mutex);
        if (m_runtimes.contains(rule.id))
            throw TunnelServiceError::alreadyRunning(rule.name);
        for (const std::shared_ptr<TunnelRuntime> &runtime : std::as_const(m_runtimes)) {
            if (runtime->rule().localPort == rule.localPort)
                throw TunnelServiceError::portAlreadyInUse(rule.localPort);
        }
        // Snapshot compared after the await to detect a stopAll() in between.
        pending->generation = m_generation;
        m_pendingStarts.insert(pending);
    }

    // Captures copies, so the pool thread touches none of the service's members.
    auto work = [dependencies = m_dependencies, rule, profile, pending]() -> std::shared_ptr<OpenedTunnel> {
        // 6: the port probe.
        ensureLocalPortAvailable(rule.localPort);
        // 7 and 8: the login and the SSH connection.
        auto opened = std::make_shared<OpenedTunnel>(OpenedTunnel{
            unconnectedSession(dependencies, profile), SharedEventLoopGroup::shared().makeStrand(), nullptr});
        // A false result ends the work with no tunnel; start() then returns the stopped state.
        if (!pending->attach(opened->session.get()))
            return nullptr;
        try {
            opened->session->connect();
        } catch (...) {
            // Detached on both the failing and the succeeding path, before the bind.
            pending->detach();
            throw;
        }
        pending->detach();
        // 9 and 10: the listener; when it cannot bind, the connection is closed again.
        try {
            opened->listener = bindListener(rule, opened->strand);
        } catch (...) {
            // The connection is closed before the bind error is thrown on, so a failed bind leaves
            // no session open.
            opened->session->close();
            throwBindFailure(rule);
        }
        return opened;
    };

    // The service may be destroyed while the work runs. After the await only `self` is checked
    // before any member is touched.
    const QPointer<TunnelService> self(this);
    std::shared_ptr<OpenedTunnel> opened;
    std::exception_ptr failure;
    try {
        opened = co_await runInBackground(std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (opened)
            opened->close();
        co_return stoppedState(rule.id);
    }

    // 11: the tunnel runs, unless stopAll() came in between: then nobody would see it running.
    bool reset = false;
    {
        std::lock_guard lock(m_mutex);
        // Erased on every path, so the set holds only starts still awaiting their work.
        m_pendingStarts.erase(pending);
        reset = pending->generation != m_generation;
        // Only an unreset start whose work succeeded and produced a tunnel is registered.
        if (!reset && !failure && opened) {
            const std::weak_ptr<Link> link = m_link;
            const QUuid ruleID = rule.id;
            // Runs on a loop thread and ignores the error. It hops to the service's thread through
            // post, and the service is checked again there, because it can vanish between the post
            // and its delivery.
            auto ended = [link, ruleID](const TunnelRuntime *runtime, const SSHClientError &) {
                if (const std::shared_ptr<Link> alive = link.lock()) {
                    alive->post([link, ruleID, runtime] {
                        if (const std::shared_ptr<Link> still = link.lock(); still && still->service)
                            still->service->runtimeEnded(ruleID, runtime);
                    });
                }
            };
            TunnelRuntime::Settings settings;
            settings.channelOpenTimeout = m_dependencies.channelOpenTimeout;
            settings.heldAfterCloseBound = m_dependencies.heldAfterCloseBound;
            // Lets the runtime open further sessions with the same login and checks.
            settings.makeSession = [dependencies = m_dependencies, profile] {
                return unconnectedSession(dependencies, profile);
            };
            m_runtimes.insert(rule.id,
                              TunnelRuntime::start(rule, std::move(opened->session), std::move(opened->listener),
                                                   opened->strand, std::move(ended), std::move(settings)));
        }
    }
    // A reset wins over a failure: a start that failed after stopAll() still returns the stopped
    // state instead of throwing.
    if (reset) {
        if (opened)
            opened->close();
        Logger::ssh().info(QStringLiteral("tunnel start of rule %1 ended after all tunnels were stopped")
                               .arg(JsonValues::uuidText(rule.id)));
        co_return stoppedState(rule.id);
    }
    if (failure) {
        Logger::ssh().error(QStringLiteral("tunnel start of rule %1 failed: %2")
                                .arg(JsonValues::uuidText(rule.id), ErrorDescription::of(failure).generic));
        std::rethrow_exception(failure);
    }
    // No failure and no tunnel means the work saw a cancelled start at attach.
    if (!opened)
        co_return stoppedState(rule.id);
    Logger::ssh().info(QStringLiteral("tunnel of rule %1 listens on 127.0.0.1:%2")
                           .arg(JsonValues::uuidText(rule.id))
                           .arg(rule.localPort));
    co_return TunnelRuntimeState{rule.id, TunnelRuntimeStatus::running, TunnelTexts::listening(rule.localPort)};
}

std::shared_ptr<TunnelRuntime> TunnelService::takeRuntime(const QUuid &ruleID)
{
    std::lock_guard lock(m_mutex);
    // Gives a null pointer when the rule has no runtime. Removing it first keeps runtimeEnded()
    // from reporting its end.
    return m_runtimes.take(ruleID);
}

QCoro::Task<void> TunnelService::stop(QUuid ruleID)
{
    const std::shared_ptr<TunnelRuntime> runtime = takeRuntime(ruleID);
    // An unknown or already stopped rule is a no-op.
    if (!runtime)
        co_return;
    Logger::ssh().info(QStringLiteral("stopping the tunnel of rule %1").arg(JsonValues::uuidText(ruleID)));
    QFuture<std::exception_ptr> stopped = runtime->stop();
    // A null exception_ptr means the stop succeeded.
    const std::exception_ptr failure = co_await stopped;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> TunnelService::stopAll()
{
    QList<QUuid> keys;
    {
        std::lock_guard lock(m_mutex);
        // Every start in flight now sees a changed generation and ends as stopped.
        ++m_generation;
        for (const std::shared_ptr<PendingStart> &pending : m_pendingStarts)
            pending->cancel();
        // Keys are copied, because runtimes are taken out one by one across awaits.
        keys = m_runtimes.keys();
    }
    const QPointer<TunnelService> self(this);
    for (const QUuid &key : std::as_const(keys)) {
        // The service can be destroyed during an await; nothing after that may touch it.
        if (!self)
            co_return;
        const std::shared_ptr<TunnelRuntime> runtime = takeRuntime(key);
        // Stopped or ended in the meantime.
        if (!runtime)
            continue;
        QFuture<std::exception_ptr> stopped = runtime->stop();
        // The stop's exception_ptr is dropped, which keeps stopAll() from throwing. Tunnels are
        // stopped one after another.
        co_await stopped;
    }
}

void TunnelService::runtimeEnded(const QUuid &ruleID, const TunnelRuntime *ended)
{
    std::shared_ptr<TunnelRuntime> runtime;
    {
        std::lock_guard lock(m_mutex);
        // Stopped in the meantime, or the rule was started anew: nothing to report. The pointer is only compared.
        if (m_runtimes.value(ruleID).get() != ended)
            return;
        runtime = m_runtimes.take(ruleID);
    }
    const QString message = ConnectionError::lost().errorDescription();
    Logger::ssh().notice(QStringLiteral("tunnel of rule %1 lost its connection; its port %2 is closed")
                             .arg(JsonValues::uuidText(ruleID))
                             .arg(runtime->rule().localPort));
    // Emitted outside m_mutex, so slots may call back into the service without deadlocking on the
    // non-recursive mutex.
    Q_EMIT tunnelFailed(TunnelRuntimeState{ruleID, TunnelRuntimeStatus::failed, message});
}

bool TunnelService::isRunning(const QUuid &ruleID) const
{
    std::lock_guard lock(m_mutex);
    // A start still in progress does not count as running.
    return m_runtimes.contains(ruleID);
}

std::optional<TunnelService::Statistics> TunnelService::statistics(const QUuid &ruleID) const
{
    std::lock_guard lock(m_mutex);
    const std::shared_ptr<TunnelRuntime> runtime = m_runtimes.value(ruleID);
    if (!runtime)
        return std::nullopt;
    const TunnelStatistics &counters = runtime->statistics();
    // Each counter is loaded on its own, so the fields need not come from one single moment.
    return Statistics{counters.acceptedConnections.load(), counters.openConnections.load(),
                      counters.peakConnectionBuffer.load(), counters.peakHeldAfterClose.load()};
}
