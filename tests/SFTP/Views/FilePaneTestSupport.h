#pragma once

// Entries and a shown pane for the file pane tests.
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"

#include <QIcon>
#include <QTest>
#include <optional>

namespace FilePaneTest {

inline FileItem entry(const QString &name, FileItemKind kind = FileItemKind::file, qint64 size = 0,
                      std::optional<QDateTime> modifiedAt = std::nullopt,
                      const QString &folder = QStringLiteral("/srv"))
{
    FileItem item;
    item.name = name;
    item.path = folder + QLatin1Char('/') + name;
    item.kind = kind;
    item.size = size;
    item.modifiedAt = modifiedAt;
    item.permissions = kind == FileItemKind::directory ? QStringLiteral("755") : QStringLiteral("644");
    return item;
}

inline QList<FileItem> entries(const QStringList &names)
{
    QList<FileItem> items;
    for (const QString &name : names)
        items << entry(name);
    return items;
}

// What the callbacks of a pane received.
struct Calls {
    QList<FileItem> opened;
    QStringList jumps;
    QList<FileSortKey> toggles;
    int refreshes = 0;
    int ups = 0;
    QList<FileItem> rowMenus;
    int emptyMenus = 0;
};

inline FilePane::Callbacks recordingCallbacks(Calls &calls)
{
    FilePane::Callbacks callbacks;
    callbacks.onRefresh = [&calls] { ++calls.refreshes; };
    callbacks.onUp = [&calls] { ++calls.ups; };
    callbacks.onOpen = [&calls](const FileItem &item) { calls.opened << item; };
    callbacks.onJumpTo = [&calls](const QString &path) { calls.jumps << path; };
    callbacks.onToggleSort = [&calls](FileSortKey key) { calls.toggles << key; };
    callbacks.rowMenu = [&calls](QMenu *, const FileItem &item) { calls.rowMenus << item; };
    callbacks.emptyMenu = [&calls](QMenu *) { ++calls.emptyMenus; };
    return callbacks;
}

// The icon theme that Korvane ships, as its main() chooses it without a desktop session. The offscreen platform
// knows no icon folders: they are given as the desktop platforms give them.
struct AdwaitaTheme {
    AdwaitaTheme()
    {
        QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons"), QStringLiteral(":/icons")});
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
};

// A pane on screen (offscreen).
struct ShownPane {
    AdwaitaTheme theme;
    Calls calls;
    FilePane pane;

    explicit ShownPane(bool isRemote = false, QSize size = QSize(760, 420))
        : pane(isRemote ? QStringLiteral("Remote") : QStringLiteral("Lokal"), isRemote, recordingCallbacks(calls))
    {
        pane.resize(size);
        pane.show();
        (void)QTest::qWaitForWindowExposed(&pane);
    }

    FileListView *list() const { return pane.listView(); }
    QPoint rowCenter(int row) const { return list()->visualRect(pane.model()->index(row)).center(); }
    QSet<QString> shownSelection() const
    {
        QSet<QString> paths;
        for (const QModelIndex &index : list()->selectionModel()->selectedRows())
            paths << index.data(FilePaneModel::PathRole).toString();
        return paths;
    }
};

} // namespace FilePaneTest
