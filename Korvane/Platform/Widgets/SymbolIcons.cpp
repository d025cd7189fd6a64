/*
 * Resolves the views' symbol names through one fixed table to a freedesktop theme name and a Qt
 * standard pixmap. icon() tries the theme's symbolic variant first, then the plain theme icon,
 * then the style's pixmap. themeName() and symbols() read the same table, so callers that build
 * their own names see the same entries. A name missing from the table yields an empty name or a
 * null icon.
 */
#include "Korvane/Platform/Widgets/SymbolIcons.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

namespace {

// One row of the table: the theme icon name to try first, and the style pixmap used when the theme
// has neither form of it.
struct Mapping {
    const char *themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, Mapping> &table()
{
    // Built once, on the first call, as a function-local static. Several symbols share a theme
    // name and fallback; for example, both refresh arrows map to view-refresh.
    static const QHash<QString, Mapping> mappings = {
        {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("arrow.triangle.2.circlepath"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("arrow.up.to.line"), {"go-top", QStyle::SP_ArrowUp}},
        {QStringLiteral("arrow.up.doc"), {"document-send", QStyle::SP_ArrowUp}},
        {QStringLiteral("arrow.down.doc"), {"document-save", QStyle::SP_ArrowDown}},
        {QStringLiteral("bolt.horizontal.circle"), {"network-transmit-receive", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("bookmark"), {"user-bookmarks", QStyle::SP_DirLinkIcon}},
        {QStringLiteral("bookmark.fill"), {"bookmark-new", QStyle::SP_DialogYesButton}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark.seal.fill"), {"security-high", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("chevron.down"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.up"), {"go-up", QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.right"), {"go-next", QStyle::SP_ArrowRight}},
        {QStringLiteral("circle"), {"radio", QStyle::SP_DialogNoButton}},
        {QStringLiteral("doc"), {"text-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("doc.on.doc"), {"edit-copy", QStyle::SP_FileIcon}},
        {QStringLiteral("exclamationmark.circle.fill"), {"dialog-error", QStyle::SP_MessageBoxCritical}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("eye.fill"), {"view-reveal", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("eye.slash"), {"view-conceal", QStyle::SP_FileDialogListView}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("folder.badge.plus"), {"folder-new", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("info.circle"), {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("key"), {"dialog-password", QStyle::SP_DialogOkButton}},
        {QStringLiteral("link"), {"emblem-symbolic-link", QStyle::SP_FileLinkIcon}},
        {QStringLiteral("list.bullet.rectangle"), {"view-list", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("network"), {"network-wired", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("pencil"), {"document-edit", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("play"), {"media-playback-start", QStyle::SP_MediaPlay}},
        {QStringLiteral("play.circle"), {"media-playback-start", QStyle::SP_MediaPlay}},
        {QStringLiteral("plus"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("plus.square.on.square"), {"edit-copy", QStyle::SP_FileIcon}},
        {QStringLiteral("point.3.connected.trianglepath.dotted"), {"network-workgroup", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("questionmark.square"), {"dialog-question", QStyle::SP_MessageBoxQuestion}},
        {QStringLiteral("rectangle.on.rectangle.slash"), {"action-unavailable", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("safari"), {"web-browser", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("scissors"), {"edit-cut", QStyle::SP_DialogDiscardButton}},
        {QStringLiteral("slider.horizontal.3"), {"preferences-system", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("stop"), {"media-playback-stop", QStyle::SP_MediaStop}},
        {QStringLiteral("stop.circle"), {"media-playback-stop", QStyle::SP_MediaStop}},
        {QStringLiteral("terminal"), {"utilities-terminal", QStyle::SP_ComputerIcon}},
        {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_TitleBarCloseButton}},
        {QStringLiteral("xmark.circle"), {"process-stop", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("xmark.circle.fill"), {"window-close", QStyle::SP_DialogCloseButton}},
    };
    return mappings;
}

} // namespace

namespace SymbolIcons {

// Returns the base name without any "-symbolic" suffix; callers that want the symbolic form add
// the suffix themselves.
QString themeName(const QString &symbol)
{
    const auto it = table().constFind(symbol);
    // An unknown symbol gives an empty string, which callers test for before using the name.
    return it == table().constEnd() ? QString() : QString::fromLatin1(it->themeName);
}

QStringList symbols()
{
    // These are the keys of a hash, so their order is not fixed; a caller that needs an order must
    // sort them.
    return table().keys();
}

QIcon icon(const QString &symbol)
{
    const auto it = table().constFind(symbol);
    // A symbol missing from the table gets no style fallback either.
    if (it == table().constEnd())
        return QIcon();
    const QString name = QString::fromLatin1(it->themeName);
    // Current themes (Adwaita among them) ship many icons only in their symbolic form.
    for (const QString &candidate : {name + QStringLiteral("-symbolic"), name}) {
        if (QIcon::hasThemeIcon(candidate))
            return QIcon::fromTheme(candidate);
    }
    // When no application style is available, the icon is null.
    return QApplication::style() ? QApplication::style()->standardIcon(it->fallback) : QIcon();
}

} // namespace SymbolIcons
