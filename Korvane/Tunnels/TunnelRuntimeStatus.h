#pragma once

#include <QString>
#include <optional>

// Where the tunnel of one rule stands.
enum class TunnelRuntimeStatus { stopped, starting, running, stopping, failed };

QString tunnelRuntimeStatusRawValue(TunnelRuntimeStatus status);
// Nothing for any text other than the five raw values.
std::optional<TunnelRuntimeStatus> tunnelRuntimeStatusFromRawValue(const QString &rawValue);
