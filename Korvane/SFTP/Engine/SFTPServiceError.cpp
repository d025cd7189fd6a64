#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include "Korvane/SFTP/Engine/RemoteTreeLimits.h"
#include "Korvane/SFTP/Engine/SFTPTexts.h"

SFTPServiceError::SFTPServiceError(Case errorCase, QString payload, qsizetype limit)
    : m_case(errorCase)
    , m_payload(hasPayload(errorCase) ? std::move(payload) : QString())
    , m_limit(limit)
{}

bool SFTPServiceError::hasPayload(Case errorCase)
{
    switch (errorCase) {
    case Case::privateKeyNotReadable:
    case Case::localItemIsDirectory:
    case Case::permissionDenied:
    case Case::remoteFileHasNoData:
    case Case::localItemNotRegularFile:
    case Case::folderIntoItself:
    case Case::remoteTreeTooDeep:
    case Case::remoteNameTooLong:
    case Case::remoteListingTooLarge:
    case Case::remoteTreeTooLarge:
    case Case::remoteTreeNamesTooLarge:
    case Case::remotePathTooLong:
    case Case::oldFileLeftAside:
    case Case::oldFileNotRemoved:
        return true;
    case Case::invalidProfile:
    case Case::missingPassword:
    case Case::notConnected:
    case Case::sftpUnavailable:
    case Case::rootNotUploaded:
        return false;
    }
    Q_UNREACHABLE();
}

QString SFTPServiceError::errorDescription() const
{
    switch (m_case) {
    case Case::privateKeyNotReadable:
        return SFTPTexts::privateKeyNotReadable(m_payload);
    case Case::localItemIsDirectory:
        return SFTPTexts::localItemIsDirectory(m_payload);
    case Case::permissionDenied:
        return SFTPTexts::permissionDenied(m_payload);
    case Case::remoteFileHasNoData:
        return SFTPTexts::remoteFileHasNoData(m_payload);
    case Case::invalidProfile:
        return SFTPTexts::invalidProfile();
    case Case::missingPassword:
        return SFTPTexts::missingPassword();
    case Case::notConnected:
        return SFTPTexts::notConnected();
    case Case::sftpUnavailable:
        return SFTPTexts::sftpUnavailable();
    case Case::localItemNotRegularFile:
        return SFTPTexts::localItemNotRegularFile(m_payload);
    case Case::folderIntoItself:
        return SFTPTexts::folderIntoItself(m_payload);
    case Case::rootNotUploaded:
        return SFTPTexts::rootNotUploaded();
    case Case::remoteTreeTooDeep:
        return SFTPTexts::remoteTreeTooDeep(m_payload, limitOr(RemoteTreeLimits{}.depth));
    case Case::remoteNameTooLong:
        return SFTPTexts::remoteNameTooLong(m_payload);
    case Case::remoteListingTooLarge:
        return SFTPTexts::remoteListingTooLarge(m_payload, limitOr(RemoteTreeLimits{}.listingEntries));
    case Case::remoteTreeTooLarge:
        return SFTPTexts::remoteTreeTooLarge(m_payload, limitOr(RemoteTreeLimits{}.entries));
    case Case::remoteTreeNamesTooLarge:
        return SFTPTexts::remoteTreeNamesTooLarge(m_payload, limitOr(RemoteTreeLimits{}.nameBytes));
    case Case::remotePathTooLong:
        return SFTPTexts::remotePathTooLong(m_payload);
    case Case::oldFileLeftAside:
        return SFTPTexts::oldFileLeftAside(m_payload);
    case Case::oldFileNotRemoved:
        return SFTPTexts::oldFileNotRemoved(m_payload);
    }
    Q_UNREACHABLE();
}

QString SFTPServiceError::debugDescription() const
{
    QString name;
    switch (m_case) {
    case Case::privateKeyNotReadable:
        name = QStringLiteral("privateKeyNotReadable");
        break;
    case Case::localItemIsDirectory:
        name = QStringLiteral("localItemIsDirectory");
        break;
    case Case::permissionDenied:
        name = QStringLiteral("permissionDenied");
        break;
    case Case::remoteFileHasNoData:
        name = QStringLiteral("remoteFileHasNoData");
        break;
    case Case::invalidProfile:
        name = QStringLiteral("invalidProfile");
        break;
    case Case::missingPassword:
        name = QStringLiteral("missingPassword");
        break;
    case Case::notConnected:
        name = QStringLiteral("notConnected");
        break;
    case Case::sftpUnavailable:
        name = QStringLiteral("sftpUnavailable");
        break;
    case Case::localItemNotRegularFile:
        name = QStringLiteral("localItemNotRegularFile");
        break;
    case Case::folderIntoItself:
        name = QStringLiteral("folderIntoItself");
        break;
    case Case::rootNotUploaded:
        name = QStringLiteral("rootNotUploaded");
        break;
    case Case::remoteTreeTooDeep:
        name = QStringLiteral("remoteTreeTooDeep");
        break;
    case Case::remoteNameTooLong:
        name = QStringLiteral("remoteNameTooLong");
        break;
    case Case::remoteListingTooLarge:
        name = QStringLiteral("remoteListingTooLarge");
        break;
    case Case::remoteTreeTooLarge:
        name = QStringLiteral("remoteTreeTooLarge");
        break;
    case Case::remoteTreeNamesTooLarge:
        name = QStringLiteral("remoteTreeNamesTooLarge");
        break;
    case Case::remotePathTooLong:
        name = QStringLiteral("remotePathTooLong");
        break;
    case Case::oldFileLeftAside:
        name = QStringLiteral("oldFileLeftAside");
        break;
    case Case::oldFileNotRemoved:
        name = QStringLiteral("oldFileNotRemoved");
        break;
    }
    if (!hasPayload(m_case))
        return name;
    return name + QStringLiteral("(\"") + m_payload + QStringLiteral("\")");
}
