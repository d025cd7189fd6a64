#pragma once

#include "Korvane/Platform/Widgets/LabelledIcon.h"
#include "Korvane/Profiles/FileItem.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/SFTP/Model/ClipboardEntry.h"
#include "Korvane/SFTP/Model/FilePaneSource.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

class QPalette;

// What the SFTP page shows and allows, derived from plain facts so that every rule can be checked without a page.
namespace SFTPPagePresentation {

enum class IndicatorState { connected, disconnected, lost };

// "Verbindung verloren" is kept for a connection that existed and was lost: a failed connect or a failed local
// listing before any connection is an error beside "Getrennt". The lost state ends with its error text.
IndicatorState indicatorState(bool isRemoteConnected, bool connectionWasLost, bool hasError);
// The indicator's title with its symbol.
LabelledIcon indicatorLabel(IndicatorState state);
// Green, the secondary text colour, or orange.
QColor indicatorColor(IndicatorState state, const QPalette &palette);
// The red of error texts.
QColor errorColor();

// The button that connects or disconnects: "Verbinden" while not connected, "Trennen" while connected.
LabelledIcon connectionButtonLabel(bool isRemoteConnected);

struct ToolbarFacts {
    bool isRemoteConnected = false;
    bool isBusy = false;
    // SSHProfile::isValid of the page's profile.
    bool profileIsValid = false;
    bool canUpload = false;
    bool canDownload = false;
    bool canActOnRemoteSelection = false;
};

struct ToolbarEnabling {
    bool connection = false;
    bool refresh = false;
    bool bookmarks = false;
    bool upload = false;
    bool download = false;
    bool newFolder = false;
    bool rename = false;
    bool remove = false;

    static ToolbarEnabling from(const ToolbarFacts &facts);

    friend bool operator==(const ToolbarEnabling &, const ToolbarEnabling &) = default;
};

// "Aktuellen Pfad speichern": while connected, unless the stored profile already holds the path. A profile the list
// no longer holds does not disable it.
bool canSaveCurrentPath(bool isRemoteConnected, const std::optional<SSHProfile> &liveProfile,
                        const QString &remotePath);
// The saved paths of the stored profile, shown under "Gespeicherte Pfade" and "Bookmark löschen"; none when the
// list no longer holds the profile.
QStringList savedPaths(const std::optional<SSHProfile> &liveProfile);
// The first profile of the list with `id`.
std::optional<SSHProfile> liveProfile(const QList<SSHProfile> &profiles, const QUuid &id);

// "„name“ ausgeschnitten (lokal)" for one entry, "3 Einträge kopiert (remote)" for others.
QString clipboardSummary(const ClipboardEntry &entry);
// The paths of the entries cut from `pane`: drawn dimmed there until the clipboard changes.
QSet<QString> cutItemIDs(const std::optional<ClipboardEntry> &entry, FilePaneSource pane);
QString remoteEmptyTitle(bool isRemoteConnected);

QString deleteAlertTitle(FilePaneSource source);
QString bulkDeleteTitle(FilePaneSource source);
QString bulkDeleteMessage(qsizetype count);
// The names of the entries a bulk delete removes, one per line, in the request's order: the toolbar deletes
// selected entries that the search hides, so the confirmation names every one of them.
QString bulkDeleteDetails(const QList<FileItem> &items);

// The page shows `shownProfileID` while the browser is connected to `connectedProfileID`: once the browser is idle,
// a connection of another profile is ended, so that nothing goes to the old host under the new profile's name.
bool mustDisconnectForShownProfile(bool isBusy, const std::optional<QUuid> &connectedProfileID,
                                   const QUuid &shownProfileID);

} // namespace SFTPPagePresentation
