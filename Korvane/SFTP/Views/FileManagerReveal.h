#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>

// "Im Dateimanager zeigen": asks the desktop's file manager (org.freedesktop.FileManager1.ShowItems on the session
// bus) to show an entry selected in its folder, without waiting for the answer. When no file manager answers, or it
// fails, or takes longer than the time-out, the entry's folder is opened instead.
class FileManagerReveal : public QObject {
    Q_OBJECT

public:
    // Opens a folder; QDesktopServices::openUrl by default.
    using FolderOpener = std::function<void(const QUrl &folder)>;

    explicit FileManagerReveal(QDBusConnection bus = QDBusConnection::sessionBus(),
                               std::chrono::milliseconds timeout = std::chrono::seconds(3),
                               FolderOpener openFolder = {}, QObject *parent = nullptr);

    void reveal(const QString &path);

Q_SIGNALS:
    // The file manager took the request (true), or the folder was opened instead (false).
    void finished(bool shownByFileManager);

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
    FolderOpener m_openFolder;
};
