#pragma once

#include "Korvane/Profiles/FileItem.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/SFTP/Engine/FileSortKey.h"
#include "Korvane/SFTP/Model/ClipboardEntry.h"
#include "Korvane/SFTP/Model/DisplayedItems.h"
#include "Korvane/SFTP/Model/PaneDisplay.h"
#include "Korvane/SFTP/Model/PaneRules.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Qt 6.4's moc cannot parse the coroutine headers; it needs none of these declarations.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

class FileClipboard;
class HostKeyConfirmationCoordinator;
class IdleSleepInhibitor;
class ProgressThrottler;
class SFTPService;
class UserNotifier;
class WakeMonitor;
struct DirectoryTransferProgress;
struct UploadCounters;

// The state and the actions of the two-pane SFTP browser: a local pane on a folder of this computer and a remote
// pane on a folder of the connected host. It connects after the host-key verdict, keeps the idle connection alive,
// holds off idle sleep while connected and checks the session after the computer wakes.
//
// GUI thread only. Every published field has a change signal, and its setter ignores a value equal to the held one;
// only an assignment of a listing always recomputes its pane's displayed list. Actions never throw: failures end
// up as German texts in lastErrorMessage. An action that starts remote work returns at once, silently, while
// isBusy is set.
class SFTPViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl localURL READ localURL WRITE setLocalURL NOTIFY localURLChanged)
    Q_PROPERTY(QList<FileItem> localItems READ localItems NOTIFY localItemsChanged)
    Q_PROPERTY(QString remotePath READ remotePath NOTIFY remotePathChanged)
    Q_PROPERTY(QList<FileItem> remoteItems READ remoteItems NOTIFY remoteItemsChanged)
    Q_PROPERTY(QSet<QString> selectedLocalItemIDs READ selectedLocalItemIDs WRITE setSelectedLocalItemIDs NOTIFY
                   selectedLocalItemIDsChanged)
    Q_PROPERTY(QSet<QString> selectedRemoteItemIDs READ selectedRemoteItemIDs WRITE setSelectedRemoteItemIDs NOTIFY
                   selectedRemoteItemIDsChanged)
    Q_PROPERTY(bool isRemoteConnected READ isRemoteConnected NOTIFY isRemoteConnectedChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool wasConnectionLost READ wasConnectionLost NOTIFY wasConnectionLostChanged)
    Q_PROPERTY(std::optional<double> transferProgress READ transferProgress NOTIFY transferProgressChanged)
    Q_PROPERTY(std::optional<QString> statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(std::optional<QString> lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)
    Q_PROPERTY(std::optional<ClipboardEntry> clipboardEntry READ clipboardEntry WRITE setClipboardEntry NOTIFY
                   clipboardEntryChanged)
    Q_PROPERTY(QString localSearchQuery READ localSearchQuery WRITE setLocalSearchQuery NOTIFY localSearchQueryChanged)
    Q_PROPERTY(
        QString remoteSearchQuery READ remoteSearchQuery WRITE setRemoteSearchQuery NOTIFY remoteSearchQueryChanged)
    Q_PROPERTY(bool showHiddenLocal READ showHiddenLocal WRITE setShowHiddenLocal NOTIFY showHiddenLocalChanged)
    Q_PROPERTY(bool showHiddenRemote READ showHiddenRemote WRITE setShowHiddenRemote NOTIFY showHiddenRemoteChanged)
    Q_PROPERTY(FileSortKey localSortKey READ localSortKey NOTIFY localSortKeyChanged)
    Q_PROPERTY(bool localSortAscending READ localSortAscending NOTIFY localSortAscendingChanged)
    Q_PROPERTY(FileSortKey remoteSortKey READ remoteSortKey NOTIFY remoteSortKeyChanged)
    Q_PROPERTY(bool remoteSortAscending READ remoteSortAscending NOTIFY remoteSortAscendingChanged)
    Q_PROPERTY(DisplayedItems displayedLocalItems READ displayedLocalItems NOTIFY displayedLocalItemsChanged)
    Q_PROPERTY(DisplayedItems displayedRemoteItems READ displayedRemoteItems NOTIFY displayedRemoteItemsChanged)

public:
    // What keeps the connection up, and the platform's power interfaces.
    struct Upkeep {
        // Between two keepalive probes of an idle connection.
        std::chrono::milliseconds keepaliveInterval = std::chrono::seconds(30);
        // Held from a successful connect until the user disconnects; null: none.
        std::shared_ptr<IdleSleepInhibitor> idleSleepInhibitor;
        // Its wake-ups start the session check; null: none.
        std::shared_ptr<WakeMonitor> wakeMonitor;
        // The session check of the keepalive and after a wake; empty: SFTPService::probeSession().
        std::function<QCoro::Task<void>()> probeSession;
    };

    // The idle-sleep lock and the wake-ups of systemd-logind on the system bus.
    static Upkeep systemUpkeep();

    SFTPViewModel(std::shared_ptr<SFTPService> service, HostKeyConfirmationCoordinator *hostKeyCoordinator,
                  QObject *parent = nullptr);
    SFTPViewModel(std::shared_ptr<SFTPService> service, HostKeyConfirmationCoordinator *hostKeyCoordinator,
                  Upkeep upkeep, QObject *parent = nullptr);
    ~SFTPViewModel() override;

    const QUrl &localURL() const { return m_localURL; }
    const QList<FileItem> &localItems() const { return m_localItems; }
    const QString &remotePath() const { return m_remotePath; }
    const QList<FileItem> &remoteItems() const { return m_remoteItems; }
    const QSet<QString> &selectedLocalItemIDs() const { return m_selectedLocalItemIDs; }
    const QSet<QString> &selectedRemoteItemIDs() const { return m_selectedRemoteItemIDs; }
    bool isRemoteConnected() const { return m_isRemoteConnected; }
    bool isBusy() const { return m_isBusy; }
    // The connection that was up is lost (not: never made, refused, or ended by disconnect()); cleared by the next
    // connect() and by disconnect().
    bool wasConnectionLost() const { return m_wasConnectionLost; }
    const std::optional<double> &transferProgress() const { return m_transferProgress; }
    const std::optional<QString> &statusMessage() const { return m_statusMessage; }
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }
    const std::optional<ClipboardEntry> &clipboardEntry() const { return m_clipboardEntry; }
    const QString &localSearchQuery() const { return m_localSearchQuery; }
    const QString &remoteSearchQuery() const { return m_remoteSearchQuery; }
    bool showHiddenLocal() const { return m_showHiddenLocal; }
    bool showHiddenRemote() const { return m_showHiddenRemote; }
    FileSortKey localSortKey() const { return m_localSort.key; }
    bool localSortAscending() const { return m_localSort.ascending; }
    FileSortKey remoteSortKey() const { return m_remoteSort.key; }
    bool remoteSortAscending() const { return m_remoteSort.ascending; }
    const DisplayedItems &displayedLocalItems() const { return m_displayedLocalItems; }
    const DisplayedItems &displayedRemoteItems() const { return m_displayedRemoteItems; }

    // The profile of the last successful connect; kept when the connection is found lost, dropped by disconnect().
    const std::optional<SSHProfile> &lastConnectedProfile() const { return m_lastConnectedProfile; }
    bool isKeepaliveRunning() const { return m_keepaliveRunning; }
    // The idle-sleep lock is held or asked for.
    bool hasSleepAssertion() const;

    // What the page writes as the user works in the panes. setLocalURL() alone lists nothing: the page empties
    // the selection and calls refreshLocal() after it.
    void setLocalURL(const QUrl &url);
    void setSelectedLocalItemIDs(const QSet<QString> &ids);
    void setSelectedRemoteItemIDs(const QSet<QString> &ids);
    void setLocalSearchQuery(const QString &query);
    void setRemoteSearchQuery(const QString &query);
    void setShowHiddenLocal(bool show);
    void setShowHiddenRemote(bool show);
    // A remote entry belongs to the host connected now; connecting another profile drops it.
    void setClipboardEntry(const std::optional<ClipboardEntry> &entry);

    // The local pane. The listing runs on a thread of its own, so a folder that takes long to read (a network mount
    // that hangs) never holds up the window; the task ends once the pane shows it. Listings land in the order they
    // were asked for: one that ends after a later one has been asked for is dropped.
    QCoro::Task<> refreshLocal();
    // A typed folder: trimmed of blanks and tabs, taken as it stands (no "~" expansion, links not resolved, a
    // relative path from the working folder). Anything but an existing folder is ignored without a word.
    QCoro::Task<> navigateLocal(QString text);
    QCoro::Task<> goUpLocal();

    // The remote pane. loadRemote() lists into the pane without touching remotePath; the others are the user's
    // actions. A listing failure that means a lost connection marks the remote side disconnected (and lost, when it
    // was connected); a listing that ends after its connection was ended or replaced changes nothing.
    QCoro::Task<> loadRemote(QString path);
    QCoro::Task<> refreshRemote();
    QCoro::Task<> navigateRemote(QString text);
    QCoro::Task<> openRemote(FileItem item);
    QCoro::Task<> goUpRemote();

    void toggleLocalSort(FileSortKey key);
    void toggleRemoteSort(FileSortKey key);

    std::optional<FileItem> selectedLocalItem() const;
    std::optional<FileItem> selectedRemoteItem() const;
    QList<FileItem> selectedLocalItems() const;
    QList<FileItem> selectedRemoteItems() const;
    bool canUpload() const;
    bool canDownload() const;
    bool canActOnRemoteSelection() const;

    // Connection upkeep. connect() asks the host-key coordinator first; never throws.
    QCoro::Task<> connect(SSHProfile profile);
    // Connects the service, lists the start directory, then starts the keepalive and the idle-sleep lock. Throws
    // the service's errors.
    QCoro::Task<> performConnect(SSHProfile profile);
    QCoro::Task<> disconnect();
    // Clears the remote side and ends the keepalive and the idle-sleep lock; remotePath and the texts stay.
    void resetConnectionState();
    void startKeepalive();
    void beginSleepAssertion();
    // Checks the session after a wake-up and connects the last profile again when it is dead.
    QCoro::Task<> handleWake();
    // A failure that by its kind means a lost connection, or after which no session is open.
    bool isConnectionLost(const std::exception_ptr &error) const;

    // The desktop's notifications (default: org.freedesktop.Notifications on the session bus) and clipboard
    // (default: the application's, when it is a QGuiApplication; else none, which holds no files).
    void setNotifier(std::shared_ptr<UserNotifier> notifier);
    void setFileClipboard(std::shared_ptr<FileClipboard> clipboard);

    // Transfers of one file and uploads from outside. performTransfer() is the frame of each: busy, progress from 0
    // to none, the status, and a failure's German text; it tests nothing itself, its callers do.
    QCoro::Task<> performTransfer(QString status, std::function<QCoro::Task<>()> operation);
    QCoro::Task<> uploadSelected();
    // Throw the engine's errors.
    QCoro::Task<> uploadFile(FileItem item);
    QCoro::Task<> downloadSelected();
    QCoro::Task<> downloadFile(FileItem item);
    // Files and folders from outside (a drop, the clipboard) into remotePath; each entry starts with remotePath as it
    // is then. Sums up in the status, and tells the desktop after five files or a folder.
    QCoro::Task<> uploadExternalURLs(QList<QUrl> urls);
    // The local files on the desktop's clipboard.
    QList<QUrl> pasteboardFileURLs() const;
    // One progress report of a folder transfer, on the transfer's thread: the fraction to `throttler`, and the
    // per-file text to statusMessage once per file (`lastStatus` is the run's memory of the last text).
    static void transferStatusHandler(const DirectoryTransferProgress &progress, ProgressThrottler &throttler,
                                      std::optional<QString> &lastStatus, QPointer<SFTPViewModel> model);

    // Batches between the panes: the entry's items (taken as they are now) into localURL or remotePath, each item
    // with remotePath or localURL as it is when the item starts. A copy leaves the sources, a cut removes each source
    // right after its transfer, unless something inside it was not transferred (a link, a special file): then the
    // source stays and the end text says so. A cut removes only what it transferred: what appeared in the source
    // meanwhile stays, and so does the source, which the end text names. With overwrite, an entry of the same name is
    // replaced only once its replacement is complete: a folder's new tree is made under a temporary name beside the
    // old entry and takes its place (nothing of the old folder stays); only a file upload over a remote folder
    // removes the folder first. The first error ends the batch; the clipboard then keeps the items of a cut whose copy
    // did not take its place (see dropArrivedFromClipboard()).
    QCoro::Task<> download(QList<FileItem> items);
    QCoro::Task<> transferRemoteToLocal(ClipboardEntry entry, bool overwrite);
    QCoro::Task<> transferLocalToRemote(ClipboardEntry entry, bool overwrite);

    // A copy of one entry beside itself under the first free copy name.
    QCoro::Task<> duplicate(FileItem item, bool remote);
    // Outside files and folders copied into localURL under free names; a folder is refused when localURL is the
    // folder or lies in it.
    QCoro::Task<> pasteExternalIntoLocal(QList<QUrl> urls);

    // The paste commands: the browser's clipboard, else the desktop clipboard's files.
    bool canPasteLocal() const;
    bool canPasteRemote() const;
    QCoro::Task<> pasteLocal(bool overwrite);
    QCoro::Task<> pasteRemote(bool overwrite);
    // Copies and moves within one side. Entries already in the target (for a move, or a copy with overwrite) and
    // folders that hold the target are left out; an overwrite that would remove a folder holding an item is refused.
    QCoro::Task<> localPaste(ClipboardEntry entry, bool overwrite);
    QCoro::Task<> remoteCopyMove(ClipboardEntry entry, bool overwrite);

    // Creating, renaming and deleting in the panes. A typed name is trimmed of blanks and line breaks and must be
    // one plain name (not "." or "..", without "/" or NUL); anything else is refused with a German error.
    // performRemoteOperation() is the frame of the remote ones: it lists remotePath again, after a failure too.
    QCoro::Task<> performRemoteOperation(QString status, std::function<QCoro::Task<>()> operation);
    QCoro::Task<> createRemoteFolder(QString name);
    QCoro::Task<> renameRemote(FileItem item, QString newName);
    QCoro::Task<> deleteRemote(FileItem item);
    // Stops at the first failure; what went before stays deleted.
    QCoro::Task<> deleteRemoteItems(QList<FileItem> items);
    // The local ones run their file work on the thread pool, with isBusy held. performLocalOperation() is their
    // frame: the steps run one after the other, each given the local folder shown when it starts, and the first
    // failure ends them; on success `finish` runs, the local pane is listed again and `finish`'s text is the status.
    using LocalStep = std::function<void(const QString &localDirectory)>;
    // Whether every step ran without failure.
    QCoro::Task<bool> performLocalOperation(QString status, QList<LocalStep> steps, std::function<QString()> finish);
    // The same frame for steps that put their file work on the thread pool themselves, a piece at a time, and may
    // outlive the model: they never use it.
    using LocalTask = std::function<QCoro::Task<>(QString localDirectory)>;
    QCoro::Task<bool> performLocalTasks(QString status, QList<LocalTask> tasks, std::function<QString()> finish);
    QCoro::Task<> createLocalFolder(QString name);
    QCoro::Task<> renameLocal(FileItem item, QString newName);
    QCoro::Task<> deleteLocal(FileItem item);
    // Goes on past a failure and names every failure at the end.
    QCoro::Task<> deleteLocalItems(QList<FileItem> items);

Q_SIGNALS:
    void localURLChanged();
    void localItemsChanged();
    void remotePathChanged();
    void remoteItemsChanged();
    void selectedLocalItemIDsChanged();
    void selectedRemoteItemIDsChanged();
    void isRemoteConnectedChanged();
    void isBusyChanged();
    void wasConnectionLostChanged();
    // The desktop clipboard's files changed: canPasteLocal() and canPasteRemote() may give another answer.
    void pasteboardChanged();
    void transferProgressChanged();
    void statusMessageChanged();
    void lastErrorMessageChanged();
    void clipboardEntryChanged();
    void localSearchQueryChanged();
    void remoteSearchQueryChanged();
    void showHiddenLocalChanged();
    void showHiddenRemoteChanged();
    void localSortKeyChanged();
    void localSortAscendingChanged();
    void remoteSortKeyChanged();
    void remoteSortAscendingChanged();
    void displayedLocalItemsChanged();
    void displayedRemoteItemsChanged();

private:
    void setLocalItems(QList<FileItem> items);
    void setRemotePath(const QString &path);
    void setRemoteItems(QList<FileItem> items);
    void setIsRemoteConnected(bool connected);
    void setIsBusy(bool busy);
    void setWasConnectionLost(bool lost);
    // A failure that means a lost connection: the remote side is marked disconnected and lost.
    void markConnectionLost();
    void setTransferProgress(const std::optional<double> &progress);
    void setStatusMessage(const std::optional<QString> &message);
    void setLastErrorMessage(const std::optional<QString> &message);
    void setLocalSort(PaneRules::SortOrder order);
    void setRemoteSort(PaneRules::SortOrder order);
    void updateDisplayedLocalItems(bool itemsAssigned);
    void updateDisplayedRemoteItems(bool itemsAssigned);

    std::shared_ptr<ProgressThrottler> makeThrottler();
    QCoro::Task<> removeRemoteInOrder(QList<FileItem> items);
    // The items of one batch, each through ItemPlacement; the names of cut sources that stay go to `kept`: of a
    // download, only those of which not everything arrived, and those that arrived whole but changed on the server
    // meanwhile to `changed`. The paths of the cut items whose copy stands in its place go to `arrived`, before their
    // sources' removal: a removal that stops fails the batch with SFTPServiceError sourceRemovalStopped, which names
    // where the item arrived, as does an old entry that stayed (oldEntryNotRemoved, oldFileNotRemoved).
    QCoro::Task<> downloadItems(QList<FileItem> items, bool cut, bool overwrite, std::shared_ptr<QStringList> kept,
                                std::shared_ptr<QStringList> changed, std::shared_ptr<QStringList> arrived);
    QCoro::Task<> uploadItems(QList<FileItem> items, bool cut, bool overwrite, std::shared_ptr<QStringList> kept,
                              std::shared_ptr<QStringList> arrived);
    QCoro::Task<> copyMoveRemoteItems(QList<FileItem> items, bool cut, bool overwrite,
                                      std::shared_ptr<QStringList> arrived);
    // Puts the complete uploaded folder `staged` in the place of `existing` on the server of `service`: the old one
    // steps aside under a hidden name (and comes back should the new one not get its name), then goes. A `staged` that
    // did not get the name is removed; where the server refused it the name, SFTPServiceError notReplacedByFolder says
    // that the old one is back, and where the old one could not come back, leftAsideForFolder names where it is (each
    // also names a `staged` that stays). Where the connection ended during a move, folderReplaceInterrupted names both
    // places the old one may be at (only its hidden name where the server surely did neither the move into place nor
    // the one back), and those of a `staged` that stays. Where the new one took the place and only the old one's
    // removal failed, oldEntryNotRemoved names where what is left of it stays.
    static QCoro::Task<> replaceRemoteEntry(std::shared_ptr<SFTPService> service, QString staged, FileItem existing);
    // The German refusal when an overwrite would remove a folder that holds one of `items`.
    bool refuseOverwriteOfSource(const QList<FileItem> &items, const QString &target, bool overwrite);
    // Runs `operation`, which changes the remote folder shown. When it fails, the pane lists remotePath again all the
    // same, as after a success: a failure on the way may have changed the folder too (part of a tree removed, an old
    // file left aside under another name). Not once the connection is gone. Throws the operation's failure.
    QCoro::Task<> changingRemoteFolder(std::function<QCoro::Task<>()> operation);
    // Runs a batch between its start text and its end text; `finish` reloads after success and gives the end text.
    // Whether the batch ran to its end without failure.
    QCoro::Task<bool> runBatch(QString start, std::function<QCoro::Task<>()> operation,
                               std::function<QCoro::Task<QString>()> finish, bool withProgress);
    QCoro::Task<QString> finishDownloads(bool cut, int count, std::shared_ptr<QStringList> kept,
                                         std::shared_ptr<QStringList> changed);
    QCoro::Task<QString> finishUploads(bool cut, int count, std::shared_ptr<QStringList> kept);
    QCoro::Task<QString> finishRemotePaste(QString end);
    QCoro::Task<> uploadExternalEntries(QList<QUrl> urls, std::shared_ptr<UploadCounters> counters);
    // A name the user typed, trimmed; none (and the German error shown) when it is no plain name.
    std::optional<QString> checkedName(const QString &typed);
    // Drops the clipboard entry when it comes from `source` and holds one of `paths`.
    void pruneClipboard(FilePaneSource source, const QSet<QString> &paths);
    // After a cut from `source` failed: the clipboard keeps only the items whose copy did not take its place, so that
    // a paste again never takes what is left of a source for the whole item. Not `arrived`, the paths of the others:
    // those moved, those whose source's removal stopped part way, and those whose copy stands but the old entry of
    // whose place stayed. Empty, the entry goes.
    void dropArrivedFromClipboard(FilePaneSource source, const QStringList &arrived);
    void notifyUploadFinished(int files);

    void registerWakeObserver();
    void failConnect(const QString &message);
    void dropRemoteClipboardOfOtherProfile(const QUuid &connectedProfileID);
    QCoro::Task<> probeSession();
    void keepaliveTick();
    QCoro::Task<> keepaliveProbe(quint64 generation);
    void stopKeepalive();

    std::shared_ptr<SFTPService> m_service;
    QPointer<HostKeyConfirmationCoordinator> m_hostKeyCoordinator;
    Upkeep m_upkeep;

    QUrl m_localURL;
    QList<FileItem> m_localItems;
    QString m_remotePath = QStringLiteral("/");
    QList<FileItem> m_remoteItems;
    QSet<QString> m_selectedLocalItemIDs;
    QSet<QString> m_selectedRemoteItemIDs;
    bool m_isRemoteConnected = false;
    bool m_isBusy = false;
    bool m_wasConnectionLost = false;
    std::optional<double> m_transferProgress;
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_lastErrorMessage;
    std::optional<ClipboardEntry> m_clipboardEntry;
    // The profile whose host a remote clipboard entry was taken from.
    std::optional<QUuid> m_clipboardProfileID;
    QString m_localSearchQuery;
    QString m_remoteSearchQuery;
    bool m_showHiddenLocal = false;
    bool m_showHiddenRemote = false;
    PaneRules::SortOrder m_localSort;
    PaneRules::SortOrder m_remoteSort;
    DisplayedItems m_displayedLocalItems;
    DisplayedItems m_displayedRemoteItems;
    PaneDisplay m_localDisplay;
    // Counts the local listings asked for: only the latest one is shown.
    quint64 m_localListingGeneration = 0;
    PaneDisplay m_remoteDisplay;

    std::shared_ptr<UserNotifier> m_notifier;
    std::shared_ptr<FileClipboard> m_fileClipboard;

    std::optional<SSHProfile> m_lastConnectedProfile;
    // The connection that a remote listing belongs to: counted up by every connect and by every reset of the remote
    // side, so a listing that ends after "Trennen" or after another connect is dropped.
    quint64 m_connectionStamp = 0;
    // One keepalive loop at a time: a sleep on the timer, then a probe. Each loop has its generation, so the probe
    // of a cancelled loop that returns late neither goes on nor ends a newer loop.
    QTimer m_keepaliveTimer;
    bool m_keepaliveRunning = false;
    quint64 m_keepaliveGeneration = 0;
};
