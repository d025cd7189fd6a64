#pragma once

#include <QString>
#include <sys/socket.h>

// One address that a connect may try, as a resolver gives it.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    static SocketAddress from(const sockaddr *address, socklen_t length);

    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&storage); }
    int family() const { return storage.ss_family; }
    // "127.0.0.1:22", "[::1]:22".
    QString text() const;
};
