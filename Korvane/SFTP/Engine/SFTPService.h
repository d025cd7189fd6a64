#pragma once

#include "Korvane/Platform/SSH/SSHClientAuthMethod.h"
#include "Korvane/Platform/SSH/SSHConnection.h"
#include "Korvane/Profiles/FileItem.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/SFTPTransfer.h"
#include "Korvane/SFTP/Engine/UploadTemporaries.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The SFTP engine of the browser: at most one connection of the in-process SSH client, with one SFTP session on
// it, for one profile at a time. Lives on the GUI thread; its network work runs on the connection's worker thread
// and is awaited.
class KeychainService;

class SFTPService : public QObject {
    Q_OBJECT

public:
    // Makes the client's login for a profile, right before a fresh connect. Its own failures arrive as
    // SFTPServiceError (missingPassword, privateKeyNotReadable); anything else it throws (the factory's other
    // SSHClientAuthError cases, a keyring error) passes through unchanged.
    using AuthenticationProvider = std::function<SSHClientAuthMethod(const SSHProfile &)>;
    // Throws when a profile's host text must not be connected to; runs before anything is read or sent.
    using HostCheck = std::function<void(const QString &host)>;
    // Turns a failure of a fresh connect that is not an SFTPServiceError into the error the caller receives (the
    // connection-error classification).
    using ConnectFailureMapper = std::function<std::exception_ptr(std::exception_ptr)>;
    using Clock = std::function<QDateTime()>;

    struct Dependencies {
        AuthenticationProvider makeAuthentication;
        // The OpenSSH-format file of accepted host keys; the server's key must be in it.
        QString knownHostsPath;
        // Runs before each fresh connect, before the host check (creates the known-hosts file when missing).
        std::function<void()> prepareKnownHosts;
        HostCheck checkHost;
        // Empty: the system's resolver.
        SSHConnectionOptions::Resolver resolve;
        // Empty: the client's SSHClientError reaches the caller unchanged.
        ConnectFailureMapper mapConnectFailure;
        std::chrono::milliseconds connectTimeout = SSHConnectionOptions::defaultConnectTimeout;
        std::chrono::milliseconds operationTimeout = SSHConnectionOptions::defaultOperationTimeout;
        // The moment of a listing, for the year of entries that show a time of day.
        Clock clock = [] { return QDateTime::currentDateTime(); };
        // The note of upload temporaries that could not be removed (see UploadTemporaries); empty: none is noted,
        // and none is removed at a connection's start.
        QString uploadTemporaryNote;
        uint64_t uploadNotedBeforeFrom = UploadTemporaries::defaultNotedBeforeFrom;
        // How long a change of that note waits for the lock of another Korvane process on it.
        std::chrono::milliseconds uploadNoteLockWait = UploadTemporaryNote::defaultLockWait;
        // What one listing, and one walk of a remote tree (a folder's download or removal), may take in.
        RemoteTreeLimits remoteTreeLimits;
    };

    // The application's seams: logins through SSHClientAuthFactory on `keychainService` (its own errors mapped to
    // SFTPServiceError), the host-text check of the key scan, the known-hosts mirror of KnownHostsService and the
    // connection-error classification.
    static Dependencies defaultDependencies(std::shared_ptr<const KeychainService> keychainService);

    // The service with defaultDependencies() on a KeychainService for the application's credentials.
    explicit SFTPService(QObject *parent = nullptr);
    explicit SFTPService(Dependencies dependencies, QObject *parent = nullptr);
    ~SFTPService() override;

    // Connects the profile and returns its canonical start directory. An open session of the same profile is
    // reused (connected anew when the server closed it meanwhile); any other connection is dropped first. The host
    // check, the known-hosts preparation and the login's making run on the thread pool, never on the calling
    // thread. Throws SFTPServiceError, the authentication provider's own errors, or what the connect-failure mapper
    // makes of the client's error. A fresh connection then removes the upload temporaries noted for its profile and
    // server, without being waited for: the operations asked for next queue behind it, and its failures are only
    // logged.
    QCoro::Task<QString> connect(SSHProfile profile);
    // Drops the connection at once and closes it in the background.
    void disconnect();
    // The server's canonical path of the profile's start directory ("." when blank, so the login directory).
    QCoro::Task<QString> resolveStartDirectory(SSHProfile profile);
    SSHClientAuthMethod makeAuthenticationMethod(const SSHProfile &profile) const;

    // Whether the session still answers: one REALPATH of "." (its answer is not used). Throws notConnected without an
    // open session, else the request's error.
    QCoro::Task<void> probeSession();

    // The entries of a remote directory in the display order, from one listing exchange.
    QCoro::Task<QList<FileItem>> listRemote(QString path);
    // The entries of a local directory in the display order. Throws LocalFileError.
    QList<FileItem> listLocal(const QString &directory) const;
    static QString localPermissions(const QString &path);

    // Transfers. Progress callbacks run on the connection's worker thread (hand them to a ProgressThrottler).
    // Uploads the local file `item` into `remoteDirectory` under its file name. Throws localItemIsDirectory for a
    // directory item, before anything else, and notConnected without a usable session.
    QCoro::Task<void> upload(FileItem item, QString remoteDirectory, TransferProgress progress);
    // Downloads the remote file `item` to `destinationPath` (see downloadFile()). With `arrived`, a look just before
    // the download opens the file (an LSTAT, for a link a STAT of its target) gives the time, and the download the
    // size, of what a move may remove afterwards; it stays empty unless that look showed a regular file.
    QCoro::Task<void> download(FileItem item, QString destinationPath, TransferProgress progress,
                               std::shared_ptr<std::optional<RemoteFileVersion>> arrived = {});
    // See uploadDirectoryTree(): `remoteName` names the remote folder instead of the local one's name, and
    // `transferred` receives the local files and folders sent.
    QCoro::Task<DirectoryTransferResult> uploadDirectory(QString localDirectory, QString remoteDirectory,
                                                         DirectoryProgress progress, QString remoteName = {},
                                                         std::shared_ptr<LocalFileIdentities> transferred = {});
    // See downloadDirectoryTree(): `localName` names the local folder instead of the item's name, and `transferred`
    // receives what arrived.
    QCoro::Task<DirectoryTransferResult> downloadDirectory(FileItem item, QString localDirectory,
                                                           DirectoryProgress progress, QString localName = {},
                                                           std::shared_ptr<RemoteTreeTransferred> transferred = {});
    // See removeRemoteTransferred(): true when `root` itself went.
    QCoro::Task<bool> removeRemoteTransferred(QString root, std::shared_ptr<const RemoteTreeTransferred> transferred);
    QCoro::Task<RemoteTreeWalk> collectRemoteTree(QString root);

    // Remote file operations; each tests the session first (notConnected).
    QCoro::Task<void> createRemoteDirectory(QString name, QString directory);
    // Within the item's directory; fails when the new name exists.
    QCoro::Task<void> renameRemote(FileItem item, QString newName);
    QCoro::Task<void> removeRemote(QString path, FileItemKind kind);
    // See removeDownloadedRemoteFile(): false when the file stays.
    QCoro::Task<bool> removeRemoteDownloaded(QString path, FileItemKind kind, RemoteFileVersion arrived);
    QCoro::Task<void> ensureRemoteDirectory(QString path);
    QCoro::Task<QString> uniqueRemoteName(QString wanted, QString directory);
    // "cp -R" on the server, run by a POSIX shell that reads it from its input (see remoteScriptCommand()); needs
    // only the SSH connection.
    QCoro::Task<void> copyRemote(QString source, QString destination);
    // A plain rename that fails when `destination` exists.
    QCoro::Task<void> moveRemote(QString source, QString destination);
    // Puts the complete entry `source` in the place of `destination` (see replaceRemotePath()).
    QCoro::Task<void> replaceRemote(QString source, QString destination);

    // Local file operations (see LocalFileOperations.h); they throw SystemError.
    void removeLocal(const QString &path) const;
    LocalCopyResult copyLocal(const QString &source, const QString &destination) const;
    QString renameLocal(const QString &path, const QString &newName) const;
    QString createLocalDirectory(const QString &name, const QString &directory) const;
    QString uniqueLocalName(const QString &wanted, const QString &directory) const;

    // The connection, for the browser's own probes and transfers; empty while disconnected. It may have died since
    // it was made: isSftpOpen() tells.
    const std::shared_ptr<SSHConnection> &sftpClient() const { return m_sftpClient; }
    const std::optional<QUuid> &connectedProfileID() const { return m_connectedProfileID; }

private:
    std::shared_ptr<SSHConnection> activeConnection() const;
    // Transfers may run long: only a stall of the operation time-out fails them.
    template<typename Result, typename Job> QCoro::Task<Result> runOnSession(Job job);
    [[noreturn]] void throwConnectFailure(std::exception_ptr failure) const;
    void removeNotedUploadTemporaries();

    Dependencies m_dependencies;
    std::shared_ptr<SSHConnection> m_sftpClient;
    std::optional<QUuid> m_connectedProfileID;
    // Those of m_sftpClient.
    std::shared_ptr<UploadTemporaries> m_uploadTemporaries;
};
