#pragma once

#include <QtGlobal>

// The TCP ports a connection or a forward may name: 1 to 65535. Values outside are kept as typed and refused here.
namespace PortRange {

constexpr qint64 first = 1;
constexpr qint64 last = 65535;

constexpr bool contains(qint64 port)
{
    return port >= first && port <= last;
}

} // namespace PortRange
