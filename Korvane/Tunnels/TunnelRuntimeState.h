#pragma once

#include "Korvane/Tunnels/TunnelRuntimeStatus.h"

#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

// The runtime state of one tunnel rule, identified by the rule's id.
struct TunnelRuntimeState {
    QUuid ruleID;
    TunnelRuntimeStatus status = TunnelRuntimeStatus::stopped;
    // The listen text while running, the German failure text when failed, nothing otherwise.
    std::optional<QString> message;

    friend bool operator==(const TunnelRuntimeState &, const TunnelRuntimeState &) = default;
};

Q_DECLARE_METATYPE(TunnelRuntimeState)
