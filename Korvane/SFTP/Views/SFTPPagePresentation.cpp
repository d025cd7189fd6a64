/*
 * Turns plain connection, selection and clipboard facts into what the SFTP page shows: the
 * indicator's state, label and colour, the connect button's label, the toolbar's enabling, the
 * saved-path entries, the clipboard banner's text and the delete prompts' texts. Each function is
 * free and reads only its arguments, plus a palette for one colour, so every rule can be checked
 * with plain values. indicatorState feeds indicatorLabel and indicatorColor. liveProfile finds the
 * stored copy of a profile, which canSaveCurrentPath and savedPaths then read.
 */
#include "Korvane/SFTP/Views/SFTPPagePresentation.h"

#include "Korvane/Platform/Widgets/OutsideText.h"
#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QPalette>

namespace SFTPPagePresentation {

// A live connection wins over any lost flag still set. "lost" needs both a lost connection and an
// error, so clearing the error turns the indicator back to disconnected: (false, true, false)
// gives disconnected, and (false, true, true) gives lost.
IndicatorState indicatorState(bool isRemoteConnected, bool connectionWasLost, bool hasError)
{
    if (isRemoteConnected)
        return IndicatorState::connected;
    if (connectionWasLost && hasError)
        return IndicatorState::lost;
    return IndicatorState::disconnected;
}

// Each state maps to a title and a symbol name. Q_UNREACHABLE after the switch marks values
// outside the enum as impossible, so the function needs no fallback return.
LabelledIcon indicatorLabel(IndicatorState state)
{
    switch (state) {
    case IndicatorState::connected:
        return labelledIcon(SFTPViewsTexts::indicatorConnected(), QStringLiteral("checkmark.circle.fill"));
    case IndicatorState::disconnected:
        return labelledIcon(SFTPViewsTexts::indicatorDisconnected(), QStringLiteral("circle"));
    case IndicatorState::lost:
        return labelledIcon(SFTPViewsTexts::indicatorLost(), QStringLiteral("exclamationmark.circle.fill"));
    }
    Q_UNREACHABLE();
}

// Connected and lost use fixed colours whatever the theme. Only disconnected is derived from the
// palette, so only that colour goes stale when the palette changes.
QColor indicatorColor(IndicatorState state, const QPalette &palette)
{
    switch (state) {
    case IndicatorState::connected:
        return QColor(0x28, 0xCD, 0x41);
    case IndicatorState::disconnected: {
        // A secondary label is the text colour at half strength, so it reads on light and dark themes alike.
        QColor colour = palette.color(QPalette::WindowText);
        colour.setAlphaF(0.5);
        return colour;
    }
    case IndicatorState::lost:
        return QColor(0xFF, 0x95, 0x00);
    }
    Q_UNREACHABLE();
}

QColor errorColor()
{
    return QColor(0xFF, 0x3B, 0x30);
}

// While connected, the label comes from the shared disconnectButtonLabel helper, not one built
// here, so the button matches other uses of that label.
LabelledIcon connectionButtonLabel(bool isRemoteConnected)
{
    if (isRemoteConnected)
        return disconnectButtonLabel();
    return labelledIcon(SFTPViewsTexts::connect(), QStringLiteral("bolt.horizontal.circle"));
}

// Busy blocks connect, refresh and new folder. Upload, download, rename and remove take the
// caller's ready-made facts as they are. Example: busy and connected gives connection false,
// refresh false, bookmarks true and newFolder false.
ToolbarEnabling ToolbarEnabling::from(const ToolbarFacts &facts)
{
    ToolbarEnabling enabling;
    // "Trennen" needs no valid profile: a profile edited into an invalid one can still be disconnected.
    enabling.connection = !facts.isBusy && (facts.isRemoteConnected || facts.profileIsValid);
    enabling.refresh = !facts.isBusy;
    // Bookmarks follow the connection alone, so they stay usable while an operation runs.
    enabling.bookmarks = facts.isRemoteConnected;
    enabling.upload = facts.canUpload;
    enabling.download = facts.canDownload;
    enabling.newFolder = facts.isRemoteConnected && !facts.isBusy;
    enabling.rename = facts.canActOnRemoteSelection;
    enabling.remove = facts.canActOnRemoteSelection;
    return enabling;
}

// The path is matched as an exact list entry, so "/srv" and "/srv/" count as different. Example:
// connected, the profile holds "/srv" and the path is "/srv" gives false; the same case with no
// stored profile gives true.
bool canSaveCurrentPath(bool isRemoteConnected, const std::optional<SSHProfile> &liveProfile, const QString &remotePath)
{
    if (!isRemoteConnected)
        return false;
    return !liveProfile || !liveProfile->remoteBookmarks.contains(remotePath);
}

QStringList savedPaths(const std::optional<SSHProfile> &liveProfile)
{
    return liveProfile ? liveProfile->remoteBookmarks : QStringList();
}

// Linear scan that returns the first profile whose id matches, so with duplicate ids the earlier
// one wins. An empty list or an unknown id gives nullopt.
std::optional<SSHProfile> liveProfile(const QList<SSHProfile> &profiles, const QUuid &id)
{
    for (const SSHProfile &profile : profiles) {
        if (profile.id == id)
            return profile;
    }
    return std::nullopt;
}

// A single item becomes its quoted name and a space. Any other count, zero included, becomes the
// number followed by the count suffix. The operation text and the source in parentheses follow.
// Example: three items copied from the remote pane give "3", the suffix, the copied text, " (",
// the remote text and ")".
QString clipboardSummary(const ClipboardEntry &entry)
{
    QString summary;
    if (entry.items.size() == 1)
        summary = QLatin1Char('"') + entry.items.first().name + QStringLiteral("\" ");
    else
        summary = QString::number(entry.items.size()) + SFTPViewsTexts::entriesCountSuffix();
    summary += entry.operation == ClipboardEntry::Operation::cut ? SFTPViewsTexts::clipboardCut()
                                                                 : SFTPViewsTexts::clipboardCopied();
    summary += QStringLiteral(" (") +
               (entry.source == FilePaneSource::remote ? SFTPViewsTexts::clipboardRemote()
                                                       : SFTPViewsTexts::clipboardLocal()) +
               QLatin1Char(')');
    return summary;
}

// The result is empty when there is no entry, when the entry comes from the other pane, or when it
// is a copy: only cut entries are dimmed, and only in their own pane. Items with the same path
// collapse into one set member.
QSet<QString> cutItemIDs(const std::optional<ClipboardEntry> &entry, FilePaneSource pane)
{
    QSet<QString> paths;
    if (!entry || entry->source != pane || entry->operation != ClipboardEntry::Operation::cut)
        return paths;
    for (const FileItem &item : entry->items)
        paths.insert(item.path);
    return paths;
}

QString remoteEmptyTitle(bool isRemoteConnected)
{
    return isRemoteConnected ? SFTPViewsTexts::remoteEmpty() : SFTPViewsTexts::noConnection();
}

QString deleteAlertTitle(FilePaneSource source)
{
    return source == FilePaneSource::local ? SFTPViewsTexts::deleteLocalEntryTitle()
                                           : SFTPViewsTexts::deleteRemoteEntryTitle();
}

QString bulkDeleteTitle(FilePaneSource source)
{
    return source == FilePaneSource::local ? SFTPViewsTexts::bulkDeleteLocalTitle()
                                           : SFTPViewsTexts::bulkDeleteRemoteTitle();
}

QString bulkDeleteMessage(qsizetype count)
{
    return SFTPViewsTexts::bulkDeleteMessage(count);
}

// Each name passes through OutsideText::oneLine before the names are joined with '\n' in the
// list's order. An empty list gives an empty string.
QString bulkDeleteDetails(const QList<FileItem> &items)
{
    QStringList names;
    for (const FileItem &item : items)
        names << OutsideText::oneLine(item.name);
    return names.join(QLatin1Char('\n'));
}

// A busy browser never triggers this, and neither does a browser with no connected profile.
// Example: idle, connected to profile A, page showing B gives true.
bool mustDisconnectForShownProfile(bool isBusy, const std::optional<QUuid> &connectedProfileID,
                                   const QUuid &shownProfileID)
{
    return !isBusy && connectedProfileID && *connectedProfileID != shownProfileID;
}

} // namespace SFTPPagePresentation
