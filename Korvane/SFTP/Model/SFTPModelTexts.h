#pragma once

#include <QString>

// The German texts of the SFTP browser model, kept together for review.
namespace SFTPModelTexts {

// The spellings are fixed: this status ends in three full stops, without a blank.
inline QString connecting()
{
    return QStringLiteral("SFTP verbindet...");
}
inline QString connected()
{
    return QStringLiteral("SFTP verbunden");
}
inline QString disconnected()
{
    return QStringLiteral("SFTP getrennt");
}
// The reason the power manager shows for the idle-sleep lock.
inline QString idleSleepLockReason()
{
    return QStringLiteral("Korvane: aktive SFTP-Verbindung");
}

} // namespace SFTPModelTexts
