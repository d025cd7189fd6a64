/*
 * Turns a drag's data into a list of entries and, on a drop, starts a coroutine that copies,
 * downloads or uploads them through the view model. `providers` reads the data once, at drop time;
 * the coroutines hold the model only through a `QPointer` and stop once it is gone. The `accepts`
 * checks and the drop entries judge local files by the same clipboard parser.
 */
#include "Korvane/SFTP/Views/SFTPDropHandler.h"

#include "Korvane/Platform/Clipboard/ClipboardFileURLs.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/RemotePathMimeData.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>

namespace {

const QString uriListType = QStringLiteral("text/uri-list");

QString number(qsizetype n)
{
    return QString::number(n);
}

// A local file's URL from one line of a URI list, by the one rule of the desktop clipboard's file lists.
std::optional<QUrl> localFileURL(const QByteArray &line)
{
    // Wrapping the one line in its own list lets the clipboard's file-list parser judge it, so a
    // drop and a paste accept the same lines.
    QMimeData one;
    one.setData(uriListType, line);
    const QList<QUrl> urls = localFileURLs(one);
    if (urls.isEmpty())
        return std::nullopt;
    return urls.first();
}

// A URI list that names at least one file of this computer: a list of web addresses or of another host's files
// gives a pane nothing to do.
bool carriesLocalFiles(const QMimeData &data)
{
    if (!data.hasFormat(uriListType))
        return false;
    // The check runs on a copy holding only the URI list, the one format the parser is meant to
    // read here.
    QMimeData list;
    list.setData(uriListType, data.data(uriListType));
    return !localFileURLs(list).isEmpty();
}

// Remote rows are collected by looking up their path in the current remote listing, local files as
// URLs. The copy of local files runs first, then the download, each only when it has entries.
QCoro::Task<> dropIntoLocal(QPointer<SFTPViewModel> model, QList<SFTPDropHandler::Provider> providers)
{
    const Logger &log = Logger::sftp();
    log.info(QStringLiteral("LocalDrop: ") + number(providers.size()) + QStringLiteral(" provider(s) received"));
    QList<QUrl> urls;
    QList<FileItem> matched;
    for (qsizetype n = 0; n < providers.size(); ++n) {
        const SFTPDropHandler::Provider &provider = providers.at(n);
        if (provider.remotePath) {
            log.debug(QStringLiteral("LocalDrop[#") + number(n) + QStringLiteral("] sftpRemotePath -> ") +
                      *provider.remotePath);
            if (!model)
                co_return;
            bool found = false;
            for (const FileItem &item : model->remoteItems()) {
                // The first listing entry with exactly this path is taken; a path not in the
                // listing is logged and left out.
                if (item.path == *provider.remotePath) {
                    matched.append(item);
                    found = true;
                    break;
                }
            }
            if (!found)
                log.error(QStringLiteral("LocalDrop[#") + number(n) +
                          QStringLiteral("] kein passendes RemoteItem für Pfad gefunden"));
            continue;
        }
        if (provider.fileURL) {
            log.debug(QStringLiteral("Drop[#") + number(n) + QStringLiteral("] item is URL -> ") +
                      provider.fileURL->toLocalFile());
            urls.append(*provider.fileURL);
        } else {
            log.error(QStringLiteral("Drop[#") + number(n) +
                      QStringLiteral("] kein verwertbarer item-Typ – Drop verworfen"));
        }
    }
    if (!model)
        co_return;
    if (!urls.isEmpty()) {
        // Files whose parent folder is the shown local folder are skipped: with "/u/docs" shown,
        // "/u/docs/a.txt" is left alone and "/u/b.txt" is copied. `cleanPath` on both sides keeps
        // "." or a trailing slash from making the same folder look different.
        const QString current = QDir::cleanPath(model->localURL().toLocalFile());
        QList<QUrl> elsewhere;
        for (const QUrl &url : urls) {
            if (QDir::cleanPath(QFileInfo(url.toLocalFile()).path()) != current)
                elsewhere.append(url);
        }
        if (!elsewhere.isEmpty()) {
            co_await model->pasteExternalIntoLocal(elsewhere);
            // Checked after the await, since the model may be destroyed while the coroutine waits.
            if (!model)
                co_return;
        } else {
            log.info(
                QString::fromUtf8("LocalDrop: alle Finder-URLs kommen aus dem aktuellen Verzeichnis – uebersprungen"));
        }
    }
    if (!matched.isEmpty()) {
        log.info(QStringLiteral("LocalDrop: ") + number(matched.size()) +
                 QStringLiteral(" Remote-Item(s) werden heruntergeladen"));
        co_await model->download(matched);
    }
    if (urls.isEmpty() && matched.isEmpty())
        log.error(QString::fromUtf8("LocalDrop: keine verwertbaren Items – Drop verworfen"));
}

// Only local file URLs are used; an entry without one, a remote path included, is logged as
// unusable.
QCoro::Task<> dropIntoRemote(QPointer<SFTPViewModel> model, QList<SFTPDropHandler::Provider> providers)
{
    const Logger &log = Logger::sftp();
    log.info(QStringLiteral("Drop: ") + number(providers.size()) + QStringLiteral(" provider(s) received"));
    QList<QUrl> urls;
    for (qsizetype n = 0; n < providers.size(); ++n) {
        const SFTPDropHandler::Provider &provider = providers.at(n);
        log.debug(QStringLiteral("Drop[#") + number(n) + QStringLiteral("] registeredTypes=[") +
                  provider.formats.join(QStringLiteral(", ")) + QLatin1Char(']'));
        if (provider.fileURL) {
            log.debug(QStringLiteral("Drop[#") + number(n) + QStringLiteral("] item is URL -> ") +
                      provider.fileURL->toLocalFile());
            urls.append(*provider.fileURL);
        } else {
            log.error(QStringLiteral("Drop[#") + number(n) +
                      QString::fromUtf8("] kein verwertbarer item-Typ – Drop verworfen"));
        }
    }
    log.info(QStringLiteral("Drop: ") + number(urls.size()) + QStringLiteral(" URL(s) extracted"));
    if (urls.isEmpty()) {
        log.error(QString::fromUtf8("Drop: keine verwertbare URL extrahiert – Upload uebersprungen"));
        co_return;
    }
    // The model is checked just before the single await.
    if (model)
        co_await model->uploadExternalURLs(urls);
}

} // namespace

QList<SFTPDropHandler::Provider> SFTPDropHandler::providers(const QMimeData *data)
{
    QList<Provider> result;
    if (!data)
        return result;
    // A remote row carries its path alone.
    if (const std::optional<QString> path = RemotePathMimeData::remotePathOf(data)) {
        // The remote path wins over any URI list the same data may carry: the result is that one
        // entry.
        Provider provider;
        provider.remotePath = *path;
        result.append(provider);
        return result;
    }
    if (!data->hasFormat(uriListType))
        return result;
    // Lines are split on "\n" and trimmed, so a "\r\n" list yields the same lines as a "\n" one.
    for (const QByteArray &raw : data->data(uriListType).split('\n')) {
        const QByteArray line = raw.trimmed();
        // Blank lines and comments are no entries of the list.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        Provider provider;
        // Every non-comment line becomes an entry even when it names no local file; its `fileURL`
        // is then empty and the drop coroutine logs it.
        provider.line = line;
        provider.fileURL = localFileURL(line);
        provider.formats = data->formats();
        result.append(provider);
    }
    return result;
}

bool SFTPDropHandler::acceptsLocal(const QMimeData *data)
{
    return data && (RemotePathMimeData::remotePathOf(data) || carriesLocalFiles(*data));
}

bool SFTPDropHandler::acceptsRemote(const QMimeData *data)
{
    return data && !RemotePathMimeData::remotePathOf(data) && carriesLocalFiles(*data);
}

SFTPDropHandler::SFTPDropHandler(SFTPViewModel *viewModel, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
{}

bool SFTPDropHandler::handleLocalDrop(const QMimeData *data)
{
    // A busy model refuses the drop before anything is read.
    if (!m_viewModel || m_viewModel->isBusy())
        return false;
    // The entries are read here, while `data` is valid; the coroutine gets copies of them and the
    // model as a `QPointer`, and the task is not awaited, so true comes back without waiting for
    // the transfer.
    [[maybe_unused]] QCoro::Task<> running = dropIntoLocal(m_viewModel, providers(data));
    return true;
}

bool SFTPDropHandler::handleRemoteDrop(const QMimeData *data)
{
    if (!m_viewModel || !m_viewModel->isRemoteConnected() || m_viewModel->isBusy())
        return false;
    [[maybe_unused]] QCoro::Task<> running = dropIntoRemote(m_viewModel, providers(data));
    return true;
}
