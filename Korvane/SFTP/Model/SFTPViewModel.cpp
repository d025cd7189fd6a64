// Both panes of the SFTP browser: their folders, listings, selections, searches and sorts, and the navigation in each.
#include "Korvane/SFTP/Model/SFTPViewModel.h"

#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/Clipboard/SystemFileClipboard.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/Power/IdleSleepInhibitor.h"
#include "Korvane/Platform/Power/LogindIdleSleepInhibitor.h"
#include "Korvane/Platform/Power/LogindWakeMonitor.h"
#include "Korvane/Platform/Power/WakeMonitor.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/LocalListing.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Model/PanePaths.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

// Builds the logind-based idle-sleep inhibitor and wake monitor over the system D-Bus. The other
// constructor takes an Upkeep directly, so other implementations can be passed in instead.
SFTPViewModel::Upkeep SFTPViewModel::systemUpkeep()
{
    Upkeep upkeep;
    upkeep.idleSleepInhibitor =
        std::make_shared<LogindIdleSleepInhibitor>(QDBusConnection::systemBus(), Logger::sftp());
    upkeep.wakeMonitor = std::make_shared<LogindWakeMonitor>(QDBusConnection::systemBus());
    return upkeep;
}

SFTPViewModel::SFTPViewModel(std::shared_ptr<SFTPService> service, HostKeyConfirmationCoordinator *hostKeyCoordinator,
                             QObject *parent)
    : SFTPViewModel(std::move(service), hostKeyCoordinator, systemUpkeep(), parent)
{}

SFTPViewModel::SFTPViewModel(std::shared_ptr<SFTPService> service, HostKeyConfirmationCoordinator *hostKeyCoordinator,
                             Upkeep upkeep, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_hostKeyCoordinator(hostKeyCoordinator)
    , m_upkeep(std::move(upkeep))
    , m_localURL(QUrl::fromLocalFile(QDir::homePath()))
{
    // Single-shot, so each start() gives exactly one keepaliveTick.
    m_keepaliveTimer.setSingleShot(true);
    m_keepaliveTimer.setInterval(m_upkeep.keepaliveInterval);
    QObject::connect(&m_keepaliveTimer, &QTimer::timeout, this, &SFTPViewModel::keepaliveTick);
    // The system clipboard is set only under a QGuiApplication. Under a plain QCoreApplication no
    // file clipboard is set here.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        setFileClipboard(std::make_shared<SystemFileClipboard>());
    // Passing true runs both pane displays' first sort on the empty listings, so the displayed
    // fields match the display state from the start.
    updateDisplayedLocalItems(true);
    updateDisplayedRemoteItems(true);
    // Starts listing the home folder without awaiting it. The listing ends later and passes the
    // generation and lifetime checks in refreshLocal.
    refreshLocal();
    registerWakeObserver();
}

SFTPViewModel::~SFTPViewModel() = default;

void SFTPViewModel::setLocalURL(const QUrl &url)
{
    if (m_localURL == url)
        return;
    m_localURL = url;
    Q_EMIT localURLChanged();
}

// The display is always updated with itemsAssigned, even for an equal listing, so PaneDisplay
// sorts it anew. The signal fires only when the listing really changed.
void SFTPViewModel::setLocalItems(QList<FileItem> items)
{
    const bool changed = items != m_localItems;
    m_localItems = std::move(items);
    updateDisplayedLocalItems(true);
    if (changed)
        Q_EMIT localItemsChanged();
}

void SFTPViewModel::setRemotePath(const QString &path)
{
    if (m_remotePath == path)
        return;
    m_remotePath = path;
    Q_EMIT remotePathChanged();
}

void SFTPViewModel::setRemoteItems(QList<FileItem> items)
{
    const bool changed = items != m_remoteItems;
    m_remoteItems = std::move(items);
    updateDisplayedRemoteItems(true);
    if (changed)
        Q_EMIT remoteItemsChanged();
}

void SFTPViewModel::setSelectedLocalItemIDs(const QSet<QString> &ids)
{
    if (m_selectedLocalItemIDs == ids)
        return;
    m_selectedLocalItemIDs = ids;
    Q_EMIT selectedLocalItemIDsChanged();
}

void SFTPViewModel::setSelectedRemoteItemIDs(const QSet<QString> &ids)
{
    if (m_selectedRemoteItemIDs == ids)
        return;
    m_selectedRemoteItemIDs = ids;
    Q_EMIT selectedRemoteItemIDsChanged();
}

void SFTPViewModel::setIsRemoteConnected(bool connected)
{
    if (m_isRemoteConnected == connected)
        return;
    m_isRemoteConnected = connected;
    Q_EMIT isRemoteConnectedChanged();
}

void SFTPViewModel::setIsBusy(bool busy)
{
    if (m_isBusy == busy)
        return;
    m_isBusy = busy;
    Q_EMIT isBusyChanged();
}

void SFTPViewModel::setWasConnectionLost(bool lost)
{
    if (m_wasConnectionLost == lost)
        return;
    m_wasConnectionLost = lost;
    Q_EMIT wasConnectionLostChanged();
}

// The lost flag is set first, so observers of isRemoteConnectedChanged already see
// wasConnectionLost as true.
void SFTPViewModel::markConnectionLost()
{
    setWasConnectionLost(true);
    setIsRemoteConnected(false);
}

void SFTPViewModel::setTransferProgress(const std::optional<double> &progress)
{
    if (m_transferProgress == progress)
        return;
    m_transferProgress = progress;
    Q_EMIT transferProgressChanged();
}

void SFTPViewModel::setStatusMessage(const std::optional<QString> &message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

void SFTPViewModel::setLastErrorMessage(const std::optional<QString> &message)
{
    if (m_lastErrorMessage == message)
        return;
    m_lastErrorMessage = message;
    Q_EMIT lastErrorMessageChanged();
}

void SFTPViewModel::setClipboardEntry(const std::optional<ClipboardEntry> &entry)
{
    // A remote entry records the profile it was copied under, and this happens even when the entry
    // equals the current one. The ID is cleared when no profile has been connected, and local
    // entries leave it as it is.
    if (entry && entry->source == FilePaneSource::remote) {
        m_clipboardProfileID.reset();
        if (m_lastConnectedProfile)
            m_clipboardProfileID = m_lastConnectedProfile->id;
    }
    if (m_clipboardEntry == entry)
        return;
    m_clipboardEntry = entry;
    Q_EMIT clipboardEntryChanged();
}

void SFTPViewModel::setLocalSearchQuery(const QString &query)
{
    if (m_localSearchQuery == query)
        return;
    m_localSearchQuery = query;
    // False: the listing is unchanged, so the display keeps its order and only filters again.
    updateDisplayedLocalItems(false);
    Q_EMIT localSearchQueryChanged();
}

void SFTPViewModel::setRemoteSearchQuery(const QString &query)
{
    if (m_remoteSearchQuery == query)
        return;
    m_remoteSearchQuery = query;
    updateDisplayedRemoteItems(false);
    Q_EMIT remoteSearchQueryChanged();
}

void SFTPViewModel::setShowHiddenLocal(bool show)
{
    if (m_showHiddenLocal == show)
        return;
    m_showHiddenLocal = show;
    updateDisplayedLocalItems(false);
    Q_EMIT showHiddenLocalChanged();
}

void SFTPViewModel::setShowHiddenRemote(bool show)
{
    if (m_showHiddenRemote == show)
        return;
    m_showHiddenRemote = show;
    updateDisplayedRemoteItems(false);
    Q_EMIT showHiddenRemoteChanged();
}

// A click changes the key, the direction or both: one recomputation, then a signal for each field that changed.
void SFTPViewModel::setLocalSort(PaneRules::SortOrder order)
{
    const PaneRules::SortOrder previous = m_localSort;
    if (previous == order)
        return;
    m_localSort = order;
    updateDisplayedLocalItems(false);
    if (previous.key != order.key)
        Q_EMIT localSortKeyChanged();
    if (previous.ascending != order.ascending)
        Q_EMIT localSortAscendingChanged();
}

void SFTPViewModel::setRemoteSort(PaneRules::SortOrder order)
{
    const PaneRules::SortOrder previous = m_remoteSort;
    if (previous == order)
        return;
    m_remoteSort = order;
    updateDisplayedRemoteItems(false);
    if (previous.key != order.key)
        Q_EMIT remoteSortKeyChanged();
    if (previous.ascending != order.ascending)
        Q_EMIT remoteSortAscendingChanged();
}

// Both panes hold what the service lists (or nothing), which comes in the default order.
void SFTPViewModel::updateDisplayedLocalItems(bool itemsAssigned)
{
    // The comparison skips the signal when a change of search, hidden or sort leaves the shown
    // list as it was.
    DisplayedItems displayed = m_localDisplay.update(m_localItems, itemsAssigned, m_localSearchQuery, m_showHiddenLocal,
                                                     m_localSort, PaneDisplay::ListingOrder::byName);
    if (displayed == m_displayedLocalItems)
        return;
    m_displayedLocalItems = std::move(displayed);
    Q_EMIT displayedLocalItemsChanged();
}

void SFTPViewModel::updateDisplayedRemoteItems(bool itemsAssigned)
{
    DisplayedItems displayed =
        m_remoteDisplay.update(m_remoteItems, itemsAssigned, m_remoteSearchQuery, m_showHiddenRemote, m_remoteSort,
                               PaneDisplay::ListingOrder::byName);
    if (displayed == m_displayedRemoteItems)
        return;
    m_displayedRemoteItems = std::move(displayed);
    Q_EMIT displayedRemoteItemsChanged();
}

void SFTPViewModel::toggleLocalSort(FileSortKey key)
{
    setLocalSort(PaneRules::toggledSort(m_localSort, key));
}

void SFTPViewModel::toggleRemoteSort(FileSortKey key)
{
    setRemoteSort(PaneRules::toggledSort(m_remoteSort, key));
}

std::optional<FileItem> SFTPViewModel::selectedLocalItem() const
{
    // Looks in the full listing, not the displayed one, so a selected entry hidden by the search
    // or the hidden filter still counts.
    return PaneRules::selectedItem(m_localItems, m_selectedLocalItemIDs);
}

std::optional<FileItem> SFTPViewModel::selectedRemoteItem() const
{
    return PaneRules::selectedItem(m_remoteItems, m_selectedRemoteItemIDs);
}

QList<FileItem> SFTPViewModel::selectedLocalItems() const
{
    return PaneRules::selectedItems(m_localItems, m_selectedLocalItemIDs);
}

QList<FileItem> SFTPViewModel::selectedRemoteItems() const
{
    return PaneRules::selectedItems(m_remoteItems, m_selectedRemoteItemIDs);
}

bool SFTPViewModel::canUpload() const
{
    // An upload needs a local selection and also an idle remote connection.
    return PaneRules::canTransfer(m_isRemoteConnected, m_isBusy, selectedLocalItem());
}

bool SFTPViewModel::canDownload() const
{
    return PaneRules::canTransfer(m_isRemoteConnected, m_isBusy, selectedRemoteItem());
}

bool SFTPViewModel::canActOnRemoteSelection() const
{
    return PaneRules::canActOnSelection(m_isRemoteConnected, m_isBusy, selectedRemoteItem());
}

QCoro::Task<> SFTPViewModel::refreshLocal()
{
    // Each call takes a new generation, and only the newest listing is applied. If folder A is
    // asked for and then B, A ends with generation 1 while the counter is at 2, so A is dropped.
    const quint64 generation = ++m_localListingGeneration;
    // Asking for a listing clears the error shown, as a listing that succeeds at once would; a listing that ends
    // later leaves alone what was shown meanwhile (a lost connection's error).
    setLastErrorMessage(std::nullopt);
    // The model may be destroyed while the thread runs. self is checked before any member is read,
    // and the && keeps the generation read behind that check.
    const QPointer<SFTPViewModel> self(this);
    // The thread holds nothing of the model or the service: a listing that ends after them touches neither.
    auto list = [directory = m_localURL.toLocalFile()] { return listLocalDirectory(directory); };
    QList<FileItem> items;
    std::exception_ptr failure;
    try {
        // An exception thrown on the thread is rethrown at the co_await and kept, so both outcomes
        // pass the same checks before anything is applied.
        items = co_await runOnOwnThread(std::move(list));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != m_localListingGeneration)
        co_return;
    if (!failure) {
        setLocalItems(std::move(items));
    } else {
        // A failed listing empties the pane instead of leaving the previous folder's entries under
        // the new URL.
        setLocalItems({});
        setLastErrorMessage(userFacingMessage(failure));
    }
}

// The text is taken by value because the coroutine outlives the caller's argument. An empty or
// non-folder entry leaves the pane unchanged.
QCoro::Task<> SFTPViewModel::navigateLocal(QString text)
{
    const QString typed = PanePaths::trimmedBlanksAndTabs(text);
    if (typed.isEmpty() || !QFileInfo(typed).isDir())
        co_return;
    // A relative entry is resolved against the process's current directory, not the pane's folder,
    // and cleanPath resolves "." and "..".
    setLocalURL(QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(typed))));
    setSelectedLocalItemIDs({});
    co_await refreshLocal();
}

QCoro::Task<> SFTPViewModel::goUpLocal()
{
    const QString current = m_localURL.toLocalFile();
    const QString parent = PanePaths::parentPath(current);
    // Stops at "/", whose parent is itself, and at a relative single name, whose parent is empty.
    if (parent.isEmpty() || parent == current)
        co_return;
    setLocalURL(QUrl::fromLocalFile(parent));
    setSelectedLocalItemIDs({});
    co_await refreshLocal();
}

QCoro::Task<> SFTPViewModel::loadRemote(QString path)
{
    const QPointer<SFTPViewModel> self(this);
    // The shared_ptr copy keeps the service alive across the await, even if the model is destroyed
    // meanwhile.
    const std::shared_ptr<SFTPService> service = m_service;
    // A snapshot of the connection stamp. After the await it shows whether the connection this
    // listing belongs to is still the current one.
    const quint64 connection = m_connectionStamp;
    // Read before the await, so a connection that was down when the listing was asked for is never
    // marked lost.
    const bool wasConnected = m_isRemoteConnected;
    QList<FileItem> items;
    std::exception_ptr failure;
    try {
        items = co_await service->listRemote(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // "Trennen" or another connect came first: the listing, or its failure, speaks of a connection that is over.
    if (connection != m_connectionStamp) {
        Logger::sftp().debug(QStringLiteral("listRemote(") + path +
                             QStringLiteral(") ended after its connection was replaced; dropped"));
        co_return;
    }
    if (!failure) {
        setRemoteItems(std::move(items));
        // A successful listing clears an error shown from earlier.
        setLastErrorMessage(std::nullopt);
        co_return;
    }
    Logger::sftp().error(QStringLiteral("listRemote(") + path + QStringLiteral(") failed: ") +
                         ErrorDescription::of(failure).generic);
    // The pane is emptied on failure, as in refreshLocal, so stale entries never stand under the
    // new path.
    setRemoteItems({});
    setLastErrorMessage(userFacingMessage(failure));
    // Only a connection that was up can be lost: a listing without one simply fails.
    if (wasConnected && isConnectionLost(failure))
        markConnectionLost();
}

QCoro::Task<> SFTPViewModel::refreshRemote()
{
    // No listing starts while the model is busy. The pane keeps what it shows.
    if (m_isBusy)
        co_return;
    // Without a connection the pane is emptied and any error is cleared, instead of asking the
    // service.
    if (!m_isRemoteConnected) {
        setRemoteItems({});
        setLastErrorMessage(std::nullopt);
        co_return;
    }
    co_await loadRemote(m_remotePath);
}

QCoro::Task<> SFTPViewModel::navigateRemote(QString text)
{
    if (m_isBusy || !m_isRemoteConnected)
        co_return;
    const QString typed = PanePaths::trimmedBlanksAndTabs(text);
    // The typed text is kept as it is, without cleaning, so only an exact match of the current
    // path is skipped.
    if (typed.isEmpty() || typed == m_remotePath)
        co_return;
    setRemotePath(typed);
    setSelectedRemoteItemIDs({});
    co_await loadRemote(typed);
}

QCoro::Task<> SFTPViewModel::openRemote(FileItem item)
{
    // Only folders open. The item's own path becomes the remote path without any text change.
    if (m_isBusy || item.kind != FileItemKind::directory)
        co_return;
    setRemotePath(item.path);
    setSelectedRemoteItemIDs({});
    co_await loadRemote(item.path);
}

QCoro::Task<> SFTPViewModel::goUpRemote()
{
    if (m_isBusy || !m_isRemoteConnected)
        co_return;
    QString parent = PanePaths::parentPath(m_remotePath);
    // A relative single name such as "docs" has an empty parent, which becomes "/" here. For "/"
    // the parent equals the path, so nothing happens.
    if (parent.isEmpty())
        parent = QStringLiteral("/");
    if (parent == m_remotePath)
        co_return;
    setRemotePath(parent);
    setSelectedRemoteItemIDs({});
    co_await loadRemote(parent);
}
