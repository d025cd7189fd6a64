#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Views/SFTPPaneMenus.h"

#include <QObject>
#include <QPointer>

class FileManagerReveal;
class FilePane;
class QAction;
class QMenu;
class SFTPView;
class SFTPViewModel;

// The menus of one pane of the SFTP page and their shortcuts: the row menu and the background menu fill the menus
// the pane opens, and the same shortcuts act on the pane's list while it has the focus and no menu is open (the
// row is then the list's current row when it is selected, else its first selected row). Cut, copy, delete and the
// transfers act on the selection the row belongs to, as the tool bar does; several rows to delete get the bulk
// question. The search field keeps its own Ctrl+C, Ctrl+V and Entf.
class SFTPPaneActions : public QObject {
    Q_OBJECT

public:
    SFTPPaneActions(SFTPView *page, SFTPViewModel *viewModel, FilePane *pane, bool isRemote, FileManagerReveal *reveal);

    void fillRowMenu(QMenu *menu, const FileItem &item);
    void fillBackgroundMenu(QMenu *menu);
    // Runs an entry as its menu does; an entry that is disabled now does nothing.
    void trigger(SFTPPaneMenus::Entry entry, const std::optional<FileItem> &row);

    SFTPPaneMenus::Facts facts() const;

private:
    void addShortcuts();
    void run(SFTPPaneMenus::Entry entry, const std::optional<FileItem> &row);
    void putOnClipboard(const FileItem &row, bool cut);
    // What an entry of the row's menu acts on: the pane's selection when the row is one of it, else the row.
    QList<FileItem> rowItems(const FileItem &row) const;
    std::optional<FileItem> currentRow() const;

    QPointer<SFTPView> m_page;
    QPointer<SFTPViewModel> m_viewModel;
    QPointer<FilePane> m_pane;
    bool m_isRemote;
    QPointer<FileManagerReveal> m_reveal;
};
