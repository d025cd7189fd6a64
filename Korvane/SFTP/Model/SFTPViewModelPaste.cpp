// Duplicates, outside files pasted into the local folder, and the paste commands with the copies and moves within
// one side.
#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/Clipboard/FileClipboard.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/LocalMove.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Model/ItemPlacement.h"
#include "Korvane/SFTP/Model/OutsideEntry.h"
#include "Korvane/SFTP/Model/PasteRules.h"
#include "Korvane/SFTP/Model/SFTPModelTexts.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"

#include <QFileInfo>

namespace {

// The local paste of one item into `directory`: a copy or a move (which, across file systems, is a copy and then the
// removal of what was copied), under a free name, or with `overwrite` in the place of an entry of its name. What is
// left out of a copy goes to `skipped`; the name of a moved item whose source stays in part to `kept`, and its path, as
// soon as it stands in its place, to `arrived`.
QCoro::Task<> pasteLocalItem(std::shared_ptr<SFTPService> service, FileItem item, QString directory, bool move,
                             bool overwrite, std::shared_ptr<QStringList> kept, std::shared_ptr<int> skipped,
                             std::shared_ptr<QStringList> arrived)
{
    // Runs on a background thread because choosing a free name and examining the destination touch
    // the disk. With `overwrite` the item keeps its name; if an entry already exists there, a
    // temporary path in the same directory is chosen as the staging place. Without `overwrite` a
    // free name is picked and no staging path is set.
    auto where = [service, item, directory, overwrite] {
        ItemPlacement placement;
        const QString name = overwrite ? item.name : service->uniqueLocalName(item.name, directory);
        placement.destination = appendLocalPath(directory, name);
        if (overwrite && OutsideEntry::examine(placement.destination).exists)
            placement.staged = temporaryLocalPath(directory);
        return placement;
    };
    ItemPlacement placement = co_await runInBackground(std::move(where));
    // Set after the background call, since `where` captures no `move`.
    placement.move = move;
    // How the move began: a rename on one file system is the whole move, and the item itself is at the copy's path.
    auto start = std::make_shared<LocalMoveStart>();
    // `to` is whatever path ItemPlacement::run hands over. For a move, startLocalMove records in
    // `start` whether a rename or a copy took place. For a copy, the count of entries left out is
    // added to `skipped`. Both return true.
    placement.copy = [service, source = item.path, move, start, skipped](QString to) {
        return runInBackground([service, source, move, start, skipped, to] {
            if (move)
                *start = startLocalMove(source, to);
            else
                *skipped += service->copyLocal(source, to).skipped;
            return true;
        });
    };
    placement.discard = [](QString staged) { return runInBackground([staged] { discardLocalCopy(staged); }); };
    placement.place = [source = item.path, destination = placement.destination, start](QString staged) {
        return runInBackground([source, destination, start, staged] {
            // When the move was a copy, or for a plain copy, the staged copy takes the
            // destination's place through replaceLocalItemByCopy.
            if (!start->renamed) {
                replaceLocalItemByCopy(staged, destination);
                return;
            }
            // After a rename the staged entry is the original item itself. If it cannot take the
            // place, it is moved back to its source, unless the error shows the new entry already
            // stands at the destination. A failed move back is only logged. The original error is
            // rethrown in either case.
            try {
                replaceLocalItem(staged, destination);
            } catch (...) {
                // The item did not take the place: it goes back where it came from.
                if (!SFTPServiceError::newEntryStands(std::current_exception())) {
                    try {
                        moveLocalItem(staged, source);
                    } catch (...) {
                        Logger::sftp().error(QStringLiteral("paste: the moved entry stays at ") + staged);
                    }
                }
                throw;
            }
        });
    };
    // A rename leaves nothing behind at the source, so the result is true. Otherwise
    // removeLocalTransferred removes what `start->copied` records as copied, and its result tells
    // whether the source is gone.
    placement.removeSource = [source = item.path, start] {
        return runInBackground(
            [source, start] { return start->renamed || removeLocalTransferred(source, start->copied); });
    };
    // Records the source path, which dropArrivedFromClipboard later matches against the clipboard
    // items.
    placement.arrived = [arrived, path = item.path] { arrived->append(path); };
    const ItemPlacement::Result result = co_await ItemPlacement::run(std::move(placement));
    // A move whose source is not fully removed is reported by name in the final message.
    if (move && !result.sourceRemoved)
        kept->append(item.name);
}

} // namespace

// For the remote pane it picks a free name on the server, copies there through
// changingRemoteFolder (which reloads the listing on failure) and reloads on success. For the
// local pane, choosing the name and copying happen in one background call, so the name is taken
// just before the copy. `skipped` stays 0 for remote copies. The status then adds nothing about
// left-out entries.
QCoro::Task<> SFTPViewModel::duplicate(FileItem item, bool remote)
{
    if (m_isBusy || (remote && !m_isRemoteConnected))
        co_return;
    setIsBusy(true);
    setStatusMessage(SFTPModelTexts::duplicating(remote));
    setLastErrorMessage(std::nullopt);

    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    std::exception_ptr failure;
    QString name;
    int skipped = 0;
    try {
        if (remote) {
            // Captured before the first await, so the name and the destination both refer to the
            // folder shown at the start.
            const QString directory = m_remotePath;
            name = co_await service->uniqueRemoteName(item.name, directory);
            if (!self)
                co_return;
            const QString destination = joinRemotePath(directory, name);
            // Named, not written into the co_await: g++ 12 destroys a temporary there twice.
            const std::function<QCoro::Task<>()> copy = [service, from = item.path, destination] {
                return service->copyRemote(from, destination);
            };
            co_await changingRemoteFolder(copy);
            if (!self)
                co_return;
            co_await loadRemote(m_remotePath);
        } else {
            auto copy = [service, item, directory = m_localURL.toLocalFile()] {
                const QString free = service->uniqueLocalName(item.name, directory);
                return std::pair(free, service->copyLocal(item.path, appendLocalPath(directory, free)).skipped);
            };
            const auto [free, skippedEntries] = co_await runInBackground(std::move(copy));
            name = free;
            skipped = skippedEntries;
            if (!self)
                co_return;
            co_await refreshLocal();
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setStatusMessage(std::nullopt);
        setLastErrorMessage(userFacingMessage(failure));
    } else {
        setStatusMessage(SFTPModelTexts::duplicated(name) + SFTPModelTexts::copySkipped(skipped));
    }
    setIsBusy(false);
}

// Refuses the whole paste before copying anything if any URL is a folder that contains the target.
// For example, pasting /home/u/docs while /home/u/docs/sub is shown is refused. Each accepted URL
// becomes one step that picks a free name in the directory the step receives.
QCoro::Task<> SFTPViewModel::pasteExternalIntoLocal(QList<QUrl> urls)
{
    if (m_isBusy || urls.isEmpty())
        co_return;
    const QString target = m_localURL.toLocalFile();
    // A folder copied into itself would go on copying its own copy.
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (OutsideEntry::examine(path).isDirectory && PasteRules::isWithin(target, path)) {
            setStatusMessage(std::nullopt);
            setLastErrorMessage(SFTPModelTexts::folderIntoItself(QFileInfo(path).fileName()));
            co_return;
        }
    }
    const std::shared_ptr<SFTPService> service = m_service;
    // Shared by all steps and by `finish`. `finish` reads it only after every step has run.
    auto skipped = std::make_shared<int>(0);
    QList<LocalStep> steps;
    for (const QUrl &url : urls) {
        steps << [service, skipped, path = url.toLocalFile()](const QString &directory) {
            const QString free = service->uniqueLocalName(QFileInfo(path).fileName(), directory);
            *skipped += service->copyLocal(path, appendLocalPath(directory, free)).skipped;
        };
    }
    std::function<QString()> finish = [count = int(urls.size()), skipped] {
        return SFTPModelTexts::pastedOutsideFiles(count) + SFTPModelTexts::copySkipped(*skipped);
    };
    const QString status = SFTPModelTexts::pastingOutsideFiles();
    co_await performLocalOperation(status, steps, finish);
}

// True when not busy and there is either an internal clipboard entry or at least one file URL on
// the system clipboard.
bool SFTPViewModel::canPasteLocal() const
{
    return !m_isBusy && (m_clipboardEntry || !pasteboardFileURLs().isEmpty());
}

bool SFTPViewModel::canPasteRemote() const
{
    return !m_isBusy && m_isRemoteConnected && (m_clipboardEntry || !pasteboardFileURLs().isEmpty());
}

// The internal entry takes precedence over the system clipboard. It is copied before awaiting, so
// clearing m_clipboardEntry during the paste leaves this paste's items unchanged.
QCoro::Task<> SFTPViewModel::pasteLocal(bool overwrite)
{
    if (m_isBusy)
        co_return;
    if (m_clipboardEntry) {
        const ClipboardEntry entry = *m_clipboardEntry;
        if (entry.source == FilePaneSource::remote)
            co_await transferRemoteToLocal(entry, overwrite);
        else
            co_await localPaste(entry, overwrite);
        co_return;
    }
    const QList<QUrl> urls = pasteboardFileURLs();
    if (!urls.isEmpty())
        co_await pasteExternalIntoLocal(urls);
}

// Mirrors pasteLocal, with the remote connection also required. A local entry becomes an upload, a
// remote one a copy or move on the server, and outside URLs an upload.
QCoro::Task<> SFTPViewModel::pasteRemote(bool overwrite)
{
    if (m_isBusy || !m_isRemoteConnected)
        co_return;
    if (m_clipboardEntry) {
        const ClipboardEntry entry = *m_clipboardEntry;
        if (entry.source == FilePaneSource::local)
            co_await transferLocalToRemote(entry, overwrite);
        else
            co_await remoteCopyMove(entry, overwrite);
        co_return;
    }
    const QList<QUrl> urls = pasteboardFileURLs();
    if (!urls.isEmpty())
        co_await uploadExternalURLs(urls);
}

// Applies only when overwriting. The first item for which PasteRules says the overwrite would
// remove its own source sets the error and returns true, so the caller stops before anything
// changes.
bool SFTPViewModel::refuseOverwriteOfSource(const QList<FileItem> &items, const QString &target, bool overwrite)
{
    if (!overwrite)
        return false;
    for (const FileItem &item : items) {
        if (PasteRules::overwriteRemovesSource(item, target)) {
            setStatusMessage(std::nullopt);
            setLastErrorMessage(SFTPModelTexts::overwriteRemovesSource(item.name));
            return true;
        }
    }
    return false;
}

// itemsToPaste filters the entry against the target folder, using cut or overwrite as its flag. If
// nothing remains, the clipboard is cleared and the user is told there is nothing to paste.
QCoro::Task<> SFTPViewModel::localPaste(ClipboardEntry entry, bool overwrite)
{
    const bool cut = entry.operation == ClipboardEntry::Operation::cut;
    const QString target = m_localURL.toLocalFile();
    const QList<FileItem> items = PasteRules::itemsToPaste(entry.items, target, cut || overwrite);
    if (items.isEmpty()) {
        setClipboardEntry(std::nullopt);
        setStatusMessage(SFTPModelTexts::nothingToPaste());
        co_return;
    }
    if (refuseOverwriteOfSource(items, target, overwrite))
        co_return;
    const std::shared_ptr<SFTPService> service = m_service;
    // Filled by the steps one after the other, read once they are all done or one failed.
    auto kept = std::make_shared<QStringList>();
    auto skipped = std::make_shared<int>(0);
    auto arrived = std::make_shared<QStringList>();
    QList<LocalTask> tasks;
    for (const FileItem &item : items) {
        // Each task forwards the directory that performLocalTasks reads just before running it.
        tasks << [service, item, cut, overwrite, kept, skipped, arrived](QString directory) {
            return pasteLocalItem(service, item, directory, cut, overwrite, kept, skipped, arrived);
        };
    }
    // Runs only when every item succeeded, so the clipboard is cleared only then. The message
    // joins the paste summary, the count of left-out entries and the names whose sources stayed.
    std::function<QString()> finish = [this, cut, overwrite, count = int(items.size()), kept, skipped] {
        setClipboardEntry(std::nullopt);
        QString end = SFTPModelTexts::pasteEnd(cut, overwrite, count) + SFTPModelTexts::copySkipped(*skipped);
        if (!kept->isEmpty())
            end += SFTPModelTexts::sourcesKept(*kept);
        return end;
    };
    const QString status = SFTPModelTexts::pasteStart(false, cut);
    const QPointer<SFTPViewModel> self(this);
    const bool done = co_await performLocalTasks(status, tasks, finish);
    // After a failed cut, items that already reached the folder leave the clipboard, so pasting
    // again moves only the rest.
    if (self && !done && cut)
        dropArrivedFromClipboard(entry.source, *arrived);
}

// Same filtering and overwrite check as localPaste. The item loop runs inside
// changingRemoteFolder, so a failure reloads the listing before runBatch receives the error.
QCoro::Task<> SFTPViewModel::remoteCopyMove(ClipboardEntry entry, bool overwrite)
{
    if (!m_isRemoteConnected || entry.items.isEmpty())
        co_return;
    const bool cut = entry.operation == ClipboardEntry::Operation::cut;
    const QString target = m_remotePath;
    const QList<FileItem> items = PasteRules::itemsToPaste(entry.items, target, cut || overwrite);
    if (items.isEmpty()) {
        setClipboardEntry(std::nullopt);
        setStatusMessage(SFTPModelTexts::nothingToPaste());
        co_return;
    }
    if (refuseOverwriteOfSource(items, target, overwrite))
        co_return;
    auto arrived = std::make_shared<QStringList>();
    std::function<QCoro::Task<>()> operation = [this, items, cut, overwrite, arrived] {
        return changingRemoteFolder(
            [this, items, cut, overwrite, arrived] { return copyMoveRemoteItems(items, cut, overwrite, arrived); });
    };
    // Built only for runBatch. It clears the clipboard and reloads the remote folder, then returns
    // the prepared summary.
    std::function<QCoro::Task<QString>()> finish =
        [this, end = SFTPModelTexts::pasteEnd(cut, overwrite, int(items.size()))] { return finishRemotePaste(end); };
    const QString start = SFTPModelTexts::pasteStart(true, cut);
    const QPointer<SFTPViewModel> self(this);
    const bool done = co_await runBatch(start, operation, finish, false);
    if (self && !done && cut)
        dropArrivedFromClipboard(entry.source, *arrived);
}

// For each item, overwriting lists the folder to find an entry of exactly the same name; otherwise
// a free name is chosen and no entry can be in the way. With nothing in the way, the item is moved
// or copied straight to the destination. Otherwise it is first moved or copied to a staging path
// beside the destination and then put in place. A failure throws out of the loop, and items that
// already arrived stay recorded in `arrived`.
QCoro::Task<> SFTPViewModel::copyMoveRemoteItems(QList<FileItem> items, bool cut, bool overwrite,
                                                 std::shared_ptr<QStringList> arrived)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    for (const FileItem &item : items) {
        // Read anew for each item, so every item goes to the folder shown at that moment.
        const QString directory = m_remotePath;
        std::optional<FileItem> existing;
        QString name = item.name;
        if (overwrite) {
            const QList<FileItem> listing = co_await service->listRemote(directory);
            if (!self)
                co_return;
            // Names as the bytes they are: "é" composed and decomposed are two entries.
            for (const FileItem &listed : listing) {
                if (listed.name == name) {
                    existing = listed;
                    break;
                }
            }
        } else {
            name = co_await service->uniqueRemoteName(item.name, directory);
            if (!self)
                co_return;
        }
        const QString destination = joinRemotePath(directory, name);
        if (!existing) {
            if (cut)
                co_await service->moveRemote(item.path, destination);
            else
                co_await service->copyRemote(item.path, destination);
            if (!self)
                co_return;
            arrived->append(item.path);
            continue;
        }
        // The entry in the way gives way only once its replacement is complete beside it.
        const bool files = item.kind != FileItemKind::directory && existing->kind != FileItemKind::directory;
        if (cut && files) {
            co_await service->replaceRemote(item.path, destination);
            if (!self)
                co_return;
            arrived->append(item.path);
            continue;
        }
        // The staging path is derived from the destination, so the replacement is built in the
        // same folder.
        const QString staged = temporaryUploadPath(destination);
        if (cut) {
            co_await service->moveRemote(item.path, staged);
        } else {
            std::exception_ptr copyFailure;
            try {
                co_await service->copyRemote(item.path, staged);
            } catch (...) {
                copyFailure = std::current_exception();
            }
            if (copyFailure) {
                // A failed copy may leave part of the staged entry behind. It is removed, any
                // error from that removal is ignored, and the copy's own error is rethrown.
                try {
                    co_await service->removeRemote(staged, item.kind);
                } catch (...) {
                }
                std::rethrow_exception(copyFailure);
            }
        }
        if (!self)
            co_return;
        std::exception_ptr placeFailure;
        try {
            if (files) {
                co_await service->replaceRemote(staged, destination);
            } else {
                // A folder cannot be replaced in one step. The existing entry is removed first,
                // and only then is the staged one moved into its name.
                co_await service->removeRemote(existing->path, existing->kind);
                co_await service->moveRemote(staged, destination);
            }
        } catch (...) {
            placeFailure = std::current_exception();
        }
        if (placeFailure) {
            // The staged entry is complete: a move goes back where it came from, a copy goes away.
            try {
                if (cut)
                    co_await service->moveRemote(staged, item.path);
                else
                    co_await service->removeRemote(staged, item.kind);
            } catch (...) {
                Logger::sftp().error(QStringLiteral("paste: the staged entry stays at ") + staged);
            }
            std::rethrow_exception(placeFailure);
        }
        if (!self)
            co_return;
        // Recorded only once the item stands at the destination.
        arrived->append(item.path);
    }
}

// Clears the clipboard before reloading, so the reload reflects a finished paste. It returns `end`
// unchanged as the status text.
QCoro::Task<QString> SFTPViewModel::finishRemotePaste(QString end)
{
    const QPointer<SFTPViewModel> self(this);
    setClipboardEntry(std::nullopt);
    co_await loadRemote(m_remotePath);
    co_return end;
}
