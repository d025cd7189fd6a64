// Copies and moves of several entries between the panes.
#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/ProgressThrottler.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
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

} // namespace

QCoro::Task<> SFTPViewModel::runBatch(QString start, std::function<QCoro::Task<>()> operation,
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
        co_return;
    if (failure) {
        Logger::sftp().error(start + QStringLiteral(" failed: ") + ErrorDescription::of(failure).generic);
        setStatusMessage(std::nullopt);
        setLastErrorMessage(userFacingMessage(failure));
    } else {
        setStatusMessage(end);
    }
    setIsBusy(false);
    if (withProgress)
        setTransferProgress(std::nullopt);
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
    std::function<QCoro::Task<>()> operation = [this, items = entry.items, cut, overwrite, kept] {
        return downloadItems(items, cut, overwrite, kept);
    };
    std::function<QCoro::Task<QString>()> finish = [this, cut, count, kept] {
        return finishDownloads(cut, count, kept);
    };
    const QString start = SFTPModelTexts::batchStart(true, cut);
    co_await runBatch(start, operation, finish, true);
}

QCoro::Task<> SFTPViewModel::downloadItems(QList<FileItem> items, bool cut, bool overwrite,
                                           std::shared_ptr<QStringList> kept)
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
        if (overwrite) {
            // A file replaces a file only once it is complete (the download's ".part" file), and a folder goes into
            // a folder; only an entry of the other kind is in the way and goes first.
            const OutsideEntry existing = OutsideEntry::examine(destination);
            if (existing.exists && existing.isDirectory != folder) {
                auto remove = [service, destination] { service->removeLocal(destination); };
                co_await runInBackground(std::move(remove));
                if (!self)
                    co_return;
            }
        }
        const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
        bool whole = true;
        if (folder) {
            auto lastStatus = std::make_shared<std::optional<QString>>();
            DirectoryProgress progress = [throttler, lastStatus, self](const DirectoryTransferProgress &report) {
                transferStatusHandler(report, *throttler, *lastStatus, self);
            };
            const DirectoryTransferResult result = co_await service->downloadDirectory(item, localDirectory, progress);
            whole = result.skipped == 0;
        } else {
            TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
            co_await service->download(item, destination, progress);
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
        co_await service->removeRemote(item.path, item.kind);
        if (!self)
            co_return;
    }
}

QCoro::Task<QString> SFTPViewModel::finishDownloads(bool cut, int count, std::shared_ptr<QStringList> kept)
{
    const QPointer<SFTPViewModel> self(this);
    if (cut) {
        co_await loadRemote(m_remotePath);
        if (!self)
            co_return QString();
    }
    setClipboardEntry(std::nullopt);
    refreshLocal();
    QString end = SFTPModelTexts::batchEnd(true, cut, count);
    if (!kept->isEmpty())
        end += SFTPModelTexts::sourcesKept(*kept);
    co_return end;
}

QCoro::Task<> SFTPViewModel::transferLocalToRemote(ClipboardEntry entry, bool overwrite)
{
    if (entry.items.isEmpty())
        co_return;
    const bool cut = entry.operation == ClipboardEntry::Operation::cut;
    const int count = int(entry.items.size());
    auto kept = std::make_shared<QStringList>();
    std::function<QCoro::Task<>()> operation = [this, items = entry.items, cut, overwrite, kept] {
        return uploadItems(items, cut, overwrite, kept);
    };
    std::function<QCoro::Task<QString>()> finish = [this, cut, count, kept] { return finishUploads(cut, count, kept); };
    const QString start = SFTPModelTexts::batchStart(false, cut);
    co_await runBatch(start, operation, finish, true);
}

QCoro::Task<> SFTPViewModel::uploadItems(QList<FileItem> items, bool cut, bool overwrite,
                                         std::shared_ptr<QStringList> kept)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    for (const FileItem &item : items) {
        const QString path = item.path;
        const QString name = QFileInfo(path).fileName();
        const QString remoteDirectory = m_remotePath;
        // The entry itself decides, not the listing's kind: a link, also one to a folder, uploads as a file.
        const OutsideEntry entry = OutsideEntry::examine(path);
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
            for (const FileItem &existing : listing) {
                if (existing.name != name)
                    continue;
                if (isFolderKind(existing.kind) != entry.isDirectory) {
                    co_await service->removeRemote(existing.path, existing.kind);
                    if (!self)
                        co_return;
                }
                break;
            }
        }
        const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
        bool whole = true;
        if (entry.isDirectory) {
            auto lastStatus = std::make_shared<std::optional<QString>>();
            DirectoryProgress progress = [throttler, lastStatus, self](const DirectoryTransferProgress &report) {
                transferStatusHandler(report, *throttler, *lastStatus, self);
            };
            const DirectoryTransferResult result = co_await service->uploadDirectory(path, remoteDirectory, progress);
            whole = result.skipped == 0;
        } else {
            FileItem file;
            file.name = name;
            file.path = path;
            file.kind = FileItemKind::file;
            file.size = entry.size;
            TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
            co_await service->upload(file, remoteDirectory, progress);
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
        auto remove = [service, path] { service->removeLocal(path); };
        co_await runInBackground(std::move(remove));
        if (!self)
            co_return;
    }
}

QCoro::Task<QString> SFTPViewModel::finishUploads(bool cut, int count, std::shared_ptr<QStringList> kept)
{
    const QPointer<SFTPViewModel> self(this);
    if (cut)
        refreshLocal();
    setClipboardEntry(std::nullopt);
    co_await loadRemote(m_remotePath);
    if (!self)
        co_return QString();
    QString end = SFTPModelTexts::batchEnd(false, cut, count);
    if (!kept->isEmpty())
        end += SFTPModelTexts::sourcesKept(*kept);
    co_return end;
}
