/*
 * Pure mappings from a connection status, and the view model's flags and texts, to what the
 * terminal page shows: dot and banner tints, icon names, subtitles, error choice and button
 * enablement. They keep no state, and each switch names every status kind.
 */
#include "Korvane/Terminal/TerminalPagePresentation.h"

#include "Korvane/Terminal/TerminalPageTexts.h"

using Kind = SSHConnectionStatus::Kind;

namespace TerminalPagePresentation {

StatusTint statusDotTint(const SSHConnectionStatus &status)
{
    switch (status.kind()) {
    case Kind::disconnected:
        return StatusTint::secondary;
    case Kind::connecting:
    case Kind::disconnecting:
        return StatusTint::orange;
    case Kind::connected:
        return StatusTint::green;
    case Kind::failed:
        return StatusTint::red;
    }
    // Every kind returns inside the switch, so this line is reached only by a value outside the
    // enum.
    Q_UNREACHABLE();
}

StatusTint idleDotTint(bool isConnecting)
{
    return isConnecting ? StatusTint::orange : StatusTint::secondary;
}

QString headerSubtitle(const QString &displayHost, const SSHConnectionStatus &status, const QString &terminalSize)
{
    const QString separator = TerminalPageTexts::subtitleSeparator();
    // Example: host "srv", status text "Connected" and size "80×24" become srv, separator,
    // Connected, separator, 80×24.
    return displayHost + separator + status.displayText() + separator + terminalSize;
}

QString idleSubtitle(bool isConnecting)
{
    return isConnecting ? TerminalPageTexts::connectingEllipsis() : TerminalPageTexts::idleDisconnected();
}

std::optional<QString> activeHeaderError(const std::optional<QString> &viewModelError,
                                         const std::optional<QString> &sessionError)
{
    // The view model's error wins whenever it is set, even if it is empty. The session's error
    // shows only when the view model has none.
    return viewModelError ? viewModelError : sessionError;
}

bool canStartConnection(bool profileIsValid, bool isConnecting)
{
    return profileIsValid && !isConnecting;
}

bool canDisconnect(const SSHConnectionStatus &status)
{
    return status.isActive();
}

bool showsBanner(const SSHConnectionStatus &status, const std::optional<QString> &consoleHint,
                 const std::optional<QString> &lastErrorMessage)
{
    switch (status.kind()) {
    case Kind::disconnected:
    case Kind::connecting:
    case Kind::failed:
        return true;
    case Kind::connected:
    case Kind::disconnecting:
        // A live or closing session shows the banner only when there is both a console hint and an
        // error message.
        return consoleHint.has_value() && lastErrorMessage.has_value();
    }
    Q_UNREACHABLE();
}

QString bannerIconName(const SSHConnectionStatus &status)
{
    switch (status.kind()) {
    case Kind::disconnected:
        return QStringLiteral("xmark.circle.fill");
    case Kind::connecting:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case Kind::connected:
    case Kind::disconnecting:
        return QStringLiteral("info.circle");
    case Kind::failed:
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    Q_UNREACHABLE();
}

StatusTint bannerIconTint(const SSHConnectionStatus &status)
{
    switch (status.kind()) {
    case Kind::disconnected:
        return StatusTint::secondary;
    case Kind::connecting:
        return StatusTint::yellow;
    case Kind::connected:
    case Kind::disconnecting:
        return StatusTint::accent;
    case Kind::failed:
        return StatusTint::orange;
    }
    Q_UNREACHABLE();
}

QString bannerText(const SSHConnectionStatus &status, const std::optional<QString> &consoleHint)
{
    // A failure's own message comes before any console hint. That is why the failed case in the
    // switch below is never reached.
    if (status.kind() == Kind::failed)
        return status.message();
    if (consoleHint)
        return *consoleHint;
    switch (status.kind()) {
    case Kind::disconnected:
        return TerminalPageTexts::bannerDisconnected();
    case Kind::connecting:
        return TerminalPageTexts::connectingEllipsis();
    case Kind::connected:
    case Kind::disconnecting:
    case Kind::failed:
        return TerminalPageTexts::bannerReady();
    }
    Q_UNREACHABLE();
}

} // namespace TerminalPagePresentation
