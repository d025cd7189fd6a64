/*
 * Keeps at most one SSH connection, together with the id of the profile it serves and the record
 * of upload temporaries for that server, and reaches the server through it. Each remote operation
 * packs its work into a job lambda that captures copies of its arguments and runs it on the
 * connection; most go through activeConnection(), which refuses when no SFTP session is open.
 * connect() reuses an open connection to the same profile and otherwise builds a new one:
 * authentication is prepared off the calling thread, then the connection connects, opens SFTP and
 * resolves the start directory. After every co_await that may outlive the service, a QPointer
 * check turns a destroyed service into notConnected. Local operations call their helpers directly,
 * and every outside service comes in through Dependencies.
 */
#include "Korvane/SFTP/Engine/SFTPService.h"

#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostTextCheck.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "Korvane/Profiles/SSHClientAuthFactory.h"
#include "Korvane/SFTP/Engine/CopyName.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/LocalListing.h"
#include "Korvane/SFTP/Engine/LocalMove.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemoteListing.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/RemoteTreeRemoval.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <memory>

namespace {

// Asks the server for the canonical form of `path` (its realpath answer) and throws an
// SSHClientError naming "realpath" when no answer comes back. The C string libssh returns is
// decoded into a QString before it is freed.
QString canonicalPath(SSHJobContext &context, const QString &path)
{
    sftp_session sftp = context.sftp();
    char *resolved = sftp_canonicalize_path(sftp, FileNameBytes::encode(path).constData());
    if (!resolved)
        throw SSHClientError::fromSftp(sftp, QStringLiteral("realpath"), path);
    const QString result = FileNameBytes::decode(resolved);
    ssh_string_free_char(resolved);
    return result;
}

} // namespace

// Two authentication failures, an unreadable key file and a missing password, become
// SFTPServiceError cases. The remaining four listed cases leave the switch and are rethrown as the
// original SSHClientAuthError.
SFTPService::Dependencies SFTPService::defaultDependencies(std::shared_ptr<const KeychainService> keychainService)
{
    Dependencies made;
    made.makeAuthentication = [factory = SSHClientAuthFactory(std::move(keychainService))](const SSHProfile &profile) {
        try {
            return factory.makeAuthenticationMethod(profile);
        } catch (const SSHClientAuthError &error) {
            switch (error.errorCase()) {
            case SSHClientAuthError::Case::privateKeyNotReadable:
                throw SFTPServiceError(SFTPServiceError::Case::privateKeyNotReadable, error.path());
            case SSHClientAuthError::Case::missingPassword:
                throw SFTPServiceError(SFTPServiceError::Case::missingPassword);
            case SSHClientAuthError::Case::privateKeyUnusable:
            case SSHClientAuthError::Case::privateKeyEncrypted:
            case SSHClientAuthError::Case::missingPassphrase:
            case SSHClientAuthError::Case::wrongPassphrase:
                break;
            }
            throw;
        }
    };
    // The lambda holds its own copy of the known-hosts service. The store path is read once, here,
    // when the dependencies are made.
    const KnownHostsService knownHosts;
    made.knownHostsPath = knownHosts.openSSHStoreURL();
    made.prepareKnownHosts = [knownHosts] { knownHosts.ensureOpenSSHStoreExists(); };
    made.checkHost = [](const QString &host) { checkedHostText(host); };
    made.mapConnectFailure = [](std::exception_ptr failure) {
        return std::make_exception_ptr(ConnectionError::classify(failure));
    };
    made.uploadTemporaryNote = UploadTemporaryNote::defaultPath();
    return made;
}

SFTPService::SFTPService(QObject *parent)
    : SFTPService(defaultDependencies(std::make_shared<KeychainService>()), parent)
{}

SFTPService::SFTPService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{}

// Closes the connection through disconnect(), which also clears the profile id and the temporaries
// record.
SFTPService::~SFTPService()
{
    disconnect();
}

SSHClientAuthMethod SFTPService::makeAuthenticationMethod(const SSHProfile &profile) const
{
    return m_dependencies.makeAuthentication(profile);
}

QCoro::Task<QString> SFTPService::connect(SSHProfile profile)
{
    Logger::sftp().info(
        QStringLiteral("connect() requested for profile %1 (%2)").arg(profile.name, JsonValues::uuidText(profile.id)));
    if (!profile.isValid())
        throw SFTPServiceError(SFTPServiceError::Case::invalidProfile);
    const QPointer<SFTPService> self(this);
    std::exception_ptr failure;

    // A connection is reused only when it exists, its SFTP session is open and it serves this same
    // profile. Resolving the start directory then also tests whether the connection is still
    // alive.
    if (m_sftpClient && m_sftpClient->isSftpOpen() && m_connectedProfileID == profile.id) {
        // The state of the last job may be old: a server that closed the idle connection since shows only now.
        const std::shared_ptr<SSHConnection> reused = m_sftpClient;
        try {
            co_return co_await resolveStartDirectory(profile);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            throw SFTPServiceError(SFTPServiceError::Case::notConnected);
        // The failure is passed on as it is when the reused connection is still open, since the
        // server then refused the request itself, or when another connection has taken its place
        // meanwhile. Only a connection that is still current and has closed leads to a new
        // connection.
        if (reused->isSftpOpen() || m_sftpClient != reused)
            std::rethrow_exception(failure);
        Logger::sftp().notice(QStringLiteral("the connection to %1 was lost while idle (%2); connecting anew")
                                  .arg(reused->endpoint(), ErrorDescription::of(failure).generic));
        // Cleared so that the failure check after the new connect() does not see this older
        // failure.
        failure = nullptr;
    }

    disconnect();
    // The keyring (D-Bus, which may hang), the key file and the known-hosts mirror are read off this thread.
    auto start = [checkHost = m_dependencies.checkHost, prepareKnownHosts = m_dependencies.prepareKnownHosts,
                  makeAuthentication = m_dependencies.makeAuthentication, profile] {
        if (checkHost)
            checkHost(profile.host);
        if (prepareKnownHosts)
            prepareKnownHosts();
        return makeAuthentication(profile);
    };
    SSHConnectionOptions options;
    options.authentication = co_await runInBackground(std::move(start));
    if (!self)
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    options.host = profile.host;
    options.port = int(profile.port);
    options.knownHostsPath = m_dependencies.knownHostsPath;
    options.resolve = m_dependencies.resolve;
    options.connectTimeout = m_dependencies.connectTimeout;
    options.operationTimeout = m_dependencies.operationTimeout;
    // The new connection is stored in the service only after it has connected and opened SFTP. A
    // failure before that leaves the service disconnected, because disconnect() already ran above.
    const auto connection = std::make_shared<SSHConnection>(std::move(options));

    try {
        co_await connection->connect();
        co_await connection->openSftp();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    if (failure) {
        Logger::sftp().error(QStringLiteral("connect() failed for profile %1: %2")
                                 .arg(JsonValues::uuidText(profile.id), ErrorDescription::of(failure).generic));
        throwConnectFailure(failure);
    }

    // The connection, the profile id and the temporaries record are set together. The record is
    // tied to this profile's host, port and user, so what it notes belongs to this server.
    m_sftpClient = connection;
    m_connectedProfileID = profile.id;
    m_uploadTemporaries = std::make_shared<UploadTemporaries>(
        UploadTemporaryNote(m_dependencies.uploadTemporaryNote, UploadTemporaryNote::defaultBootSource(),
                            m_dependencies.uploadNoteLockWait),
        UploadTemporaryNote::Server{profile.id, profile.host, int(profile.port), profile.username},
        m_dependencies.uploadNotedBeforeFrom);
    try {
        const QString startDirectory = co_await resolveStartDirectory(profile);
        Logger::sftp().info(QStringLiteral("connected profile %1, start directory %2")
                                .arg(JsonValues::uuidText(profile.id), startDirectory));
        // Starts only if the service still exists and this connection is still the current one,
        // since resolving the start directory awaited and a disconnect or reconnect may have
        // happened meanwhile.
        if (self && m_sftpClient == connection)
            removeNotedUploadTemporaries();
        co_return startDirectory;
    } catch (...) {
        failure = std::current_exception();
    }
    // The connection is closed here, but the service's state is cleared only if this connection is
    // still the current one, so a connection made meanwhile is kept.
    connection->close();
    if (!self)
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    Logger::sftp().error(QStringLiteral("connect() could not resolve the start directory of profile %1: %2")
                             .arg(JsonValues::uuidText(profile.id), ErrorDescription::of(failure).generic));
    if (m_sftpClient == connection)
        disconnect();
    throwConnectFailure(failure);
}

// Always throws. An SFTPServiceError passes unchanged; any other failure goes through
// mapConnectFailure when one is set, and otherwise is rethrown as it came.
void SFTPService::throwConnectFailure(std::exception_ptr failure) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const SFTPServiceError &) {
        throw;
    } catch (...) {
        if (m_dependencies.mapConnectFailure)
            std::rethrow_exception(m_dependencies.mapConnectFailure(failure));
        throw;
    }
}

// The job holds its own shared_ptr to the temporaries record, so the record stays alive even after
// disconnect() resets the member. The result of run() is not awaited.
void SFTPService::removeNotedUploadTemporaries()
{
    if (!m_uploadTemporaries->note().isEnabled())
        return;
    // Nothing waits for it: it logs what it could not do itself, and a connection that ends first takes it along.
    auto job = [temporaries = m_uploadTemporaries](SSHJobContext &context) { temporaries->removeNoted(context); };
    m_sftpClient->run(std::move(job));
}

// The member is emptied before close() runs, so nothing reads a connection that is closing. A
// second call finds it null and closes nothing.
void SFTPService::disconnect()
{
    const std::shared_ptr<SSHConnection> connection = std::exchange(m_sftpClient, nullptr);
    m_connectedProfileID.reset();
    m_uploadTemporaries.reset();
    if (connection) {
        Logger::sftp().info(QStringLiteral("disconnecting from %1").arg(connection->endpoint()));
        connection->close();
    }
}

// Returns a copy of the shared_ptr, so a job that is already running keeps its connection object
// even if disconnect() runs meanwhile.
std::shared_ptr<SSHConnection> SFTPService::activeConnection() const
{
    if (!m_sftpClient || !m_sftpClient->isSftpOpen())
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    return m_sftpClient;
}

// A start directory that is empty or only whitespace becomes ".", which the server resolves to its
// own current directory. For example, " /srv/data " is trimmed to "/srv/data" and then
// canonicalized.
QCoro::Task<QString> SFTPService::resolveStartDirectory(SSHProfile profile)
{
    const std::shared_ptr<SSHConnection> connection = activeConnection();
    QString startDirectory = profile.sftpStartDirectory.trimmed();
    if (startDirectory.isEmpty())
        startDirectory = QStringLiteral(".");
    // Named, not written into the co_await: g++ 12 destroys a capturing lambda there twice.
    auto job = [startDirectory](SSHJobContext &context) { return canonicalPath(context, startDirectory); };
    co_return co_await connection->run(std::move(job));
}

// One realpath round trip on "." whose answer is thrown away. Only whether it throws matters.
QCoro::Task<void> SFTPService::probeSession()
{
    const std::shared_ptr<SSHConnection> connection = activeConnection();
    auto job = [](SSHJobContext &context) { canonicalPath(context, QStringLiteral(".")); };
    co_await connection->run(std::move(job));
}

// `now` is read from the clock dependency on the calling thread before the job runs, and is handed
// to the listing together with the entry limit.
QCoro::Task<QList<FileItem>> SFTPService::listRemote(QString path)
{
    const std::shared_ptr<SSHConnection> connection = activeConnection();
    const QDateTime now = m_dependencies.clock();
    auto job = [path, now, entryLimit = m_dependencies.remoteTreeLimits.listingEntries](SSHJobContext &context) {
        return readRemoteDirectory(context, path, now, entryLimit);
    };
    co_return co_await connection->run(std::move(job));
}

QList<FileItem> SFTPService::listLocal(const QString &directory) const
{
    return listLocalDirectory(directory);
}

QString SFTPService::localPermissions(const QString &path)
{
    return ::localPermissions(path);
}

template<typename Result, typename Job> QCoro::Task<Result> SFTPService::runOnSession(Job job)
{
    const std::shared_ptr<SSHConnection> connection = activeConnection();
    co_return co_await connection->run(std::move(job));
}

// Folders are refused. The remote name is the local file's name inside `remoteDirectory`. A
// symbolic-link item has its link followed when the source is opened; for any other kind, a link
// at that path is refused.
QCoro::Task<void> SFTPService::upload(FileItem item, QString remoteDirectory, TransferProgress progress)
{
    if (item.kind == FileItemKind::directory)
        throw SFTPServiceError(SFTPServiceError::Case::localItemIsDirectory, item.path);
    const QString remotePath = joinRemotePath(remoteDirectory, QFileInfo(item.path).fileName());
    const UploadSourceLinks links =
        item.kind == FileItemKind::symbolicLink ? UploadSourceLinks::follow : UploadSourceLinks::refuse;
    auto job = [localPath = item.path, remotePath, progress, links,
                temporaries = m_uploadTemporaries](SSHJobContext &context) {
        // The local descriptor stays open for the whole upload and belongs to this job.
        const FileDescriptor local = openUploadSource(localPath, links);
        uploadOpenedFileReplacing(context, *temporaries, local.get(), localPath, remotePath, progress);
    };
    co_await runOnSession<void>(std::move(job));
}

// When `arrived` is given, the remote entry is looked at before the download. `*arrived` is set
// only when that look found a regular file, and it then pairs the size actually downloaded with
// the modification time seen before. This is the version that removeRemoteDownloaded() later
// compares against.
QCoro::Task<void> SFTPService::download(FileItem item, QString destinationPath, TransferProgress progress,
                                        std::shared_ptr<std::optional<RemoteFileVersion>> arrived)
{
    auto job = [item, destinationPath, progress, arrived](SSHJobContext &context) {
        std::optional<RemoteEntryLook> before;
        if (arrived)
            before = lookAtRemoteEntry(context, item.path, item.kind == FileItemKind::symbolicLink);
        const qint64 size = downloadFile(context, item.path, item.size, destinationPath, progress);
        if (arrived && before && before->kind == FileItemKind::file)
            *arrived = RemoteFileVersion{size, before->modifiedAt};
    };
    co_await runOnSession<void>(std::move(job));
}

// `transferred` may be null; the tree upload receives only its raw pointer.
QCoro::Task<DirectoryTransferResult> SFTPService::uploadDirectory(QString localDirectory, QString remoteDirectory,
                                                                  DirectoryProgress progress, QString remoteName,
                                                                  std::shared_ptr<LocalFileIdentities> transferred)
{
    auto job = [localDirectory, remoteDirectory, progress, remoteName, transferred,
                temporaries = m_uploadTemporaries](SSHJobContext &context) {
        return uploadDirectoryTree(context, *temporaries, localDirectory, remoteDirectory, progress, remoteName,
                                   transferred.get());
    };
    co_return co_await runOnSession<DirectoryTransferResult>(std::move(job));
}

// `now` is fixed when the call is made, so every listing of the walk uses the same time.
// `transferred`, which may be null, is handed to the walk as a raw pointer.
QCoro::Task<DirectoryTransferResult> SFTPService::downloadDirectory(FileItem item, QString localDirectory,
                                                                    DirectoryProgress progress, QString localName,
                                                                    std::shared_ptr<RemoteTreeTransferred> transferred)
{
    auto job = [item, localDirectory, progress, localName, transferred, now = m_dependencies.clock(),
                limits = m_dependencies.remoteTreeLimits](SSHJobContext &context) {
        return downloadDirectoryTree(context, item, localDirectory, progress, now, localName, limits,
                                     transferred.get());
    };
    co_return co_await runOnSession<DirectoryTransferResult>(std::move(job));
}

// `transferred` is dereferenced inside the job, so it must not be null. The `::` prefix calls the
// free function of that name rather than this member.
QCoro::Task<bool> SFTPService::removeRemoteTransferred(QString root,
                                                       std::shared_ptr<const RemoteTreeTransferred> transferred)
{
    auto job = [root, transferred, now = m_dependencies.clock(),
                entryLimit = m_dependencies.remoteTreeLimits.listingEntries](SSHJobContext &context) {
        return ::removeRemoteTransferred(context, root, *transferred, now, entryLimit);
    };
    co_return co_await runOnSession<bool>(std::move(job));
}

QCoro::Task<RemoteTreeWalk> SFTPService::collectRemoteTree(QString root)
{
    auto job = [root, now = m_dependencies.clock(), limits = m_dependencies.remoteTreeLimits](SSHJobContext &context) {
        return ::collectRemoteTree(context, root, now, limits);
    };
    co_return co_await runOnSession<RemoteTreeWalk>(std::move(job));
}

QCoro::Task<void> SFTPService::createRemoteDirectory(QString name, QString directory)
{
    auto job = [path = joinRemotePath(directory, name)](SSHJobContext &context) { makeRemoteDirectory(context, path); };
    co_await runOnSession<void>(std::move(job));
}

// The new name stays in the item's own folder. For example, "/a/b.txt" renamed to "c.txt" becomes
// "/a/c.txt", and a path without a slash gets the parent ".".
QCoro::Task<void> SFTPService::renameRemote(FileItem item, QString newName)
{
    QString parent = QFileInfo(item.path).path();
    if (!item.path.contains(QLatin1Char('/')))
        parent = QStringLiteral(".");
    auto job = [from = item.path, to = joinRemotePath(parent, newName)](SSHJobContext &context) {
        renameRemotePath(context, from, to);
    };
    co_await runOnSession<void>(std::move(job));
}

// A folder removal uses the tree limits and the clock reading taken here.
QCoro::Task<void> SFTPService::removeRemote(QString path, FileItemKind kind)
{
    auto job = [path, kind, now = m_dependencies.clock(), limits = m_dependencies.remoteTreeLimits](
                   SSHJobContext &context) { removeRemoteEntry(context, path, kind, now, limits); };
    co_await runOnSession<void>(std::move(job));
}

// The result comes from removeDownloadedRemoteFile(), which is given `arrived` to compare the
// remote file against.
QCoro::Task<bool> SFTPService::removeRemoteDownloaded(QString path, FileItemKind kind, RemoteFileVersion arrived)
{
    auto job = [path, kind, arrived](SSHJobContext &context) {
        return removeDownloadedRemoteFile(context, path, kind, arrived);
    };
    co_return co_await runOnSession<bool>(std::move(job));
}

QCoro::Task<void> SFTPService::ensureRemoteDirectory(QString path)
{
    auto job = [path](SSHJobContext &context) { ensureRemoteDirectoryAt(context, path); };
    co_await runOnSession<void>(std::move(job));
}

// The name is checked against the directory's listing as it was when read. A name that appears
// after that listing is not seen.
QCoro::Task<QString> SFTPService::uniqueRemoteName(QString wanted, QString directory)
{
    const QList<FileItem> listing = co_await listRemote(directory);
    QSet<QString> names;
    for (const FileItem &item : listing)
        names.insert(item.name);
    co_return firstFreeName(wanted, [&names](const QString &name) { return names.contains(name); });
}

// Runs a shell script over SSH instead of an SFTP request, so this checks only that the connection
// is up (isConnected), not that the SFTP session is open.
QCoro::Task<void> SFTPService::copyRemote(QString source, QString destination)
{
    if (!m_sftpClient || !m_sftpClient->isConnected())
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    auto job = [script = FileNameBytes::encode(remoteCopyScript(source, destination))](SSHJobContext &context) {
        runRemoteCommand(context, remoteScriptCommand(), script);
    };
    co_await m_sftpClient->run(std::move(job));
}

// A plain rename.
QCoro::Task<void> SFTPService::moveRemote(QString source, QString destination)
{
    auto job = [source, destination](SSHJobContext &context) { renameRemotePath(context, source, destination); };
    co_await runOnSession<void>(std::move(job));
}

// Unlike moveRemote(), this replaces an existing entry at `destination` through
// replaceRemotePath().
QCoro::Task<void> SFTPService::replaceRemote(QString source, QString destination)
{
    auto job = [source, destination](SSHJobContext &context) { replaceRemotePath(context, source, destination); };
    co_await runOnSession<void>(std::move(job));
}

// The local operations run right away on the caller's thread and need no connection.
void SFTPService::removeLocal(const QString &path) const
{
    removeLocalItem(path);
}

LocalCopyResult SFTPService::copyLocal(const QString &source, const QString &destination) const
{
    return copyLocalItem(source, destination);
}

QString SFTPService::renameLocal(const QString &path, const QString &newName) const
{
    return renameLocalItem(path, newName);
}

QString SFTPService::createLocalDirectory(const QString &name, const QString &directory) const
{
    return createLocalDirectoryNamed(name, directory);
}

QString SFTPService::uniqueLocalName(const QString &wanted, const QString &directory) const
{
    return uniqueLocalNameIn(wanted, directory);
}
