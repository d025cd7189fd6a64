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

// Runs a cut's `removal` of a source whose copy arrived whole at `target` and gives its answer, whether all of the
// source went; `removal` lives as long as that runs. A removal that fails, fails with SFTPServiceError
// sourceRemovalStopped, which names `target`.
QCoro::Task<bool> removeArrivedSource(QString target, std::function<QCoro::Task<bool>()> removal)
{
    std::exception_ptr failure;
    bool removed = false;
    try {
        removed = co_await removal();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(SFTPServiceError::sourceRemovalStoppedOr(target, failure));
    co_return removed;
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
        const QString destination = appendLocalPath(localDirectory, item.name);
        const bool folder = isFolderKind(item.kind);
        // A file replaces a file only once it is complete (the download's temporary file). Where a folder is involved,
        // the new entry is made under a temporary name beside the old one and takes its place once complete: a
        // failure on the way leaves the old entry whole, and the old folder's own files never mix into the new one.
        std::optional<QString> staged;
        if (overwrite) {
            const OutsideEntry existing = OutsideEntry::examine(destination);
            if (existing.exists && (folder || existing.isDirectory))
                staged = temporaryLocalPath(localDirectory);
        }
        const QString target = staged.value_or(destination);
        const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
        bool whole = true;
        // What a cut may remove here: only what arrived whole, while it still is that.
        auto transferred = std::make_shared<RemoteTreeTransferred>();
        auto version = std::make_shared<std::optional<RemoteFileVersion>>();
        std::exception_ptr failure;
        try {
            if (folder) {
                auto lastStatus = std::make_shared<std::optional<QString>>();
                DirectoryProgress progress = [throttler, lastStatus, self](const DirectoryTransferProgress &report) {
                    transferStatusHandler(report, *throttler, *lastStatus, self);
                };
                const QString name = QFileInfo(target).fileName();
                const DirectoryTransferResult result =
                    co_await service->downloadDirectory(item, localDirectory, progress, name, transferred);
                whole = result.skipped == 0;
            } else {
                TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
                // Named, not written into the co_await: g++ 12 destroys a conditional's temporary there twice.
                std::shared_ptr<std::optional<RemoteFileVersion>> arrivedVersion;
                if (cut)
                    arrivedVersion = version;
                co_await service->download(item, target, progress, arrivedVersion);
            }
            if (staged) {
                auto replace = [staged = *staged, destination] { replaceLocalItem(staged, destination); };
                co_await runInBackground(std::move(replace));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (staged && OutsideEntry::examine(*staged).exists) {
                auto remove = [service, staged = *staged] {
                    try {
                        service->removeLocal(staged);
                    } catch (...) {
                        Logger::sftp().error(QStringLiteral("download: the staged entry stays at ") + staged);
                    }
                };
                co_await runInBackground(std::move(remove));
            }
            std::rethrow_exception(failure);
        }
        if (!self)
            co_return;
        throttler->flush();
        if (!cut)
            continue;
        if (!whole) {
            kept->append(item.name);
            continue;
        }
        arrived->append(item.path);
        const std::function<QCoro::Task<bool>()> removal = [service, item, folder, version,
                                                            transferred]() -> QCoro::Task<bool> {
            // Everything arrived: what stays, stays because the server's side changed since it was read; a file
            // appended to or replaced since its download stays, whole.
            if (folder)
                co_return co_await service->removeRemoteTransferred(item.path, transferred);
            if (*version)
                co_return co_await service->removeRemoteDownloaded(item.path, item.kind, **version);
            co_return false;
        };
        const bool removed = co_await removeArrivedSource(destination, removal);
        if (!self)
            co_return;
        if (!removed)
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
        bool whole = true;
        // What a cut may remove here: only what went to the server.
        auto transferred = std::make_shared<LocalFileIdentities>();
        if (entry.isDirectory) {
            auto lastStatus = std::make_shared<std::optional<QString>>();
            DirectoryProgress progress = [throttler, lastStatus, self](const DirectoryTransferProgress &report) {
                transferStatusHandler(report, *throttler, *lastStatus, self);
            };
            const QString destination = joinRemotePath(remoteDirectory, name);
            // A folder in the way is replaced whole: the new tree goes up under a temporary name beside it and takes
            // its place only once complete, so a failure on the way leaves the old folder as it was.
            const std::optional<QString> staged =
                existing ? std::optional<QString>(temporaryUploadPath(destination)) : std::nullopt;
            std::exception_ptr failure;
            DirectoryTransferResult result;
            try {
                const QString remoteName = staged ? QFileInfo(*staged).fileName() : QString();
                result = co_await service->uploadDirectory(path, remoteDirectory, progress, remoteName, transferred);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                if (staged)
                    co_await removeStagedFolder(service, *staged);
                std::rethrow_exception(failure);
            }
            if (!self)
                co_return;
            if (staged)
                co_await replaceRemoteEntry(*staged, *existing);
            whole = result.skipped == 0;
        } else {
            FileItem file;
            file.name = name;
            file.path = path;
            file.kind = entry.uploadKind();
            file.size = entry.size;
            TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
            co_await service->upload(file, remoteDirectory, progress);
            transferred->insert(entry.identity);
        }
        if (!self)
            co_return;
        throttler->flush();
        if (!cut)
            continue;
        if (!whole) {
            kept->append(name);
            continue;
        }
        arrived->append(path);
        const std::function<QCoro::Task<bool>()> removal = [path, transferred] {
            return runInBackground([path, transferred] { return removeLocalTransferred(path, *transferred); });
        };
        const bool removed = co_await removeArrivedSource(joinRemotePath(remoteDirectory, name), removal);
        if (!self)
            co_return;
        if (!removed)
            kept->append(name);
    }
}

QCoro::Task<> SFTPViewModel::replaceRemoteEntry(QString staged, FileItem existing)
{
    const std::shared_ptr<SFTPService> service = m_service;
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
    co_await service->removeRemote(aside, existing.kind);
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
