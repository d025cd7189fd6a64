// Creating, renaming and deleting entries in the browser's two panes.
#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Model/PaneRules.h"
#include "Korvane/SFTP/Model/SFTPModelTexts.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"

namespace {

// Collects the path of each item into a set. Duplicate paths collapse, and pruneClipboard can then
// test membership by path alone.
QSet<QString> pathsOf(const QList<FileItem> &items)
{
    QSet<QString> paths;
    for (const FileItem &item : items)
        paths.insert(item.path);
    return paths;
}

} // namespace

// Trims surrounding whitespace first, so "  notes " becomes "notes". A name that is empty after
// trimming returns nullopt without setting an error, so a blank entry is simply ignored. A name
// that PaneRules rejects sets the invalid-name message before returning nullopt.
std::optional<QString> SFTPViewModel::checkedName(const QString &typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    // A name joins a folder's path: "../x" or "a/b" would act outside the folder, NUL would cut the name short.
    if (!PaneRules::isPlainName(name)) {
        setLastErrorMessage(SFTPModelTexts::invalidName());
        return std::nullopt;
    }
    return name;
}

// Acts only when the clipboard holds an entry taken from the same pane. If any one of its items
// has a path in `paths`, the whole entry is cleared, not just that item.
void SFTPViewModel::pruneClipboard(FilePaneSource source, const QSet<QString> &paths)
{
    if (!m_clipboardEntry || m_clipboardEntry->source != source)
        return;
    for (const FileItem &item : m_clipboardEntry->items) {
        if (paths.contains(item.path)) {
            setClipboardEntry(std::nullopt);
            return;
        }
    }
}

// Applies only to a cut from `source` with at least one arrived path. It keeps the items whose
// paths did not arrive. For example, a cut of a, b and c where a and b arrived leaves only c, so
// repeating the paste moves only c.
void SFTPViewModel::dropArrivedFromClipboard(FilePaneSource source, const QStringList &arrived)
{
    if (!m_clipboardEntry || m_clipboardEntry->source != source ||
        m_clipboardEntry->operation != ClipboardEntry::Operation::cut || arrived.isEmpty())
        return;
    const QSet<QString> paths(arrived.begin(), arrived.end());
    QList<FileItem> left;
    for (const FileItem &item : m_clipboardEntry->items) {
        if (!paths.contains(item.path))
            left.append(item);
    }
    // Every item is still pending, so nothing changed and no signal is sent.
    if (left.size() == m_clipboardEntry->items.size())
        return;
    // Set here, not through setClipboardEntry(): a remote entry stays with the profile it was taken from.
    if (left.isEmpty()) {
        m_clipboardEntry.reset();
        m_clipboardProfileID.reset();
    } else {
        m_clipboardEntry->items = left;
    }
    // The fields were changed directly, without the setter, so the change signal is emitted here
    // by hand.
    Q_EMIT clipboardEntryChanged();
}

// Marks the model busy, shows `status` and clears the previous error, then runs `operation`
// through changingRemoteFolder. On success it reloads the current remote folder, clears the remote
// selection and reports the update. On failure it logs the generic description, shows the
// user-facing message and marks the connection lost when the error calls for it. Busy is cleared
// in both outcomes, except when the model was destroyed while awaiting.
QCoro::Task<> SFTPViewModel::performRemoteOperation(QString status, std::function<QCoro::Task<>()> operation)
{
    setIsBusy(true);
    setStatusMessage(status);
    setLastErrorMessage(std::nullopt);

    // The model can be destroyed during any co_await. Each resume checks `self` before touching
    // members.
    const QPointer<SFTPViewModel> self(this);
    std::exception_ptr failure;
    // The exception is stored rather than handled in the catch block, so that `self` can be
    // checked before any error is reported.
    try {
        co_await changingRemoteFolder(std::move(operation));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // Only the success path reloads here; on failure changingRemoteFolder has already reloaded
        // the listing.
        co_await loadRemote(m_remotePath);
        if (!self)
            co_return;
        setSelectedRemoteItemIDs({});
        setStatusMessage(SFTPModelTexts::remoteFolderUpdated());
        setIsBusy(false);
        co_return;
    }
    Logger::sftp().error(status + QStringLiteral(" failed: ") + ErrorDescription::of(failure).generic);
    setStatusMessage(std::nullopt);
    setLastErrorMessage(userFacingMessage(failure));
    if (isConnectionLost(failure))
        markConnectionLost();
    setIsBusy(false);
}

// Runs `operation` and, on success, returns without reloading. On failure it reloads the remote
// folder, so the pane shows what a partly done operation left behind. It then rethrows the
// original exception to the caller. The reload is skipped when the model is gone or when the error
// means the connection was lost.
QCoro::Task<> SFTPViewModel::changingRemoteFolder(std::function<QCoro::Task<>()> operation)
{
    const QPointer<SFTPViewModel> self(this);
    std::exception_ptr failure;
    try {
        co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (self && !isConnectionLost(failure))
        co_await loadRemote(m_remotePath);
    std::rethrow_exception(failure);
}

// Ignored while disconnected or busy. The checked name and m_remotePath are captured by value, so
// the folder is created in the folder shown when the call was made.
QCoro::Task<> SFTPViewModel::createRemoteFolder(QString name)
{
    if (!m_isRemoteConnected || m_isBusy)
        co_return;
    const std::optional<QString> checked = checkedName(name);
    if (!checked)
        co_return;
    // The lambda holds its own shared_ptr to the service, so the service lives as long as the
    // operation does.
    const std::shared_ptr<SFTPService> service = m_service;
    auto operation = [service, name = *checked, directory = m_remotePath] {
        return service->createRemoteDirectory(name, directory);
    };
    co_await performRemoteOperation(SFTPModelTexts::creatingRemoteFolder(), operation);
}

// Same guards and flow as createRemoteFolder. The item is captured whole, so the service receives
// both its path and its old name.
QCoro::Task<> SFTPViewModel::renameRemote(FileItem item, QString newName)
{
    if (!m_isRemoteConnected || m_isBusy)
        co_return;
    const std::optional<QString> checked = checkedName(newName);
    if (!checked)
        co_return;
    const std::shared_ptr<SFTPService> service = m_service;
    auto operation = [service, item, name = *checked] { return service->renameRemote(item, name); };
    co_await performRemoteOperation(SFTPModelTexts::renamingRemote(), operation);
}

// The clipboard is pruned only after performRemoteOperation has finished and the model still
// exists.
QCoro::Task<> SFTPViewModel::deleteRemote(FileItem item)
{
    if (!m_isRemoteConnected || m_isBusy)
        co_return;
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    auto operation = [service, item] { return service->removeRemote(item.path, item.kind); };
    co_await performRemoteOperation(SFTPModelTexts::deletingItem(item.name), operation);
    if (!self)
        co_return;
    // Whatever the outcome: a failed recursive delete may have removed part of the entry.
    pruneClipboard(FilePaneSource::remote, {item.path});
}

// Captures `this` because removeRemoteInOrder is a member. The first removal that throws ends the
// batch, and performRemoteOperation reports that error. The clipboard is pruned by every requested
// path and the selection is cleared whether or not the batch failed.
QCoro::Task<> SFTPViewModel::deleteRemoteItems(QList<FileItem> items)
{
    if (!m_isRemoteConnected || m_isBusy || items.isEmpty())
        co_return;
    const QPointer<SFTPViewModel> self(this);
    auto operation = [this, items] { return removeRemoteInOrder(items); };
    co_await performRemoteOperation(SFTPModelTexts::deletingFirstOf(int(items.size())), operation);
    if (!self)
        co_return;
    pruneClipboard(FilePaneSource::remote, pathsOf(items));
    setSelectedRemoteItemIDs({});
}

// Removes the items one at a time, in list order, updating the status before each one. For
// example, the third of five items shows (3, 5, name). An exception from a removal leaves the
// loop, so the items after it are not attempted.
QCoro::Task<> SFTPViewModel::removeRemoteInOrder(QList<FileItem> items)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    const int count = int(items.size());
    for (int i = 0; i < count; ++i) {
        const FileItem &item = items.at(i);
        setStatusMessage(SFTPModelTexts::deletingItemOf(i + 1, count, item.name));
        co_await service->removeRemote(item.path, item.kind);
        if (!self)
            co_return;
    }
}

// Adapts synchronous steps to LocalTasks. Each task runs its step on a background thread with the
// directory the task is handed, then performLocalTasks runs them all.
QCoro::Task<bool> SFTPViewModel::performLocalOperation(QString status, QList<LocalStep> steps,
                                                       std::function<QString()> finish)
{
    QList<LocalTask> tasks;
    for (const LocalStep &step : steps) {
        // The step is copied into both lambdas, so it outlives the loop variable.
        tasks << [step](QString directory) { return runInBackground([step, directory] { step(directory); }); };
    }
    return performLocalTasks(std::move(status), std::move(tasks), std::move(finish));
}

// Runs the tasks strictly one after another and stops at the first failure. It returns true only
// if every task succeeded, and false as well if the model was destroyed.
QCoro::Task<bool> SFTPViewModel::performLocalTasks(QString status, QList<LocalTask> tasks,
                                                   std::function<QString()> finish)
{
    setIsBusy(true);
    setStatusMessage(status);
    setLastErrorMessage(std::nullopt);

    const QPointer<SFTPViewModel> self(this);
    std::exception_ptr failure;
    for (const LocalTask &task : tasks) {
        // Read before each task, so every task receives the local folder current at that moment.
        const QString directory = m_localURL.toLocalFile();
        try {
            co_await task(directory);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return false;
        if (failure)
            break;
    }
    if (failure) {
        // What the steps before the failure did shows.
        co_await refreshLocal();
        if (!self)
            co_return false;
        setStatusMessage(std::nullopt);
        setLastErrorMessage(userFacingMessage(failure));
    } else {
        // `finish` runs only on full success and before the refresh, so any side effects it has,
        // such as clearing or pruning the clipboard, happen only when nothing failed.
        const QString done = finish();
        co_await refreshLocal();
        if (!self)
            co_return false;
        setStatusMessage(done);
    }
    setIsBusy(false);
    co_return !failure;
}

// Local work, so there is no connection check, only the busy guard.
QCoro::Task<> SFTPViewModel::createLocalFolder(QString name)
{
    if (m_isBusy)
        co_return;
    const std::optional<QString> checked = checkedName(name);
    if (!checked)
        co_return;
    const std::shared_ptr<SFTPService> service = m_service;
    const LocalStep work = [service, name = *checked](const QString &directory) {
        service->createLocalDirectory(name, directory);
    };
    std::function<QString()> finish = [name = *checked] { return SFTPModelTexts::localFolderCreated(name); };
    const QString status = SFTPModelTexts::creatingLocalFolder();
    const QList<LocalStep> steps{work};
    co_await performLocalOperation(status, steps, finish);
}

QCoro::Task<> SFTPViewModel::renameLocal(FileItem item, QString newName)
{
    // Returns silently when the trimmed new name is empty or equals the current name, so renaming
    // an entry to itself does nothing.
    if (m_isBusy || newName.trimmed().isEmpty() || newName.trimmed() == item.name)
        co_return;
    const std::optional<QString> checked = checkedName(newName);
    if (!checked)
        co_return;
    const std::shared_ptr<SFTPService> service = m_service;
    // The directory argument is ignored, because the item's full path already locates the entry.
    const LocalStep work = [service, path = item.path, name = *checked](const QString &) {
        service->renameLocal(path, name);
    };
    std::function<QString()> finish = [] { return SFTPModelTexts::renamed(); };
    const QString status = SFTPModelTexts::renamingLocal();
    const QList<LocalStep> steps{work};
    co_await performLocalOperation(status, steps, finish);
}

// Unlike deleteRemote, the clipboard is pruned inside `finish`, so this happens only when the
// removal succeeded.
QCoro::Task<> SFTPViewModel::deleteLocal(FileItem item)
{
    if (m_isBusy)
        co_return;
    const std::shared_ptr<SFTPService> service = m_service;
    const LocalStep work = [service, path = item.path](const QString &) { service->removeLocal(path); };
    std::function<QString()> finish = [this, path = item.path] {
        pruneClipboard(FilePaneSource::local, {path});
        return SFTPModelTexts::deleted();
    };
    const QString status = SFTPModelTexts::deletingItem(item.name);
    const QList<LocalStep> steps{work};
    co_await performLocalOperation(status, steps, finish);
}

// Handles its own busy state instead of using performLocalTasks, so that a failed item does not
// stop the rest. Each failure is recorded as the item's name plus its message. Afterwards the
// clipboard is pruned by every requested path, including paths that failed, the selection is
// cleared and the folder is refreshed.
QCoro::Task<> SFTPViewModel::deleteLocalItems(QList<FileItem> items)
{
    if (m_isBusy || items.isEmpty())
        co_return;
    setIsBusy(true);
    setLastErrorMessage(std::nullopt);

    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    const int count = int(items.size());
    QStringList failures;
    for (int i = 0; i < count; ++i) {
        const FileItem &item = items.at(i);
        setStatusMessage(SFTPModelTexts::deletingItemOf(i + 1, count, item.name));
        auto work = [service, path = item.path] { service->removeLocal(path); };
        std::exception_ptr failure;
        try {
            co_await runInBackground(std::move(work));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            failures << SFTPModelTexts::failureOf(item.name, userFacingMessage(failure));
    }

    pruneClipboard(FilePaneSource::local, pathsOf(items));
    setSelectedLocalItemIDs({});
    co_await refreshLocal();
    if (!self)
        co_return;
    if (!failures.isEmpty()) {
        setStatusMessage(std::nullopt);
        setLastErrorMessage(SFTPModelTexts::partlyFailed(failures));
    } else {
        // `count` is the number requested, which matches the number deleted because this branch
        // runs only when nothing failed.
        setStatusMessage(SFTPModelTexts::deletedEntries(count));
    }
    setIsBusy(false);
}
