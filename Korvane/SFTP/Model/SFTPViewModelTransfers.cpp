// The browser's transfers of one selected file, and uploads of files and folders from outside.
#include "Korvane/Platform/Clipboard/FileClipboard.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/Notifications/FreedesktopNotifier.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/ProgressThrottler.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Model/InvalidNameError.h"
#include "Korvane/SFTP/Model/OutsideEntry.h"
#include "Korvane/SFTP/Model/PaneRules.h"
#include "Korvane/SFTP/Model/SFTPModelTexts.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Model/UploadCounters.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>

namespace {

// Renders a bool as "true" or "false" for log lines.
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The generic description used in logs, distinct from the user-facing message shown in the pane.
QString plainDescription(const std::exception_ptr &error)
{
    return ErrorDescription::of(error).generic;
}

} // namespace

// Replaces the notifier. A null notifier is accepted, and notifyUploadFinished then creates one on
// first use.
void SFTPViewModel::setNotifier(std::shared_ptr<UserNotifier> notifier)
{
    m_notifier = std::move(notifier);
}

// Disconnects every connection from the previous clipboard to this model, then connects the new
// clipboard's change signal. pasteboardChanged is emitted once so that the paste state is read
// again. With a null clipboard, pasteboardFileURLs returns an empty list.
void SFTPViewModel::setFileClipboard(std::shared_ptr<FileClipboard> clipboard)
{
    if (m_fileClipboard)
        QObject::disconnect(m_fileClipboard.get(), nullptr, this, nullptr);
    m_fileClipboard = std::move(clipboard);
    if (m_fileClipboard)
        QObject::connect(m_fileClipboard.get(), &FileClipboard::changed, this, &SFTPViewModel::pasteboardChanged);
    Q_EMIT pasteboardChanged();
}

QList<QUrl> SFTPViewModel::pasteboardFileURLs() const
{
    return m_fileClipboard ? m_fileClipboard->fileURLs() : QList<QUrl>();
}

// Each call makes a fresh throttler using the default interval and minimum change. It forwards the
// values it lets through to setTransferProgress.
std::shared_ptr<ProgressThrottler> SFTPViewModel::makeThrottler()
{
    return std::make_shared<ProgressThrottler>(ProgressThrottler::defaultInterval,
                                               ProgressThrottler::defaultMinimumDelta, this,
                                               [this](double value) { setTransferProgress(value); });
}

// Progress starts at 0 and is cleared to nullopt at the end of both outcomes, unless the model was
// destroyed. On success the status is left to the operation, which sets its own finishing message.
// On failure the status is cleared and the user-facing message is shown.
QCoro::Task<> SFTPViewModel::performTransfer(QString status, std::function<QCoro::Task<>()> operation)
{
    setIsBusy(true);
    setTransferProgress(0.0);
    setStatusMessage(status);
    setLastErrorMessage(std::nullopt);

    const QPointer<SFTPViewModel> self(this);
    std::exception_ptr failure;
    try {
        co_await operation();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Logger::sftp().error(QStringLiteral("performTransfer caught: ") + plainDescription(failure));
        setStatusMessage(std::nullopt);
        setLastErrorMessage(userFacingMessage(failure));
        if (isConnectionLost(failure))
            markConnectionLost();
    }
    setIsBusy(false);
    setTransferProgress(std::nullopt);
}

// Does nothing without a selected local item or when canUpload is false.
QCoro::Task<> SFTPViewModel::uploadSelected()
{
    const std::optional<FileItem> item = selectedLocalItem();
    if (!item || !canUpload())
        co_return;
    auto operation = [this, item = *item] { return uploadFile(item); };
    co_await performTransfer(SFTPModelTexts::uploadRunning(), operation);
}

// Uploads into the remote folder shown when the call was made. changingRemoteFolder reloads the
// listing if the upload fails.
QCoro::Task<> SFTPViewModel::uploadFile(FileItem item)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
    TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
    // Named, not written into the co_await: g++ 12 destroys a temporary there twice.
    const std::function<QCoro::Task<>()> upload = [service, item, directory = m_remotePath, progress] {
        return service->upload(item, directory, progress);
    };
    co_await changingRemoteFolder(upload);
    if (!self)
        co_return;
    // Delivers any fraction the throttler held back before the listing reloads.
    throttler->flush();
    co_await loadRemote(m_remotePath);
    if (!self)
        co_return;
    setStatusMessage(SFTPModelTexts::uploadFinished());
}

QCoro::Task<> SFTPViewModel::downloadSelected()
{
    const std::optional<FileItem> item = selectedRemoteItem();
    if (!item || !canDownload())
        co_return;
    auto operation = [this, item = *item] { return downloadFile(item); };
    co_await performTransfer(SFTPModelTexts::downloadRunning(), operation);
}

// The name check throws before any transfer. performTransfer catches the error and shows it like
// any other failure. The destination is the current local folder joined with the server's name for
// the item. Only the local pane is refreshed, because the remote folder is unchanged.
QCoro::Task<> SFTPViewModel::downloadFile(FileItem item)
{
    // The server chose the name: it must name an entry of the local folder, not one elsewhere.
    if (!PaneRules::isPlainName(item.name))
        throw InvalidNameError(item.name);
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
    TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
    const QString destination = appendLocalPath(m_localURL.toLocalFile(), item.name);
    co_await service->download(item, destination, progress);
    if (!self)
        co_return;
    throttler->flush();
    co_await refreshLocal();
    if (!self)
        co_return;
    setStatusMessage(SFTPModelTexts::downloadFinished());
}

// Sends each fraction to the throttler, but posts the per-file status only when its text differs
// from the last one. Several reports for the same file therefore post a single status. If no
// application object exists, no status is posted.
void SFTPViewModel::transferStatusHandler(const DirectoryTransferProgress &progress, ProgressThrottler &throttler,
                                          std::optional<QString> &lastStatus, QPointer<SFTPViewModel> model)
{
    throttler.report(progress.fraction);
    QString text = SFTPModelTexts::directoryFileStatus(progress.index, progress.count, progress.relativePath);
    if (lastStatus == text)
        return;
    lastStatus = text;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // Queued on the application object behind the progress deliveries already decided, as ProgressThrottler queues
    // them. The model is looked at only on the GUI thread, where it is destroyed: this thread never touches it.
    QMetaObject::invokeMethod(
        application,
        [model = std::move(model), text = std::move(text)] {
            if (model)
                model->setStatusMessage(text);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> SFTPViewModel::uploadExternalURLs(QList<QUrl> urls)
{
    Logger::sftp().info(QStringLiteral("uploadExternalURLs: ") + QString::number(urls.size()) +
                        QStringLiteral(" URL(s) requested, connected=") + flag(m_isRemoteConnected) +
                        QStringLiteral(", busy=") + flag(m_isBusy));
    if (!m_isRemoteConnected || m_isBusy || urls.isEmpty()) {
        Logger::sftp().error(QStringLiteral("uploadExternalURLs early-return"));
        co_return;
    }
    // A dropped or pasted "file:///" would walk the whole file system into the remote folder.
    for (const QUrl &url : urls) {
        if (QDir::cleanPath(url.toLocalFile()) == QStringLiteral("/")) {
            setStatusMessage(std::nullopt);
            setLastErrorMessage(userFacingMessage(SFTPServiceError(SFTPServiceError::Case::rootNotUploaded)));
            co_return;
        }
    }
    const QPointer<SFTPViewModel> self(this);
    // Shared between the upload loop and nothing else here. The loop fills it in and reads it once
    // all entries are done.
    auto counters = std::make_shared<UploadCounters>();
    auto operation = [this, urls, counters]() -> QCoro::Task<> {
        return changingRemoteFolder([this, urls, counters] { return uploadExternalEntries(urls, counters); });
    };
    co_await performTransfer(SFTPModelTexts::externalUploadRunning(), operation);
}

// Examines each URL. A folder goes through uploadDirectory with a per-file status; a readable file
// is described as a FileItem from the examined data and uploaded. Anything else is counted as
// unreadable and skipped without failing. An upload error is logged and rethrown, which ends the
// loop; entries uploaded before it stay on the server. After the loop the remote folder is
// reloaded, the summary is shown and a notification is posted when the counters call for one.
QCoro::Task<> SFTPViewModel::uploadExternalEntries(QList<QUrl> urls, std::shared_ptr<UploadCounters> counters)
{
    const QPointer<SFTPViewModel> self(this);
    const std::shared_ptr<SFTPService> service = m_service;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QString name = QFileInfo(path).fileName();
        const QString tag = QStringLiteral("uploadExternalURLs[") + name + QStringLiteral("] ");
        Logger::sftp().info(tag + QStringLiteral("start; remoteDir=") + m_remotePath);
        const OutsideEntry entry = OutsideEntry::examine(path);

        if (entry.isDirectory) {
            Logger::sftp().info(tag + QStringLiteral("starting directory upload"));
            const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
            // One per folder, held by shared_ptr so that every copy of the progress callback
            // compares against the same last status.
            auto lastStatus = std::make_shared<std::optional<QString>>();
            DirectoryProgress progress = [throttler, lastStatus, self](const DirectoryTransferProgress &report) {
                transferStatusHandler(report, *throttler, *lastStatus, self);
            };
            DirectoryTransferResult result;
            try {
                result = co_await service->uploadDirectory(path, m_remotePath, progress);
            } catch (...) {
                Logger::sftp().error(tag + QStringLiteral("dir FAILED: ") + plainDescription(std::current_exception()));
                throw;
            }
            if (!self)
                co_return;
            throttler->flush();
            Logger::sftp().info(tag + QStringLiteral("dir done: files=") + QString::number(result.files) +
                                QStringLiteral(" dirs=") + QString::number(result.directories) +
                                QStringLiteral(" skipped=") + QString::number(result.skipped));
            counters->files += result.files;
            // Counts each dropped folder once. Its subfolders, `result.directories`, appear only
            // in the log.
            counters->folders += 1;
            counters->skippedSpecial += result.skipped;
        } else if (entry.isReadableFile) {
            FileItem item;
            item.name = name;
            item.path = path;
            item.kind = entry.uploadKind();
            item.size = entry.size;
            item.modifiedAt = entry.modificationDate;
            Logger::sftp().info(tag + QStringLiteral("calling service.upload (size=") + QString::number(entry.size) +
                                QLatin1Char(')'));
            const std::shared_ptr<ProgressThrottler> throttler = makeThrottler();
            TransferProgress progress = [throttler](double fraction) { throttler->report(fraction); };
            try {
                co_await service->upload(item, m_remotePath, progress);
            } catch (...) {
                Logger::sftp().error(tag + QStringLiteral("FAILED: ") + plainDescription(std::current_exception()));
                throw;
            }
            if (!self)
                co_return;
            throttler->flush();
            Logger::sftp().info(tag + QStringLiteral("OK"));
            counters->files += 1;
        } else {
            Logger::sftp().error(tag + QStringLiteral("not readable at path=") + path);
            counters->skippedUnreadable += 1;
        }
    }

    co_await loadRemote(m_remotePath);
    if (!self)
        co_return;
    setStatusMessage(counters->summary());
    Logger::sftp().info(QStringLiteral("uploadExternalURLs done: files=") + QString::number(counters->files) +
                        QStringLiteral(" dirs=") + QString::number(counters->folders) +
                        QStringLiteral(" skippedSpecial=") + QString::number(counters->skippedSpecial) +
                        QStringLiteral(" skippedUnreadable=") + QString::number(counters->skippedUnreadable));
    if (counters->warrantsNotification())
        notifyUploadFinished(counters->files);
}

// Creates a desktop notifier on the session bus the first time it is needed, when none was set.
void SFTPViewModel::notifyUploadFinished(int files)
{
    if (!m_notifier)
        m_notifier = std::make_shared<FreedesktopNotifier>(QDBusConnection::sessionBus());
    m_notifier->post(SFTPModelTexts::uploadFinished(), SFTPModelTexts::uploadNotificationBody(files, m_remotePath));
}
