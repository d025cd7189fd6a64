/*
 * Shows a local path in the desktop file manager over D-Bus, opening the containing folder as a
 * fallback. reveal sends ShowItems without blocking; a watcher later emits finished(true) on
 * success, or logs the error, opens the folder through the opener and emits finished(false). With
 * no bus connection the fallback runs at once, and finished is emitted before reveal returns.
 */
#include "Korvane/SFTP/Views/FileManagerReveal.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

FileManagerReveal::FileManagerReveal(QDBusConnection bus, std::chrono::milliseconds timeout, FolderOpener openFolder,
                                     QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_timeout(timeout)
    , m_openFolder(std::move(openFolder))
{
    // An empty opener is replaced here, so the fallback never calls an empty std::function.
    if (!m_openFolder)
        m_openFolder = [](const QUrl &folder) { QDesktopServices::openUrl(folder); };
}

void FileManagerReveal::reveal(const QString &path)
{
    // QUrl keeps a percent-encoded byte that is no UTF-8 as it is.
    const QUrl folder = QUrl::fromEncoded(FileNameBytes::fileURI(QFileInfo(path).absolutePath()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URI from the name's bytes, percent-encoded, so that any byte of a name survives.
    const QString uri = QString::fromLatin1(FileNameBytes::fileURI(path));
    // ShowItems takes a list of URIs and a startup id; the startup id sent is empty.
    call << QStringList{uri} << QString();
    if (!m_bus.isConnected()) {
        m_openFolder(folder);
        Q_EMIT finished(false);
        return;
    }
    // A file manager that does not answer within m_timeout produces an error reply, which takes
    // the fallback branch below.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_timeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, folder] {
        // deleteLater is used because the watcher is still emitting the signal that runs this
        // code.
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (!reply.isError()) {
            Q_EMIT finished(true);
            return;
        }
        Logger::sftp().info(QStringLiteral("ShowItems failed, opening the folder instead: ") + reply.error().message());
        m_openFolder(folder);
        Q_EMIT finished(false);
    });
}
