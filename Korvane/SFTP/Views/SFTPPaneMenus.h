#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QKeySequence>
#include <QList>
#include <QSet>
#include <QString>

// The context menus of the two panes, as plain lists, so that their entries, order, enabling and shortcuts can be
// checked without a page: the menu of a row, and the menu of the list's background and of the empty state.
namespace SFTPPaneMenus {

enum class Entry {
    open,
    revealInFileManager,
    upload,
    download,
    cut,
    copy,
    paste,
    pasteOverwrite,
    duplicate,
    rename,
    remove,
    copyPath,
    newFolder,
    refresh,
    separator,
};

struct Item {
    Entry entry = Entry::separator;
    // As a menu shows it: "&" doubled.
    QString text;
    QList<QKeySequence> shortcuts;
    bool enabled = true;

    friend bool operator==(const Item &, const Item &) = default;
};

// What the enabling of the menus reads from the browser.
struct Facts {
    bool isBusy = false;
    bool isRemoteConnected = false;
    // canPasteLocal() or canPasteRemote(), for the menu's pane.
    bool canPaste = false;
};

QList<Item> rowMenu(bool isRemote, const FileItem &item, const Facts &facts);
QList<Item> backgroundMenu(bool isRemote, const Facts &facts);

// The shortcuts of an entry, the same in every menu that has it.
QList<QKeySequence> shortcuts(Entry entry);

// What "Ausschneiden", "Kopieren" and "Löschen" on `row` act on: the pane's selected entries (hidden ones
// included, in listing order) when the row is one of them, else the row alone.
QList<FileItem> clipboardItems(const FileItem &row, const QSet<QString> &selection, const QList<FileItem> &selected);

} // namespace SFTPPaneMenus
