#pragma once

// Entries and a shown pane for the file pane tests.
#include "Korvane/SFTP/Views/FileItemRow.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/FilePaneColumns.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"
#include "Korvane/SFTP/Views/FilePaneSortHeader.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QTest>
#include <gtest/gtest.h>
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

// The keys that go to the parent folder.
struct UpKey {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
inline const UpKey upKeys[] = {{"Backspace", Qt::Key_Backspace, Qt::NoModifier},
                               {"Alt+Up", Qt::Key_Up, Qt::AltModifier}};

// As a user at the keyboard opens a folder: its row made current in the focused list, then Return. Whether the
// pane came to show `path` with no entries, the list gone.
inline bool openEmptyFolderByReturn(FilePane *pane, const QString &name, const QString &path)
{
    FileListView *list = pane->listView();
    list->setFocus();
    for (int row = 0; row < pane->items().size(); ++row) {
        if (pane->items().at(row).name == name)
            list->setCurrentIndex(pane->model()->index(row));
    }
    if (!list->hasFocus() || !list->currentIndex().isValid())
        return false;
    QTest::keyClick(list, Qt::Key_Return);
    return waitUntil([&] { return pane->path() == path && pane->isShowingEmptyState(); }, 30000);
}

// Presses `key` where the keyboard focus is, as the window system delivers a key: to the focused widget. False when
// the focus is outside `pane`.
inline bool pressOnFocus(FilePane *pane, const UpKey &key)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !pane->isAncestorOf(focus))
        return false;
    QTest::keyClick(focus, key.key, key.modifiers);
    return true;
}

// What a shown pane with rows gives a name, and which columns it shows: checks that the name has room for 20
// characters, that no row is wider than the list, and that each title stands over its cells. Returns the titles
// of the columns shown.
inline QStringList expectReadableColumns(FilePane &pane)
{
    FileListView *list = pane.listView();
    EXPECT_FALSE(pane.items().isEmpty());
    const QModelIndex first = pane.model()->index(0);
    const QRect row = list->visualRect(first);
    EXPECT_LE(row.width(), list->viewport()->width()) << "a row is wider than its list";
    EXPECT_LE(list->viewport()->mapTo(&pane, row.topRight()).x(), pane.width());

    const FilePaneColumns::Cells cells =
        FilePaneColumns::cells(row.adjusted(0, FileItemRow::verticalPadding, 0, -FileItemRow::verticalPadding),
                               FilePaneColumns::widths(list->font()));
    const QFontMetrics metrics(list->font());
    const int nameText = cells.name.width() - FileItemRow::iconSize - FileItemRow::iconSpacing;
    EXPECT_GE(nameText, 20 * metrics.averageCharWidth()) << "pane width " << pane.width();
    for (const char *name : {"Jahresbericht-2024-1", "bericht_final_v2.pdf", "Urlaubsfotos_Sommer3"})
        EXPECT_LE(metrics.horizontalAdvance(QString::fromLatin1(name)), nameText) << name;

    // Each title over its cells, a column that left the rows gone from the header too.
    FilePaneSortHeader *header = pane.sortHeader();
    const QRect shownCells[] = {cells.name, cells.size, cells.permissions, cells.date};
    QStringList shown;
    for (int column = 0; column < 4; ++column) {
        QAbstractButton *title = header->columnButton(column);
        EXPECT_EQ(title->isVisible(), !shownCells[column].isNull()) << column;
        if (shownCells[column].isNull())
            continue;
        shown << title->text();
        const QRect cell(list->viewport()->mapTo(&pane, shownCells[column].topLeft()), shownCells[column].size());
        const QRect titleRect(header->mapTo(&pane, title->geometry().topLeft()), title->geometry().size());
        EXPECT_EQ(titleRect.left(), cell.left()) << title->text().toStdString();
        EXPECT_EQ(titleRect.right(), cell.right()) << title->text().toStdString();
        EXPECT_GE(title->width(), title->sizeHint().width()) << title->text().toStdString();
    }
    return shown;
}

} // namespace FilePaneTest
