/*
 * Classifies a stored failure by rethrowing it and matching its type and case. connectionEndedBy
 * reports the SSH client cases that mean the session is gone, and the SFTP service cases that
 * follow from them. For a wrapped failure it follows the nested failures recursively.
 * requestNotDone reports an SFTP status reply, a client failure flagged as raised before sending,
 * or a missing connection or SFTP channel.
 */
#include "Korvane/SFTP/Engine/ConnectionEnd.h"

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

bool connectionEndedBy(const std::exception_ptr &failure)
{
    // A null failure returns false before any rethrow. This is also what ends the recursion on a
    // nested failure that is absent.
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const SSHClientError &error) {
        switch (error.errorCase()) {
        case SSHClientError::Case::timedOut:
        case SSHClientError::Case::connectionLost:
        case SSHClientError::Case::protocolError:
        case SSHClientError::Case::notConnected:
        case SSHClientError::Case::sftpUnavailable:
            return true;
        default:
            return false;
        }
    } catch (const SFTPServiceError &error) {
        switch (error.errorCase()) {
        case SFTPServiceError::Case::notConnected:
        case SFTPServiceError::Case::sftpUnavailable:
        case SFTPServiceError::Case::replaceInterrupted:
        case SFTPServiceError::Case::folderReplaceInterrupted:
            return true;
        // Ended by what stopped the removal, of the source or of the entry replaced.
        case SFTPServiceError::Case::sourceRemovalStopped:
            // Either nested failure is enough: the one that stopped removing the source, or the
            // one that stopped removing the replaced entry.
            return connectionEndedBy(error.underlying()) || connectionEndedBy(error.oldEntryFailure());
        case SFTPServiceError::Case::oldFileNotRemoved:
        case SFTPServiceError::Case::oldEntryNotRemoved:
        // Ended by what stopped the folder's copy at a file inside it.
        case SFTPServiceError::Case::folderNotWhole:
            return connectionEndedBy(error.underlying());
        default:
            return false;
        }
    } catch (...) {
        // Any other exception type does not count as a lost connection.
        return false;
    }
}

bool requestNotDone(const std::exception_ptr &failure)
{
    try {
        // Unlike connectionEndedBy, this has no null check, so the caller must pass a non-null
        // failure.
        std::rethrow_exception(failure);
    } catch (const SSHClientError &error) {
        // True when the server answered with an SFTP status, or when the client flags the failure
        // as raised before the request was sent.
        return error.errorCase() == SSHClientError::Case::sftpStatus || error.cameBeforeSending();
    } catch (const SFTPServiceError &error) {
        return error.errorCase() == SFTPServiceError::Case::notConnected ||
               error.errorCase() == SFTPServiceError::Case::sftpUnavailable;
    } catch (...) {
        return false;
    }
}
