/*
 * Builds the pane menus as plain Item lists. titleOf supplies each entry's text, item() escapes
 * that text and attaches the entry's shortcuts, and rowMenu and backgroundMenu choose the entries
 * and their enabling from the pane side, the row's kind and the Facts. SFTPPaneActions both fills
 * its QMenus from these lists and looks shortcuts up in them. Changing an entry's place or
 * enabling here therefore changes the menu and the keyboard behaviour together.
 */
#include "Korvane/SFTP/Views/SFTPPaneMenus.h"

#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

namespace SFTPPaneMenus {

namespace {

QString titleOf(Entry entry)
{
    switch (entry) {
    case Entry::open:
        return SFTPViewsTexts::open();
    case Entry::revealInFileManager:
        return SFTPViewsTexts::revealInFileManager();
    case Entry::upload:
        return SFTPViewsTexts::uploadEntry();
    case Entry::download:
        return SFTPViewsTexts::downloadEntry();
    case Entry::cut:
        return SFTPViewsTexts::cut();
    case Entry::copy:
        return SFTPViewsTexts::copy();
    case Entry::paste:
        return SFTPViewsTexts::paste();
    case Entry::pasteOverwrite:
        return SFTPViewsTexts::pasteOverwrite();
    case Entry::duplicate:
        return SFTPViewsTexts::duplicate();
    case Entry::rename:
        return SFTPViewsTexts::rename();
    case Entry::remove:
        return SFTPViewsTexts::remove();
    case Entry::copyPath:
        return SFTPViewsTexts::copyPath();
    case Entry::newFolder:
        return SFTPViewsTexts::newFolder();
    case Entry::refresh:
        return SFTPViewsTexts::refresh();
    case Entry::separator:
        return QString();
    }
    Q_UNREACHABLE();
}

// A single '&' would become a mnemonic marker in a QMenu, so each is doubled to show as a literal
// ampersand: "A & B" becomes "A && B".
Item item(Entry entry, bool enabled = true)
{
    QString text = titleOf(entry);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return Item{entry, text, shortcuts(entry), enabled};
}

// A default Item is a separator with empty text, no shortcuts and enabled set to true.
Item separator()
{
    return Item{};
}

} // namespace

// Entries without keys get an empty list. Refresh has two sequences, F5 and Ctrl+R, and
// setShortcuts binds both.
QList<QKeySequence> shortcuts(Entry entry)
{
    switch (entry) {
    case Entry::cut:
        return {QKeySequence(Qt::CTRL | Qt::Key_X)};
    case Entry::copy:
        return {QKeySequence(Qt::CTRL | Qt::Key_C)};
    case Entry::paste:
        return {QKeySequence(Qt::CTRL | Qt::Key_V)};
    case Entry::pasteOverwrite:
        return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V)};
    case Entry::duplicate:
        return {QKeySequence(Qt::CTRL | Qt::Key_D)};
    case Entry::remove:
        return {QKeySequence(Qt::Key_Delete)};
    case Entry::copyPath:
        return {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)};
    case Entry::refresh:
        return {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)};
    default:
        return {};
    }
}

// Remote rows start with Open for a directory and Download for a file. Local rows start with Open
// only for a directory, then Reveal always, then Upload only for a file. The shared block follows,
// where only the two paste entries read the facts. Example: a local file gives Reveal, Upload,
// separator, Cut, and so on.
QList<Item> rowMenu(bool isRemote, const FileItem &row, const Facts &facts)
{
    const bool isDirectory = row.kind == FileItemKind::directory;
    QList<Item> items;
    if (isRemote) {
        items << item(isDirectory ? Entry::open : Entry::download);
    } else {
        if (isDirectory)
            items << item(Entry::open);
        items << item(Entry::revealInFileManager);
        if (!isDirectory)
            items << item(Entry::upload);
    }
    items << separator() << item(Entry::cut) << item(Entry::copy) << item(Entry::paste, facts.canPaste)
          << item(Entry::pasteOverwrite, facts.canPaste) << item(Entry::duplicate) << separator() << item(Entry::rename)
          << item(Entry::remove) << separator() << item(Entry::copyPath);
    return items;
}

QList<Item> backgroundMenu(bool isRemote, const Facts &facts)
{
    // Example: remote, connected and busy gives new folder disabled and refresh enabled. Local and
    // busy gives both disabled.
    const bool canCreate = !facts.isBusy && (!isRemote || facts.isRemoteConnected);
    // The remote listing can be asked for while an action runs; the local one is refused then.
    const bool canRefresh = isRemote ? facts.isRemoteConnected : !facts.isBusy;
    return {item(Entry::newFolder, canCreate), item(Entry::paste, facts.canPaste),
            item(Entry::pasteOverwrite, facts.canPaste), separator(), item(Entry::refresh, canRefresh)};
}

// Membership is tested by path. The selected list is returned as the caller passed it, so its
// order and content come from the caller.
QList<FileItem> clipboardItems(const FileItem &row, const QSet<QString> &selection, const QList<FileItem> &selected)
{
    if (selection.contains(row.path))
        return selected;
    return {row};
}

} // namespace SFTPPaneMenus
