/*
 * Maps a rule's runtime status and enabled flag to the texts and tints of its row, and a local
 * port to the address, URL and help text of the browser button.
 */
#include "Korvane/Tunnels/Views/TunnelPagePresentation.h"

#include "Korvane/Tunnels/TunnelTexts.h"

namespace TunnelPagePresentation {

QString statusText(TunnelRuntimeStatus status)
{
    switch (status) {
    case TunnelRuntimeStatus::stopped:
        return TunnelTexts::statusStopped();
    case TunnelRuntimeStatus::starting:
        return TunnelTexts::statusStarting();
    case TunnelRuntimeStatus::running:
        return TunnelTexts::statusRunning();
    case TunnelRuntimeStatus::stopping:
        return TunnelTexts::statusStopping();
    case TunnelRuntimeStatus::failed:
        return TunnelTexts::statusFailed();
    }
    // This is reached only with a value outside the listed enumerators; it also stands in for the
    // missing return after the switch.
    Q_UNREACHABLE();
}

StatusTint statusTint(TunnelRuntimeStatus status)
{
    switch (status) {
    case TunnelRuntimeStatus::stopped:
        return StatusTint::secondary;
    case TunnelRuntimeStatus::starting:
    case TunnelRuntimeStatus::stopping:
        return StatusTint::orange;
    case TunnelRuntimeStatus::running:
        return StatusTint::green;
    case TunnelRuntimeStatus::failed:
        return StatusTint::red;
    }
    Q_UNREACHABLE();
}

bool showsMessage(const TunnelRuntimeState &state)
{
    // An unset message and an empty one both hide the line.
    return state.message && !state.message->isEmpty();
}

StatusTint messageTint(TunnelRuntimeStatus status)
{
    return status == TunnelRuntimeStatus::failed ? StatusTint::red : StatusTint::secondary;
}

QString ruleEnabledText(bool isEnabled)
{
    return isEnabled ? TunnelTexts::ruleActive() : TunnelTexts::ruleInactive();
}

StatusTint ruleEnabledTint(bool isEnabled)
{
    return isEnabled ? StatusTint::green : StatusTint::secondary;
}

QString browserAddress(qint64 localPort)
{
    const bool secure = localPort == 443 || localPort == 8443;
    // The listener takes 127.0.0.1 only. "localhost" may resolve to ::1 first, where another local user can
    // listen on the same port and receive the request with the cookies of "localhost".
    return (secure ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://127.0.0.1:") +
           QString::number(localPort);
}

std::optional<QUrl> browserURL(qint64 localPort)
{
    // A port QUrl rejects, such as 70000 or -1, makes the URL invalid and the result none.
    const QUrl url(browserAddress(localPort), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString browserHelpText(qint64 localPort)
{
    return TunnelTexts::openInBrowserHelp(browserAddress(localPort));
}

} // namespace TunnelPagePresentation
