#pragma once

#include "Korvane/Platform/SSH/SSHClientAuthMethod.h"
#include "Korvane/Platform/SSH/SSHConnectionOptions.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Profiles/TunnelRule.h"
#include "Korvane/Tunnels/TunnelRuntimeState.h"

#include <QHash>
#include <QObject>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class KeychainService;
class TunnelRuntime;

// Runs local port-forward tunnels: for one rule of one profile it checks both, makes sure the local port is free,
// opens its own SSH connection to the profile's server (the server's key must be in the known-hosts mirror) and
// listens on 127.0.0.1 at the rule's local port; every accepted connection is forwarded through its own
// direct-tcpip channel to the rule's target. Nothing is stored: tunnels exist while the program runs.
//
// Lives on the GUI thread, where its operations are awaited; the blocking parts of a start (port probe, keyring,
// connect, bind) run on the thread pool, the tunnels themselves on SharedEventLoopGroup.
class TunnelService : public QObject {
    Q_OBJECT

public:
    // Makes the client's login; an SSHClientAuthError that TunnelServiceError has a case of the same name for
    // (missingPassword, privateKeyNotReadable) becomes that one, the others pass through.
    using AuthenticationProvider = std::function<SSHClientAuthMethod(const SSHProfile &)>;
    // Throws when a profile's host text or user name must not be connected with; runs before the connect.
    using ProfileCheck = std::function<void(const SSHProfile &)>;

    struct Dependencies {
        AuthenticationProvider makeAuthentication;
        // The OpenSSH-format file of accepted host keys; the server's key must be in it.
        QString knownHostsPath;
        // Runs before each connect (creates the known-hosts file when missing).
        std::function<void()> prepareKnownHosts;
        ProfileCheck checkProfile;
        std::chrono::milliseconds connectTimeout = SSHConnectionOptions::defaultConnectTimeout;
        // A forwarded connection whose channel the server has not opened by then is closed.
        std::chrono::milliseconds channelOpenTimeout{30000};
        // See defaultHeldAfterCloseBound.
        std::size_t heldAfterCloseBound = defaultHeldAfterCloseBound;
    };

    // Logins through SSHClientAuthFactory on `keychainService`, the known-hosts mirror of KnownHostsService and the
    // host-text and user-name checks.
    static Dependencies defaultDependencies(std::shared_ptr<const KeychainService> keychainService);

    // The service over the keyring of the application's credentials.
    explicit TunnelService(QObject *parent = nullptr);
    explicit TunnelService(std::shared_ptr<const KeychainService> keychainService, QObject *parent = nullptr);
    explicit TunnelService(Dependencies dependencies, QObject *parent = nullptr);
    // Closes every tunnel and interrupts starts in progress, without waiting.
    ~TunnelService() override;

    // Starts the rule's tunnel; see the steps in the implementation. Returns the running state, or the stopped
    // state when stopAll() ran while it started (the tunnel is then closed again at once). Throws
    // TunnelServiceError, the login's other errors, SSHClientError of the connect (a host key not accepted
    // included), HostKeyVerificationError of the host check, or ConnectionError of the bind.
    // The three operations are virtual so that the view model's own rules can be tried against a service that
    // answers as a test says.
    virtual QCoro::Task<TunnelRuntimeState> start(TunnelRule rule, SSHProfile profile);
    // Stops the rule's tunnel, if one runs. Throws the listener's close error.
    virtual QCoro::Task<void> stop(QUuid ruleID);
    // Stops the tunnels of every profile and turns starts still in progress into stopped ones. Never throws.
    virtual QCoro::Task<void> stopAll();

    // Both ports in 1…65535 and a target host that is not blank; else invalidRule.
    static void validate(const TunnelRule &rule);
    // Binds a probe socket to 127.0.0.1:port and closes it again; portAlreadyInUse when that fails.
    static void ensureLocalPortAvailable(qint64 port);
    SSHClientAuthMethod makeAuthenticationMethod(const SSHProfile &profile) const;
    // True when the error's text contains "address already in use" or "EADDRINUSE", in any case.
    static bool isAddressInUse(const std::exception &error);
    static bool isAddressInUse(const std::exception_ptr &error);

    // The most that one forwarded connection holds of what the server sent while its client reads slower: what
    // libssh keeps of a channel whose window it has granted (1.28 MB, topped up at half of it), plus what was
    // fetched from libssh in one go when the client took data again.
    static constexpr std::size_t connectionBufferBound = 1280000 + 640000 + 1280000;
    // What the closed connections of one SSH session may come to hold before the tunnel's new connections go to a
    // fresh session (TunnelRuntime): libssh keeps a closed channel, and up to a window of what the server still
    // sends for it, until the server answers the close. The connections that the spent session still carries may
    // add a window each when they end, so a session holds at most this bound plus 1.28 MB for each of them.
    // 64 MiB: about fifty closes that a server leaves unanswered.
    static constexpr std::size_t defaultHeldAfterCloseBound = 64 * 1024 * 1024;

    bool isRunning(const QUuid &ruleID) const;
    // The counters of a running tunnel.
    struct Statistics {
        std::uint64_t acceptedConnections = 0;
        std::uint64_t openConnections = 0;
        std::size_t peakConnectionBuffer = 0;
        // The most bytes that the closed connections of one of the tunnel's sessions held at a time, waiting for the
        // server to answer their closes.
        std::size_t peakHeldAfterClose = 0;
    };
    std::optional<Statistics> statistics(const QUuid &ruleID) const;

Q_SIGNALS:
    // A running tunnel whose SSH connection ended by itself: its listener is closed (the port is free again) and it
    // no longer counts as running. `state` is failed, with the German text of a lost connection.
    void tunnelFailed(const TunnelRuntimeState &state);

private:
    struct PendingStart;
    struct Link;

    void runtimeEnded(const QUuid &ruleID, const TunnelRuntime *ended);
    std::shared_ptr<TunnelRuntime> takeRuntime(const QUuid &ruleID);

    Dependencies m_dependencies;
    std::shared_ptr<Link> m_link;
    std::uint64_t m_shutdownHook = 0;

    // Every access to the running tunnels and the starts in progress holds this lock, only for the access itself.
    mutable std::mutex m_mutex;
    QHash<QUuid, std::shared_ptr<TunnelRuntime>> m_runtimes;
    std::set<std::shared_ptr<PendingStart>> m_pendingStarts;
    std::uint64_t m_generation = 0;
};
