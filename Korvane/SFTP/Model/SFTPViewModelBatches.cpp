// Copies and moves of several entries between the panes.
#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/ConnectionEnd.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/LocalMove.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/ProgressThrottler.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Model/ConnectionLossRule.h"
#include "Korvane/SFTP/Model/InvalidNameError.h"
#include "Korvane/SFTP/Model/ItemPlacement.h"
#include "Korvane/SFTP/Model/OutsideEntry.h"
#include "Korvane/SFTP/Model/PaneRules.h"
#include "Korvane/SFTP/Model/SFTPModelTexts.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"

#include <QFileInfo>

namespace {

bool isFolderKind(FileItemKind kind)
{
    return kind == FileItemKind::directory;
}

// The progress of a folder's transfer: its fraction through `throttler`, the text of the file it is at to `model`.
DirectoryProgress folderProgress(std::shared_ptr<ProgressThrottler> throttler, QPointer<SFTPViewModel> model)
{
    auto lastStatus = std::make_shared<std::optional<QString>>();
    return [throttler, lastStatus, model](const DirectoryTransferProgress &report) {
        SFTPViewModel::transferStatusHandler(report, *throttler, *lastStatus, model);
    };
}

// Removes a folder upload's staged tree that did not take its place; the local folder is still there. Returns the
// staged path where it stays, empty when it went.
QCoro::Task<QString> removeStagedFolder(std::shared_ptr<SFTPService> service, QString staged)
{
    std::exception_ptr failure;
    try {
        co_await service->removeRemote(staged, FileItemKind::directory);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return QString();
    Logger::sftp().error(QStringLiteral("upload: the staged folder stays at ") + staged + QStringLiteral(": ") +
                         ErrorDescription::of(failure).generic);
    co_return staged;
}

} // namespace

QCoro::Task<bool> SFTPViewModel::runBatch(QString start, std::function<QCoro::Task<>()> operation,
                                          std::function<QCoro::Task<QString>()> finish, bool withProgress)
{
    setIsBusy(true);
    setStatusMessage(start);
    if (withProgress)
        setTransferProgress(0.0);
    setLastErrorMessage(std::nullopt);

    const QPointer<SFTPViewModel> self(this);
    std::exception_ptr failure;
    std::optional<QString> end;
    try {
        co_await operation();
        if (self)
            end = co_await finish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        Logger::sftp().error(start + QStringLiteral(" failed: ") + ErrorDescription::of(failure).generic);
        // What arrived, or went, before the failure shows.
        co_await refreshLocal();
        if (!self)
            co_return false;
        setStatusMessage(std::nullopt);
        setLastErrorMessage(userFacingMessage(failure));
        if (isConnectionLost(failure))
            markConnectionLost();
    } else {
        setStatusMessage(end);
    }
    setIsBusy(false);
    if (withProgress)
        setTransferProgress(std::nullopt);
    co_return !failure;
}

QCoro::Task<> SFTPViewModel::download(QList<FileItem> items)
{
    if (!m_isRemoteConnected || m_isBusy || items.isEmpty())
        co_return;
    const ClipboardEntry entry{items, FilePaneSource::remote, ClipboardEntry::Operation::copy};
    co_await transferRemoteToLocal(entry, false);
}

QCoro::Task<> SFTPViewModel::transferRemoteToLocal(ClipboardEntry entry, bool overwrite)
{
    if (!m_isRemoteConnected || entry.items.isEmpty())
        co_return;
    const bool cut = entry.operation == ClipboardEntry::Operation::cut;
    const int count = int(entry.items.size());
    auto kept = std::make_shared<QStringList>();
    auto changed = std::make_shared<QStringList>();
    auto arrived = std::make_shared<QStringList>();
    std::function<QCoro::Task<>()> operation = [this, items = entry.items, cut, overwrite, kept, changed, arrived] {
        // A copy leaves the server as it was.
        auto download = [this, items, cut, overwrite, kept, changed, arrived] {
            return downloadItems(items, cut, overwrite, kept, changed, arrived);
        };
        return cut ? changingRemoteFolder(download) : download();
    };
    std::function<QCoro::Task<QString>()> finish = [this, cut, count, kept, changed] {
        return finishDownloads(cut, count, kept, changed);
    };
    const QString start = SFTPModelTexts::batchStart(true, cut);
    const QPointer<SFTPViewModel> self(this);
    const bool done = co_await runBatch(start, operation, finish, true);
    if (self && !done && cut)
        dropArrivedFromClipboard(entry.source, *arrived);
}

QCoro::Task<> SFTPViewModel::downloadItems(QList<FileItem> items, bool cut, bool overwrite,
                                           std::shared_ptr<QStringList> kept, std::shared_ptr<QStringList> changed,
                                           std::shared_ptr<QStringList> arrived)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    for (const FileItem &item : items) {
        // The server chose the name: it must name an entry of the local folder.
        if (!PaneRules::isPlainName(item.name))
            throw InvalidNameError(item.name);
        const QString localDirectory = m_localURL.toLocalFile();
        const bool folder = isFolderKind(item.kind);
        ItemPlacement placement;
        placement.destination = appendLocalPath(localDirectory, item.name);
        placement.move = cut;
        // A file replaces a file only once it is complete (the download's temporary file). Where a folder is involved,
        // the new entry is made under a temporary name beside the old one and takes its place once complete: a
        // failure on the way leaves the old entry whole, and the old folder's own files never mix into the new one.
        if (overwrite) {
            const OutsideEntry existing = OutsideEntry::examine(placement.destination);
            if (existing.exists && (folder || existing.isDirectory))
                placement.staged = temporaryLocalPath(localDirectory);
        }
        const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
        // What a cut may remove here: only what arrived whole, while it still is that.
        auto transferred = std::make_shared<RemoteTreeTransferred>();
        auto version = std::make_shared<std::optional<RemoteFileVersion>>();
        placement.copy = [service, item, folder, localDirectory, cut, throttler, transferred, version,
                          self](QString to) -> QCoro::Task<bool> {
            if (folder) {
                const DirectoryProgress progress = folderProgress(throttler, self);
                const QString name = QFileInfo(to).fileName();
                const DirectoryTransferResult result =
                    co_await service->downloadDirectory(item, localDirectory, progress, name, transferred);
                co_return result.skipped == 0;
            }
            TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
            // Named, not written into the co_await: g++ 12 destroys a conditional's temporary there twice.
            std::shared_ptr<std::optional<RemoteFileVersion>> arrivedVersion;
            if (cut)
                arrivedVersion = version;
            co_await service->download(item, to, progress, arrivedVersion);
            co_return true;
        };
        placement.discard = [](QString staged) { return runInBackground([staged] { discardLocalCopy(staged); }); };
        placement.place = [destination = placement.destination](QString staged) {
            return runInBackground([staged, destination] { replaceLocalItemByCopy(staged, destination); });
        };
        placement.removeSource = [service, item, folder, version, transferred]() -> QCoro::Task<bool> {
            // Everything arrived: what stays, stays because the server's side changed since it was read; a file
            // appended to or replaced since its download stays, whole.
            if (folder)
                co_return co_await service->removeRemoteTransferred(item.path, transferred);
            if (*version)
                co_return co_await service->removeRemoteDownloaded(item.path, item.kind, **version);
            co_return false;
        };
        placement.arrived = [arrived, path = item.path, throttler] {
            throttler->flush();
            arrived->append(path);
        };
        const ItemPlacement::Result result = co_await ItemPlacement::run(std::move(placement));
        if (!self)
            co_return;
        throttler->flush();
        if (cut && !result.whole)
            kept->append(item.name);
        else if (cut && !result.sourceRemoved)
            changed->append(item.name);
    }
}

QCoro::Task<QString> SFTPViewModel::finishDownloads(bool cut, int count, std::shared_ptr<QStringList> kept,
                                                    std::shared_ptr<QStringList> changed)
{
    const QPointer<SFTPViewModel> self(this);
    if (cut) {
        co_await loadRemote(m_remotePath);
        if (!self)
            co_return QString();
    }
    setClipboardEntry(std::nullopt);
    co_await refreshLocal();
    if (!self)
        co_return QString();
    QString end = SFTPModelTexts::batchEnd(true, cut, count);
    if (!kept->isEmpty())
        end += SFTPModelTexts::sourcesKept(*kept);
    if (!changed->isEmpty())
        end += SFTPModelTexts::changedSourcesKept(*changed, !kept->isEmpty());
    co_return end;
}

QCoro::Task<> SFTPViewModel::transferLocalToRemote(ClipboardEntry entry, bool overwrite)
{
    if (entry.items.isEmpty())
        co_return;
    const bool cut = entry.operation == ClipboardEntry::Operation::cut;
    const int count = int(entry.items.size());
    auto kept = std::make_shared<QStringList>();
    auto arrived = std::make_shared<QStringList>();
    std::function<QCoro::Task<>()> operation = [this, items = entry.items, cut, overwrite, kept, arrived] {
        return changingRemoteFolder(
            [this, items, cut, overwrite, kept, arrived] { return uploadItems(items, cut, overwrite, kept, arrived); });
    };
    std::function<QCoro::Task<QString>()> finish = [this, cut, count, kept] { return finishUploads(cut, count, kept); };
    const QString start = SFTPModelTexts::batchStart(false, cut);
    const QPointer<SFTPViewModel> self(this);
    const bool done = co_await runBatch(start, operation, finish, true);
    if (self && !done && cut)
        dropArrivedFromClipboard(entry.source, *arrived);
}

QCoro::Task<> SFTPViewModel::uploadItems(QList<FileItem> items, bool cut, bool overwrite,
                                         std::shared_ptr<QStringList> kept, std::shared_ptr<QStringList> arrived)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    for (const FileItem &item : items) {
        const QString path = item.path;
        const QString name = QFileInfo(path).fileName();
        const QString remoteDirectory = m_remotePath;
        // The entry itself decides, not the listing's kind: a link, also one to a folder, uploads as a file.
        const OutsideEntry entry = OutsideEntry::examine(path);
        std::optional<FileItem> existing;
        if (overwrite) {
            QList<FileItem> listing;
            try {
                listing = co_await service->listRemote(remoteDirectory);
            } catch (...) {
                // Without a listing nothing is removed; the upload itself tells whether the folder is usable.
            }
            if (!self)
                co_return;
            // Names as the bytes they are: "é" composed and decomposed are two entries.
            for (const FileItem &listed : listing) {
                if (listed.name == name) {
                    existing = listed;
                    break;
                }
            }
            // A file goes over a file through its own temporary name (the replacing upload); a file over a folder
            // needs the folder gone first.
            if (existing && !entry.isDirectory && isFolderKind(existing->kind)) {
                co_await service->removeRemote(existing->path, existing->kind);
                if (!self)
                    co_return;
                existing.reset();
            }
        }
        const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
        // What a cut may remove here: only what went to the server.
        auto transferred = std::make_shared<LocalFileIdentities>();
        ItemPlacement placement;
        placement.destination = joinRemotePath(remoteDirectory, name);
        placement.move = cut;
        if (entry.isDirectory) {
            // A folder in the way is replaced whole: the new tree goes up under a temporary name beside it and takes
            // its place only once complete, so a failure on the way leaves the old folder as it was.
            if (existing)
                placement.staged = temporaryUploadPath(placement.destination);
            placement.copy = [service, path, remoteDirectory, throttler, transferred,
                              self](QString to) -> QCoro::Task<bool> {
                const DirectoryProgress progress = folderProgress(throttler, self);
                const QString remoteName = QFileInfo(to).fileName();
                const DirectoryTransferResult result =
                    co_await service->uploadDirectory(path, remoteDirectory, progress, remoteName, transferred);
                co_return result.skipped == 0;
            };
            placement.discard = [service](QString staged) -> QCoro::Task<> {
                co_await removeStagedFolder(service, staged);
            };
            if (existing) {
                placement.place = [service, existing = *existing](QString staged) {
                    return replaceRemoteEntry(service, staged, existing);
                };
            }
        } else {
            FileItem file;
            file.name = name;
            file.path = path;
            file.kind = entry.uploadKind();
            file.size = entry.size;
            // The replacing upload puts the file in the place of one of its name itself.
            placement.copy = [service, file, remoteDirectory, throttler, transferred,
                              identity = entry.identity](QString) -> QCoro::Task<bool> {
                TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
                std::exception_ptr failure;
                try {
                    co_await service->upload(file, remoteDirectory, progress);
                } catch (...) {
                    failure = std::current_exception();
                }
                // The new file stands where only the old one's removal failed.
                if (!failure || SFTPServiceError::newEntryStands(failure))
                    transferred->insert(identity);
                if (failure)
                    std::rethrow_exception(failure);
                co_return true;
            };
        }
        placement.removeSource = [path, transferred] {
            return runInBackground([path, transferred] { return removeLocalTransferred(path, *transferred); });
        };
        placement.arrived = [arrived, path, throttler] {
            throttler->flush();
            arrived->append(path);
        };
        const ItemPlacement::Result result = co_await ItemPlacement::run(std::move(placement));
        if (!self)
            co_return;
        throttler->flush();
        if (cut && (!result.whole || !result.sourceRemoved))
            kept->append(name);
    }
}

QCoro::Task<> SFTPViewModel::replaceRemoteEntry(std::shared_ptr<SFTPService> service, QString staged, FileItem existing)
{
    const bool oldIsFolder = isFolderKind(existing.kind);
    const QString aside = replacedAsidePath(existing.path);
    std::exception_ptr failure;
    try {
        co_await service->moveRemote(existing.path, aside);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A refusal changed nothing, and the server's answer names the old entry's own path. A connection that ended
        // meanwhile may have seen the move done: the old entry is at either name then. Told before the removal, which
        // a connection that ends meanwhile fails too.
        const bool ended = connectionLostWith(*service, failure);
        const QString stagedLeft = co_await removeStagedFolder(service, staged);
        if (ended) {
            Logger::sftp().error(
                QStringLiteral("the connection ended while %1 was moved aside: the old entry is at %1 or at %2: %3")
                    .arg(existing.path, aside, ErrorDescription::of(failure).generic));
            throw SFTPServiceError::folderReplaceInterrupted(existing.path, aside, oldIsFolder, failure, stagedLeft,
                                                             false);
        }
        std::rethrow_exception(failure);
    }
    LocalRaceHook::reach(LocalRaceHook::Point::replacedEntryMovedAside, existing.path);
    try {
        co_await service->moveRemote(staged, existing.path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::exception_ptr backFailure;
        try {
            co_await service->moveRemote(aside, existing.path);
        } catch (...) {
            backFailure = std::current_exception();
        }
        // Told before the removal below, which a connection that ends meanwhile fails too.
        const bool ended =
            backFailure && (errorMeansConnectionLoss(failure) || connectionLostWith(*service, backFailure));
        // The uploaded folder did not take the place and goes: the local one is still there, and an upload again
        // needs no hidden leftover beside it.
        const QString stagedLeft = co_await removeStagedFolder(service, staged);
        if (ended) {
            // Either move may have been done without its answer: the old entry is at either name, and the uploaded
            // folder, unless the server refused it the place, too.
            const std::exception_ptr lost = errorMeansConnectionLoss(failure) ? failure : backFailure;
            Logger::sftp().error(
                QStringLiteral("the connection ended while %1 was replaced: the old entry is at %1 or at %2: %3")
                    .arg(existing.path, aside, ErrorDescription::of(lost).generic));
            SFTPServiceError interrupted = SFTPServiceError::folderReplaceInterrupted(
                existing.path, aside, oldIsFolder, lost, stagedLeft, !refusedByServer(failure));
            // Where the server surely did neither move, the old entry is only aside.
            if (requestNotDone(failure) && requestNotDone(backFailure))
                interrupted.oldEntryOnlyAside();
            throw interrupted;
        }
        if (backFailure) {
            Logger::sftp().error(QStringLiteral("%1 was not replaced (%2), and its old entry stays at %3: %4")
                                     .arg(existing.path, ErrorDescription::of(failure).generic, aside,
                                          ErrorDescription::of(backFailure).generic));
            throw SFTPServiceError::leftAsideForFolder(aside, oldIsFolder, stagedLeft);
        }
        Logger::sftp().error(QStringLiteral("%1 was not replaced, and its old entry is back in its place: %2")
                                 .arg(existing.path, ErrorDescription::of(failure).generic));
        // The server's refusal names the staged folder, which is gone by then, or which the user would take for the
        // old one; what the user needs to hear is that the path holds the old entry. A failure of the connection
        // stays what it is.
        if (refusedByServer(failure))
            throw SFTPServiceError::notReplacedByFolder(existing.path, oldIsFolder, failure, stagedLeft);
        std::rethrow_exception(failure);
    }
    LocalRaceHook::reach(LocalRaceHook::Point::replacedEntryToRemove, existing.path);
    try {
        co_await service->removeRemote(aside, existing.kind);
    } catch (...) {
        failure = std::current_exception();
    }
    // The batch logs the error, which names both places and why.
    if (failure)
        throw SFTPServiceError::oldEntryNotRemoved(existing.path, aside, failure);
}

QCoro::Task<QString> SFTPViewModel::finishUploads(bool cut, int count, std::shared_ptr<QStringList> kept)
{
    const QPointer<SFTPViewModel> self(this);
    if (cut) {
        co_await refreshLocal();
        if (!self)
            co_return QString();
    }
    setClipboardEntry(std::nullopt);
    co_await loadRemote(m_remotePath);
    if (!self)
        co_return QString();
    QString end = SFTPModelTexts::batchEnd(false, cut, count);
    if (!kept->isEmpty())
        end += SFTPModelTexts::sourcesKept(*kept);
    co_return end;
}
