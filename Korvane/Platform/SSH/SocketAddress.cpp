/*
 * Copies a resolver's address into fixed storage and renders it for texts: IPv4 as address:port,
 * IPv6 as [address]:port, with the port turned from network byte order, and any other family only
 * by its number.
 */
#include "Korvane/Platform/SSH/SocketAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

SocketAddress SocketAddress::from(const sockaddr *address, socklen_t length)
{
    SocketAddress made;
    // A length beyond sockaddr_storage is cut to its size, so the copy never runs past it; the
    // bytes after a shorter address stay zero from the value-initialised storage.
    made.length = std::min<socklen_t>(length, sizeof(made.storage));
    std::memcpy(&made.storage, address, made.length);
    return made;
}

QString SocketAddress::text() const
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(&storage);
        ::inet_ntop(AF_INET, &ipv4->sin_addr, buffer, sizeof(buffer));
        return QString::fromLatin1(buffer) + QLatin1Char(':') + QString::number(ntohs(ipv4->sin_port));
    }
    if (family() == AF_INET6) {
        const auto *ipv6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        ::inet_ntop(AF_INET6, &ipv6->sin6_addr, buffer, sizeof(buffer));
        return QLatin1Char('[') + QString::fromLatin1(buffer) + QStringLiteral("]:") +
               QString::number(ntohs(ipv6->sin6_port));
    }
    return QStringLiteral("(address family %1)").arg(family());
}
