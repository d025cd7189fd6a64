#pragma once

#include "Korvane/Platform/SSH/SSHClientAuthMethod.h"
#include "Korvane/Platform/SSH/SocketAddress.h"

#include <QString>
#include <chrono>
#include <functional>
#include <vector>

// Everything one connection of the in-process SSH client needs.
struct SSHConnectionOptions {
    // The addresses to try for a host and port, in the order to try them. Throws SSHClientError (hostNotFound).
    using Resolver = std::function<std::vector<SocketAddress>(const QString &host, int port)>;

    static constexpr std::chrono::milliseconds defaultConnectTimeout{30000};
    static constexpr std::chrono::milliseconds defaultOperationTimeout{30000};

    QString host;
    int port = 22;
    SSHClientAuthMethod authentication = SSHClientAuthMethod::password({}, {});
    // An OpenSSH-format known_hosts file: the key the server presents must be recorded in it for this host and
    // port, or the connect fails before any secret is sent.
    QString knownHostsPath;
    // Empty: the system's resolver (getaddrinfo).
    Resolver resolve;
    // The whole connect: name lookup, TCP, key exchange, host-key check and login.
    std::chrono::milliseconds connectTimeout = defaultConnectTimeout;
    // How long one request may go without progress before its socket is shut and it fails as timed out.
    std::chrono::milliseconds operationTimeout = defaultOperationTimeout;
};
