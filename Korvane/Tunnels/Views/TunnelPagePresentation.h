#pragma once

#include "Korvane/Platform/Widgets/StatusTint.h"
#include "Korvane/Tunnels/TunnelRuntimeState.h"

#include <QString>
#include <QUrl>
#include <optional>

// What the tunnel page shows, derived from plain inputs so that every rule can be checked without the page.
namespace TunnelPagePresentation {

QString statusText(TunnelRuntimeStatus status);
StatusTint statusTint(TunnelRuntimeStatus status);

// The row's message line: only a message that is set and not empty, red for a failed rule.
bool showsMessage(const TunnelRuntimeState &state);
StatusTint messageTint(TunnelRuntimeStatus status);

// "Regel aktiv" in green or "Regel inaktiv" in the secondary colour.
QString ruleEnabledText(bool isEnabled);
StatusTint ruleEnabledTint(bool isEnabled);

// The address "Im Browser öffnen" opens: https on 443 and 8443, http on every other port, host 127.0.0.1 (the
// address the tunnel listens on), the local port, no path.
QString browserAddress(qint64 localPort);
// The address as a URL, none when it does not parse.
std::optional<QUrl> browserURL(qint64 localPort);
// The button's help text names the address it opens.
QString browserHelpText(qint64 localPort);

} // namespace TunnelPagePresentation
