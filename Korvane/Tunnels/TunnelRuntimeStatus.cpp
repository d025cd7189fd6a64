/*
 * Maps each runtime status to a fixed lowercase raw text and back. The reverse lookup tries every
 * status against that same mapping, so the two directions cannot drift apart.
 */
#include "Korvane/Tunnels/TunnelRuntimeStatus.h"

#include <array>

namespace {

// Must list every enumerator, or the raw text of a missing one parses to nothing.
constexpr std::array statuses{TunnelRuntimeStatus::stopped, TunnelRuntimeStatus::starting, TunnelRuntimeStatus::running,
                              TunnelRuntimeStatus::stopping, TunnelRuntimeStatus::failed};

} // namespace

QString tunnelRuntimeStatusRawValue(TunnelRuntimeStatus status)
{
    switch (status) {
    case TunnelRuntimeStatus::stopped:
        return QStringLiteral("stopped");
    case TunnelRuntimeStatus::starting:
        return QStringLiteral("starting");
    case TunnelRuntimeStatus::running:
        return QStringLiteral("running");
    case TunnelRuntimeStatus::stopping:
        return QStringLiteral("stopping");
    case TunnelRuntimeStatus::failed:
        return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
}

std::optional<TunnelRuntimeStatus> tunnelRuntimeStatusFromRawValue(const QString &rawValue)
{
    for (const TunnelRuntimeStatus status : statuses) {
        // QString equality is case-sensitive, so "Running" gives nullopt.
        if (tunnelRuntimeStatusRawValue(status) == rawValue)
            return status;
    }
    return std::nullopt;
}
