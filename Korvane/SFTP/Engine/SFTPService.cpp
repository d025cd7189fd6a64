#include "Korvane/SFTP/Engine/SFTPService.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostTextCheck.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/SFTP/Engine/LocalListing.h"
#include "Korvane/SFTP/Engine/RemoteListing.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Engine/SSHClientAuthError.h"
#include "Korvane/SFTP/Engine/SSHClientAuthFactory.h"
#include "Korvane/SFTP/Engine/SSHClientError.h"

#include <QCoroFuture>
#include <QPointer>
#include <memory>

namespace {

QString profileText(const SSHProfile &profile)
{
    return profile.id.toString(QUuid::WithoutBraces).toUpper();
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &appError) {
        return appError.debugDescription();
    } catch (const std::exception &other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

QString canonicalPath(SSHJobContext &context, const QString &path)
{
    sftp_session sftp = context.sftp();
    char *resolved = sftp_canonicalize_path(sftp, path.toUtf8().constData());
    if (!resolved)
        throw SSHClientError::fromSftp(sftp, QStringLiteral("realpath"), path);
    const QString result = QString::fromUtf8(resolved);
    ssh_string_free_char(resolved);
    return result;
}

struct DirectoryCloser {
    void operator()(sftp_dir directory) const { sftp_closedir(directory); }
};

QList<FileItem> readRemoteDirectory(SSHJobContext &context, const QString &path, const QDateTime &now)
{
    sftp_session sftp = context.sftp();
    std::unique_ptr<sftp_dir_struct, DirectoryCloser> directory(sftp_opendir(sftp, path.toUtf8().constData()));
    if (!directory)
        throw SSHClientError::fromSftp(sftp, QStringLiteral("opendir"), path);
    QList<RemoteDirectoryEntry> entries;
    while (sftp_attributes attributes = sftp_readdir(sftp, directory.get())) {
        entries.append(RemoteDirectoryEntry{QString::fromUtf8(attributes->name ? attributes->name : ""),
                                            QString::fromUtf8(attributes->longname ? attributes->longname : "")});
        sftp_attributes_free(attributes);
        context.progress();
    }
    if (!sftp_dir_eof(directory.get()))
        throw SSHClientError::fromSftp(sftp, QStringLiteral("readdir"), path);
    return makeRemoteItems(path, entries, now);
}

} // namespace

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
            case SSHClientAuthError::Case::privateKeyPassphraseUnsupported:
                throw SFTPServiceError(SFTPServiceError::Case::privateKeyPassphraseUnsupported);
            }
            throw;
        }
    };
    const KnownHostsService knownHosts;
    made.knownHostsPath = knownHosts.openSSHStoreURL();
    made.prepareKnownHosts = [knownHosts] { knownHosts.ensureOpenSSHStoreExists(); };
    made.checkHost = [](const QString &host) { checkedHostText(host); };
    made.mapConnectFailure = [](std::exception_ptr failure) {
        return std::make_exception_ptr(ConnectionError::classify(failure));
    };
    return made;
}

SFTPService::SFTPService(QObject *parent)
    : SFTPService(defaultDependencies(std::make_shared<KeychainService>()), parent)
{}

SFTPService::SFTPService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{}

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
        QStringLiteral("connect() requested for profile %1 (%2)").arg(profile.name, profileText(profile)));
    if (!profile.isValid())
        throw SFTPServiceError(SFTPServiceError::Case::invalidProfile);
    if (m_sftpClient && m_sftpClient->isSftpOpen() && m_connectedProfileID == profile.id)
        co_return co_await resolveStartDirectory(profile);

    disconnect();
    if (m_dependencies.checkHost)
        m_dependencies.checkHost(profile.host);
    if (m_dependencies.prepareKnownHosts)
        m_dependencies.prepareKnownHosts();
    SSHConnectionOptions options;
    options.host = profile.host;
    options.port = int(profile.port);
    options.authentication = makeAuthenticationMethod(profile);
    options.knownHostsPath = m_dependencies.knownHostsPath;
    options.connectTimeout = m_dependencies.connectTimeout;
    options.operationTimeout = m_dependencies.operationTimeout;
    const auto connection = std::make_shared<SSHConnection>(std::move(options));

    const QPointer<SFTPService> self(this);
    std::exception_ptr failure;
    try {
        co_await connection->connect();
        co_await connection->openSftp();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    if (failure) {
        Logger::sftp().error(
            QStringLiteral("connect() failed for profile %1: %2").arg(profileText(profile), describe(failure)));
        throwConnectFailure(failure);
    }

    m_sftpClient = connection;
    m_connectedProfileID = profile.id;
    try {
        const QString startDirectory = co_await resolveStartDirectory(profile);
        Logger::sftp().info(
            QStringLiteral("connected profile %1, start directory %2").arg(profileText(profile), startDirectory));
        co_return startDirectory;
    } catch (...) {
        failure = std::current_exception();
    }
    connection->close();
    if (!self)
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    Logger::sftp().error(QStringLiteral("connect() could not resolve the start directory of profile %1: %2")
                             .arg(profileText(profile), describe(failure)));
    if (m_sftpClient == connection)
        disconnect();
    throwConnectFailure(failure);
}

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

void SFTPService::disconnect()
{
    const std::shared_ptr<SSHConnection> connection = std::exchange(m_sftpClient, nullptr);
    m_connectedProfileID.reset();
    if (connection) {
        Logger::sftp().info(QStringLiteral("disconnecting from %1").arg(connection->endpoint()));
        connection->close();
    }
}

std::shared_ptr<SSHConnection> SFTPService::activeConnection() const
{
    if (!m_sftpClient || !m_sftpClient->isSftpOpen())
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
    return m_sftpClient;
}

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

QCoro::Task<QList<FileItem>> SFTPService::listRemote(QString path)
{
    const std::shared_ptr<SSHConnection> connection = activeConnection();
    const QDateTime now = m_dependencies.clock();
    auto job = [path, now](SSHJobContext &context) { return readRemoteDirectory(context, path, now); };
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
