#pragma once

#include "Korvane/Platform/Widgets/StatusTint.h"
#include "Korvane/Terminal/Launch/SSHConnectionStatus.h"

#include <QColor>
#include <QString>
#include <QUuid>
#include <iterator>
#include <optional>
#include <type_traits>

// What the terminal page shows, derived from plain inputs so that every rule can be checked without a session.
namespace TerminalPagePresentation {

using ::tintColor;

// The dot of the active header and of a tab.
StatusTint statusDotTint(const SSHConnectionStatus &status);
// The dot of the idle header, which has no session.
StatusTint idleDotTint(bool isConnecting);

// displayHost · status text · terminal size.
QString headerSubtitle(const QString &displayHost, const SSHConnectionStatus &status, const QString &terminalSize);
QString idleSubtitle(bool isConnecting);
// The view model's error text wins over the session's.
std::optional<QString> activeHeaderError(const std::optional<QString> &viewModelError,
                                         const std::optional<QString> &sessionError);

// "Reconnect" and "Neue Session" on both headers.
bool canStartConnection(bool profileIsValid, bool isConnecting);
// "Trennen" on the active header; the idle header's is never enabled.
bool canDisconnect(const SSHConnectionStatus &status);

bool showsBanner(const SSHConnectionStatus &status, const std::optional<QString> &consoleHint,
                 const std::optional<QString> &lastErrorMessage);
QString bannerIconName(const SSHConnectionStatus &status);
StatusTint bannerIconTint(const SSHConnectionStatus &status);
QString bannerText(const SSHConnectionStatus &status, const std::optional<QString> &consoleHint);

// The sessions of one profile, in the order of `sessions`. Elements are pointers (raw or smart) to objects with
// id() and profileID().
template<typename Range> auto sessionsForProfile(const Range &sessions, const QUuid &profileID)
{
    using Element = std::remove_cvref_t<decltype(*std::begin(sessions))>;
    QList<Element> result;
    for (const auto &session : sessions) {
        if (session->profileID() == profileID)
            result.append(session);
    }
    return result;
}

// The session the page of `profileID` shows: the selected session when it belongs to the profile, else the
// profile's most recently added one, else none (a null pointer).
template<typename Range>
auto selectedSessionForProfile(const Range &sessions, const std::optional<QUuid> &selectedSessionID,
                               const QUuid &profileID)
{
    using Element = std::remove_cvref_t<decltype(*std::begin(sessions))>;
    if (selectedSessionID) {
        for (const auto &session : sessions) {
            if (session->id() == *selectedSessionID && session->profileID() == profileID)
                return Element(session);
        }
    }
    Element last{};
    for (const auto &session : sessions) {
        if (session->profileID() == profileID)
            last = session;
    }
    return last;
}

} // namespace TerminalPagePresentation
