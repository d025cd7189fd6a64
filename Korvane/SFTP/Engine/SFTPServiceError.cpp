/*
 * Builds and describes SFTPServiceError values: each holds a case, a path payload that is kept
 * only for cases that carry one, an optional limit, and extra fields set by named factories (the
 * aside path, the path of a staged folder left behind, the underlying failure and a few flags).
 * Static helpers rethrow an exception_ptr to find out whether it is one of these errors and which
 * case it has. Some of them wrap a failure into folderNotWhole or sourceRemovalStopped, and never
 * wrap it twice. errorDescription turns the fields into the SFTPTexts message for the user,
 * debugDescription builds a generic diagnostic line, and the two modifiers return *this so they
 * can be chained on a factory's result.
 */
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/RemoteTreeLimits.h"
#include "Korvane/SFTP/Engine/SFTPTexts.h"

// The payload is cleared for cases that carry none, so neither description can show stray text for
// them; the limit is stored as given, and errorDescription hands limitOr the RemoteTreeLimits
// default as its fallback.
SFTPServiceError::SFTPServiceError(Case errorCase, QString payload, qsizetype limit)
    : m_case(errorCase)
    , m_payload(hasPayload(errorCase) ? std::move(payload) : QString())
    , m_limit(limit)
{}

SFTPServiceError SFTPServiceError::notReplaced(QString path, std::exception_ptr refusal)
{
    SFTPServiceError error(Case::notReplaced, std::move(path));
    error.m_underlying = std::move(refusal);
    return error;
}

// Besides the refused path, keeps whether the old entry was a folder and where the uploaded folder
// was left, so the text can name both.
SFTPServiceError SFTPServiceError::notReplacedByFolder(QString path, bool oldIsFolder, std::exception_ptr refusal,
                                                       QString stagedLeft)
{
    SFTPServiceError error(Case::notReplacedByFolder, std::move(path));
    error.m_underlying = std::move(refusal);
    error.m_oldIsFolder = oldIsFolder;
    error.m_stagedLeft = std::move(stagedLeft);
    return error;
}

// The payload here is the aside path itself, and no underlying failure is recorded.
SFTPServiceError SFTPServiceError::leftAsideForFolder(QString aside, bool oldIsFolder, QString stagedLeft)
{
    SFTPServiceError error(Case::leftAsideForFolder, std::move(aside));
    error.m_oldIsFolder = oldIsFolder;
    error.m_stagedLeft = std::move(stagedLeft);
    return error;
}

SFTPServiceError SFTPServiceError::replaceInterrupted(QString path, QString aside, std::exception_ptr failure)
{
    // Shares withAside with the two old-entry cases: payload, aside path and underlying failure,
    // nothing more.
    return withAside(Case::replaceInterrupted, std::move(path), std::move(aside), std::move(failure));
}

SFTPServiceError SFTPServiceError::folderReplaceInterrupted(QString path, QString aside, bool oldIsFolder,
                                                            std::exception_ptr failure, QString stagedLeft,
                                                            bool uploadedMayBeInPlace)
{
    // Fills every field the folder text reads, including whether the uploaded folder may already
    // stand in the place.
    SFTPServiceError error(Case::folderReplaceInterrupted, std::move(path));
    error.m_aside = std::move(aside);
    error.m_oldIsFolder = oldIsFolder;
    error.m_underlying = std::move(failure);
    error.m_stagedLeft = std::move(stagedLeft);
    error.m_uploadedMayBeInPlace = uploadedMayBeInPlace;
    return error;
}

SFTPServiceError SFTPServiceError::oldFileNotRemoved(QString target, QString aside, std::exception_ptr failure)
{
    return withAside(Case::oldFileNotRemoved, std::move(target), std::move(aside), std::move(failure));
}

SFTPServiceError SFTPServiceError::oldEntryNotRemoved(QString target, QString aside, std::exception_ptr failure)
{
    return withAside(Case::oldEntryNotRemoved, std::move(target), std::move(aside), std::move(failure));
}

SFTPServiceError SFTPServiceError::withAside(Case errorCase, QString path, QString aside, std::exception_ptr failure)
{
    SFTPServiceError error(errorCase, std::move(path));
    error.m_aside = std::move(aside);
    error.m_underlying = std::move(failure);
    return error;
}

// True only for an SFTPServiceError of case oldFileNotRemoved or oldEntryNotRemoved, where the new
// entry is in place and only the old one stayed; any other exception, of this type or not, gives
// false.
bool SFTPServiceError::newEntryStands(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SFTPServiceError &error) {
        return error.errorCase() == Case::oldFileNotRemoved || error.errorCase() == Case::oldEntryNotRemoved;
    } catch (...) {
    }
    return false;
}

SFTPServiceError SFTPServiceError::folderNotWhole(QString folder, std::exception_ptr failure)
{
    SFTPServiceError error(Case::folderNotWhole, std::move(folder));
    error.m_underlying = std::move(failure);
    return error;
}

// A failure in which the new entry does not stand passes through unchanged. Example:
// oldEntryNotRemoved for "/x/a/f" inside folder "/x/a" becomes folderNotWhole("/x/a"), whose
// underlying failure is the original error.
std::exception_ptr SFTPServiceError::insideFolder(const QString &folder, std::exception_ptr failure)
{
    if (!newEntryStands(failure))
        return failure;
    return std::make_exception_ptr(folderNotWhole(folder, std::move(failure)));
}

// When oldEntryStayed is an SFTPServiceError, its aside path and its own failure are copied in;
// otherwise the aside stays empty and errorDescription leaves out the sentence about the old
// entry.
SFTPServiceError SFTPServiceError::sourceRemovalStopped(QString target, std::exception_ptr failure,
                                                        std::exception_ptr oldEntryStayed)
{
    SFTPServiceError error(Case::sourceRemovalStopped, std::move(target));
    error.m_underlying = std::move(failure);
    if (oldEntryStayed) {
        try {
            std::rethrow_exception(oldEntryStayed);
        } catch (const SFTPServiceError &old) {
            error.m_aside = old.aside();
            error.m_oldEntryFailure = old.underlying();
        } catch (...) {
        }
    }
    return error;
}

std::exception_ptr SFTPServiceError::sourceRemovalStoppedOr(const QString &target, std::exception_ptr failure,
                                                            std::exception_ptr oldEntryStayed)
{
    // A failure that already is a sourceRemovalStopped with an underlying failure is returned as
    // is, so the error is not wrapped a second time.
    if (removalStoppedBy(failure))
        return failure;
    return std::make_exception_ptr(sourceRemovalStopped(target, std::move(failure), std::move(oldEntryStayed)));
}

// Returns the underlying failure of a sourceRemovalStopped error and null for anything else, so
// the result also works as a yes/no test.
std::exception_ptr SFTPServiceError::removalStoppedBy(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SFTPServiceError &error) {
        if (error.errorCase() == Case::sourceRemovalStopped)
            return error.underlying();
    } catch (...) {
    }
    return nullptr;
}

// The switch has no default, so every Case has to be listed on one side; Q_UNREACHABLE covers
// values outside the enum.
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
    case Case::notReplaced:
    case Case::oldFileLeftAside:
    case Case::oldFileNotRemoved:
    case Case::oldEntryNotRemoved:
    case Case::notReplacedByFolder:
    case Case::leftAsideForFolder:
    case Case::folderNotWhole:
        return true;
    case Case::invalidProfile:
    case Case::missingPassword:
    case Case::notConnected:
    case Case::sftpUnavailable:
    case Case::rootNotUploaded:
        return false;
    // The interrupted and stopped cases carry the target path as their payload too.
    case Case::replaceInterrupted:
    case Case::folderReplaceInterrupted:
    case Case::sourceRemovalStopped:
        return true;
    }
    Q_UNREACHABLE();
}

QString SFTPServiceError::errorDescription() const
{
    // When the old entry is known to be only at the aside path and the case tells of the
    // connection's end, one text about the cut replace stands in for the case's own message.
    if (m_oldEntryOnlyAside && tellsOfTheConnectionsEnd())
        return SFTPTexts::replaceCutBeforeThePlace(m_aside, m_case == Case::folderReplaceInterrupted, m_oldIsFolder,
                                                   m_stagedLeft);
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
        // The stored limit is shown if there is one; otherwise the RemoteTreeLimits default for
        // this measure is shown.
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
    case Case::notReplaced:
        return SFTPTexts::notReplaced(m_payload);
    case Case::oldFileLeftAside:
        return SFTPTexts::oldFileLeftAside(m_payload);
    case Case::oldFileNotRemoved:
    case Case::oldEntryNotRemoved:
        // Both old-entry cases share one text; it says why the entry stays and whether the source
        // kept part of what changed.
        return SFTPTexts::oldEntryNotRemoved(m_payload, m_aside, whyTheOldEntryStays(m_underlying), m_sourceKeptInPart);
    case Case::notReplacedByFolder:
        return SFTPTexts::notReplacedByFolder(m_payload, m_oldIsFolder, m_stagedLeft);
    case Case::leftAsideForFolder:
        return SFTPTexts::leftAsideForFolder(m_payload, m_oldIsFolder, m_stagedLeft);
    case Case::replaceInterrupted:
        return SFTPTexts::replaceInterrupted(m_payload, m_aside);
    case Case::folderReplaceInterrupted:
        return SFTPTexts::folderReplaceInterrupted(m_payload, m_aside, m_oldIsFolder, m_stagedLeft,
                                                   m_uploadedMayBeInPlace);
    case Case::sourceRemovalStopped:
        // The sentence about the old entry is added only when sourceRemovalStopped copied an aside
        // path from the old entry's error.
        return SFTPTexts::sourceRemovalStopped(
            m_payload, userFacingMessage(m_underlying),
            m_aside.isEmpty() ? QString() : SFTPTexts::oldEntryStays(m_aside, whyTheOldEntryStays(m_oldEntryFailure)));
    case Case::folderNotWhole:
        return SFTPTexts::folderNotWhole(m_payload, userFacingMessage(m_underlying));
    }
    Q_UNREACHABLE();
}

QString SFTPServiceError::whyTheOldEntryStays(const std::exception_ptr &failure)
{
    // Without a recorded failure, the old entry is said to stay because it changed, not because a
    // removal failed.
    return failure ? userFacingMessage(failure) : SFTPTexts::oldEntryChanged();
}

QString SFTPServiceError::caseName(Case errorCase)
{
    switch (errorCase) {
    case Case::privateKeyNotReadable:
        return QStringLiteral("privateKeyNotReadable");
    case Case::localItemIsDirectory:
        return QStringLiteral("localItemIsDirectory");
    case Case::permissionDenied:
        return QStringLiteral("permissionDenied");
    case Case::remoteFileHasNoData:
        return QStringLiteral("remoteFileHasNoData");
    case Case::invalidProfile:
        return QStringLiteral("invalidProfile");
    case Case::missingPassword:
        return QStringLiteral("missingPassword");
    case Case::notConnected:
        return QStringLiteral("notConnected");
    case Case::sftpUnavailable:
        return QStringLiteral("sftpUnavailable");
    case Case::localItemNotRegularFile:
        return QStringLiteral("localItemNotRegularFile");
    case Case::folderIntoItself:
        return QStringLiteral("folderIntoItself");
    case Case::rootNotUploaded:
        return QStringLiteral("rootNotUploaded");
    case Case::remoteTreeTooDeep:
        return QStringLiteral("remoteTreeTooDeep");
    case Case::remoteNameTooLong:
        return QStringLiteral("remoteNameTooLong");
    case Case::remoteListingTooLarge:
        return QStringLiteral("remoteListingTooLarge");
    case Case::remoteTreeTooLarge:
        return QStringLiteral("remoteTreeTooLarge");
    case Case::remoteTreeNamesTooLarge:
        return QStringLiteral("remoteTreeNamesTooLarge");
    case Case::remotePathTooLong:
        return QStringLiteral("remotePathTooLong");
    case Case::notReplaced:
        return QStringLiteral("notReplaced");
    case Case::oldFileLeftAside:
        return QStringLiteral("oldFileLeftAside");
    case Case::oldFileNotRemoved:
        return QStringLiteral("oldFileNotRemoved");
    case Case::notReplacedByFolder:
        return QStringLiteral("notReplacedByFolder");
    case Case::leftAsideForFolder:
        return QStringLiteral("leftAsideForFolder");
    case Case::replaceInterrupted:
        return QStringLiteral("replaceInterrupted");
    case Case::folderReplaceInterrupted:
        return QStringLiteral("folderReplaceInterrupted");
    case Case::sourceRemovalStopped:
        return QStringLiteral("sourceRemovalStopped");
    case Case::oldEntryNotRemoved:
        return QStringLiteral("oldEntryNotRemoved");
    case Case::folderNotWhole:
        return QStringLiteral("folderNotWhole");
    }
    Q_UNREACHABLE();
}

QString SFTPServiceError::debugDescription() const
{
    // Example: oldEntryNotRemoved with payload "/x/a" and aside "/x/b" gives
    // oldEntryNotRemoved("/x/a"), the old entry stays at "/x/b": followed by the generic text of
    // the underlying failure.
    QString description = caseName(m_case);
    if (hasPayload(m_case))
        description += QStringLiteral("(\"") + m_payload + QStringLiteral("\")");
    if (!m_aside.isEmpty()) {
        // For the two interrupted cases it is not known whether the old entry reached the aside
        // path, hence "may be"; oldEntryOnlyAside outranks this.
        const bool unknown = m_case == Case::replaceInterrupted || m_case == Case::folderReplaceInterrupted;
        description += (m_oldEntryOnlyAside ? QStringLiteral(", the old entry is only at \"")
                        : unknown           ? QStringLiteral(", the old entry may be at \"")
                                            : QStringLiteral(", the old entry stays at \"")) +
                       m_aside + QLatin1Char('"');
    }
    if (!m_stagedLeft.isEmpty())
        description += QStringLiteral(", the uploaded folder stays at \"") + m_stagedLeft + QLatin1Char('"');
    if (m_sourceKeptInPart)
        description += QStringLiteral(", the source kept what changed in it");
    if (m_underlying)
        description += QStringLiteral(": ") + ErrorDescription::of(m_underlying).generic;
    if (m_oldEntryFailure)
        description += QStringLiteral("; the old entry's removal: ") + ErrorDescription::of(m_oldEntryFailure).generic;
    return description;
}

QString SFTPServiceError::causeDescription() const
{
    // The two cases whose kind the error mapping has a text of its own for.
    switch (m_case) {
    case Case::permissionDenied:
        return QStringLiteral("permission denied");
    case Case::sftpUnavailable:
        return QStringLiteral("sftp unavailable");
    default:
        return caseName(m_case);
    }
}

SFTPServiceError &SFTPServiceError::oldEntryOnlyAside()
{
    // The two notes exclude each other: once the old entry is said to be only at the aside path,
    // the uploaded entry is no longer said to be possibly in place.
    m_oldEntryOnlyAside = true;
    m_uploadedMayBeInPlace = false;
    return *this;
}

SFTPServiceError &SFTPServiceError::sourceKeptInPart()
{
    // Read only by the old-entry text and by debugDescription; it changes no other field.
    m_sourceKeptInPart = true;
    return *this;
}

bool SFTPServiceError::tellsOfTheConnectionsEnd() const
{
    // folderNotWhole asks the free function about the failure it wraps, while the three other
    // cases count as telling of the connection's end by their case alone.
    if (m_case == Case::folderNotWhole)
        return ::tellsOfTheConnectionsEnd(m_underlying);
    return m_case == Case::replaceInterrupted || m_case == Case::folderReplaceInterrupted ||
           m_case == Case::oldFileNotRemoved;
}
