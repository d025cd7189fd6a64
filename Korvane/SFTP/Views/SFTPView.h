#pragma once

#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/SFTP/Views/NamePrompt.h"
#include "Korvane/SFTP/Views/NamePromptView.h"
#include "Korvane/SFTP/Views/PendingBulkDelete.h"
#include "Korvane/SFTP/Views/PendingDelete.h"
#include "Korvane/SFTP/Views/SFTPPagePresentation.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>

class ElidedLabel;
class FileManagerReveal;
class FilePane;
class ProfileListViewModel;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class SFTPDropHandler;
class SFTPPaneActions;
class SFTPViewModel;

// The "SFTP" page of one profile: a tool bar row (the profile's name, the connection indicator, the browser's status
// and error texts, and the actions), the clipboard banner while the browser's clipboard holds entries, the panes
// "Lokal" and "Remote" side by side, and a progress bar while a transfer runs. Everything shown follows the
// browser model, which the window owns; the page keeps only the open name prompt and the delete confirmations.
//
// Showing the page lists the local folder; it never connects. When the page is handed another profile (another
// id), it disconnects the browser, and if the browser was busy then, as soon as it is idle again.
class SFTPView : public QWidget {
    Q_OBJECT

public:
    SFTPView(SFTPViewModel *viewModel, ProfileListViewModel *profileList, const SSHProfile &profile,
             QWidget *parent = nullptr);
    ~SFTPView() override;

    const SSHProfile &profile() const { return m_profile; }
    // The page of an edited profile (the same id) or of another profile.
    void setProfile(const SSHProfile &profile);
    // The stored profile of the page's id, with the bookmarks added or removed since the page got its profile.
    std::optional<SSHProfile> liveProfile() const;

    // The page's actions, as its controls run them. Those that start the browser's asynchronous work return at
    // once.
    void toggleConnection();
    void refreshBoth();
    void uploadSelected();
    void downloadSelected();
    // "Neuer Ordner" and "Umbenennen" of the tool bar.
    void promptNewFolder();
    void promptRenameSelection();
    // "Löschen" of the tool bar: one selected remote entry asks about that entry, several about all of them.
    void requestDeleteSelection();
    void openLocalItem(const FileItem &item);
    void saveCurrentPathAsBookmark();

    // Shows the name prompt for `prompt`, in place of one that is open.
    void openNamePrompt(const NamePrompt &prompt);
    // Runs the browser's operation of the prompt's mode with the (trimmed) name.
    void commitNamePrompt(const NamePrompt &prompt, const QString &value);
    const std::optional<NamePrompt> &namePrompt() const { return m_namePrompt; }

    // Setting a value shows its confirmation; none closes it.
    void setPendingDelete(const std::optional<PendingDelete> &pending);
    void setPendingBulkDelete(const std::optional<PendingBulkDelete> &pending);
    const std::optional<PendingDelete> &pendingDelete() const { return m_pendingDelete; }
    const std::optional<PendingBulkDelete> &pendingBulkDelete() const { return m_pendingBulkDelete; }

    SFTPPagePresentation::IndicatorState indicatorState() const;

    // The parts, for tests and for the window.
    ElidedLabel *profileNameLabel() const { return m_profileName; }
    QLabel *indicatorIcon() const { return m_indicatorIcon; }
    QLabel *indicatorText() const { return m_indicatorText; }
    ElidedLabel *statusLabel() const { return m_status; }
    ElidedLabel *errorLabel() const { return m_error; }
    QToolButton *connectionButton() const { return m_connectionButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }
    QToolButton *bookmarksButton() const { return m_bookmarksButton; }
    QMenu *bookmarksMenu() const { return m_bookmarksMenu; }
    QToolButton *uploadButton() const { return m_uploadButton; }
    QToolButton *downloadButton() const { return m_downloadButton; }
    QToolButton *newFolderButton() const { return m_newFolderButton; }
    QToolButton *renameButton() const { return m_renameButton; }
    QToolButton *deleteButton() const { return m_deleteButton; }
    QWidget *clipboardBanner() const { return m_banner; }
    QLabel *clipboardSummaryLabel() const { return m_bannerSummary; }
    QLabel *clipboardIcon() const { return m_bannerIcon; }
    QToolButton *discardButton() const { return m_discardButton; }
    FilePane *localPane() const { return m_localPane; }
    FilePane *remotePane() const { return m_remotePane; }
    QWidget *progressRow() const { return m_progressRow; }
    QProgressBar *progressBar() const { return m_progressBar; }
    // The menus and shortcuts of each pane, and what the panes do with a drop.
    SFTPPaneActions *localActions() const { return m_localActions; }
    SFTPPaneActions *remoteActions() const { return m_remoteActions; }
    SFTPDropHandler *dropHandler() const { return m_dropHandler; }
    NamePromptView *namePromptView() const { return m_namePromptView; }
    QMessageBox *deleteAlert() const { return m_deleteAlert; }
    QMessageBox *bulkDeleteDialog() const { return m_bulkDeleteDialog; }

    // Fills the "Bookmarks" menu from the stored profile; the menu does so each time it opens.
    void rebuildBookmarksMenu();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeToolbar();
    QWidget *makeBanner();
    QWidget *makePanes();
    QWidget *makeProgressRow();
    void connectViewModel();

    void updateToolbar();
    void updateIndicator();
    void updateTexts();
    void updateBanner();
    void updateProgress();
    void updateLocalPane();
    void updateRemotePane();
    void busyChanged();
    // The tool bar's buttons show their titles where the row has room for all of them, else only their symbols
    // (the titles are then their tooltips), so the row never makes the window wider than the two panes need.
    void measureToolbarButtons();
    void updateToolbarButtonStyle();

    void showDeleteAlert();
    void showBulkDeleteDialog();
    void confirmDelete(const PendingDelete &pending);
    void confirmBulkDelete(const PendingBulkDelete &pending);

    QPointer<SFTPViewModel> m_viewModel;
    QPointer<ProfileListViewModel> m_profileList;
    SSHProfile m_profile;
    std::optional<NamePrompt> m_namePrompt;
    std::optional<PendingDelete> m_pendingDelete;
    std::optional<PendingBulkDelete> m_pendingBulkDelete;

    QWidget *m_toolbarRow = nullptr;
    QList<QToolButton *> m_toolbarButtons;
    // Each button's width with its title, in the order of m_toolbarButtons.
    QList<int> m_titledButtonWidths;
    ElidedLabel *m_profileName = nullptr;
    QLabel *m_indicatorIcon = nullptr;
    QLabel *m_indicatorText = nullptr;
    ElidedLabel *m_status = nullptr;
    ElidedLabel *m_error = nullptr;
    QToolButton *m_connectionButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_bookmarksButton = nullptr;
    QMenu *m_bookmarksMenu = nullptr;
    QToolButton *m_uploadButton = nullptr;
    QToolButton *m_downloadButton = nullptr;
    QToolButton *m_newFolderButton = nullptr;
    QToolButton *m_renameButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QWidget *m_banner = nullptr;
    QWidget *m_bannerDivider = nullptr;
    QLabel *m_bannerIcon = nullptr;
    QLabel *m_bannerSummary = nullptr;
    QToolButton *m_discardButton = nullptr;
    FilePane *m_localPane = nullptr;
    FilePane *m_remotePane = nullptr;
    QWidget *m_progressRow = nullptr;
    QProgressBar *m_progressBar = nullptr;
    FileManagerReveal *m_reveal = nullptr;
    SFTPPaneActions *m_localActions = nullptr;
    SFTPPaneActions *m_remoteActions = nullptr;
    SFTPDropHandler *m_dropHandler = nullptr;
    QPointer<NamePromptView> m_namePromptView;
    QPointer<QMessageBox> m_deleteAlert;
    QPointer<QMessageBox> m_bulkDeleteDialog;
};
