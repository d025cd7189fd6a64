#pragma once

#include "Korvane/Terminal/Launch/TerminalTexts.h"

#include <QString>

// The German texts of the terminal page, its headers, banner and history overlay, kept together for review.
namespace TerminalPageTexts {

inline QString emptyStateTitle()
{
    return QStringLiteral("Kein aktives Terminal");
}
inline QString emptyStateDescription()
{
    return QStringLiteral("Öffne eine SSH-Sitzung für das ausgewählte Profil.");
}

inline QString reconnect()
{
    return QStringLiteral("Reconnect");
}
inline QString newSession()
{
    return QStringLiteral("Neue Session");
}

// The word, one blank and U+2026, in the idle header as in the banner.
inline QString connectingEllipsis()
{
    return QStringLiteral("Verbinde \u2026");
}
inline QString idleDisconnected()
{
    return TerminalTexts::statusDisconnected();
}
inline QString subtitleSeparator()
{
    return QStringLiteral(" \u00B7 ");
}

inline QString bannerDisconnected()
{
    return QStringLiteral("Verbindung beendet.");
}
inline QString bannerReady()
{
    return QStringLiteral("Bereit.");
}

inline QString backToLiveView()
{
    return QStringLiteral("Zurueck zur Live-Ansicht");
}
inline QString backToLiveViewTooltip()
{
    return QStringLiteral("ESC schliesst die Verlaufsansicht.");
}
inline QString noPreservedHistory()
{
    return QStringLiteral("(kein gespeicherter Verlauf)");
}

} // namespace TerminalPageTexts
