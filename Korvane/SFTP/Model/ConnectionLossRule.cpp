/*
 * Decides whether a failure ended the SFTP connection. A ConnectionError is judged by its case,
 * and any other error goes to connectionEndedBy(). connectionLostWith() also counts the service's
 * session state after the failure.
 */
#include "Korvane/SFTP/Model/ConnectionLossRule.h"

#include "Korvane/Platform/SSH/SSHConnection.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/SFTP/Engine/ConnectionEnd.h"
#include "Korvane/SFTP/Engine/SFTPService.h"

namespace {

bool isLoss(ConnectionError::Case kind)
{
    switch (kind) {
    case ConnectionError::Case::authenticationFailed:
    case ConnectionError::Case::refused:
    case ConnectionError::Case::unreachable:
    case ConnectionError::Case::timedOut:
    case ConnectionError::Case::lost:
        return true;
    // A port already in use locally and the catch-all case are failures of the attempt itself, not
    // a lost connection.
    case ConnectionError::Case::localPortInUse:
    case ConnectionError::Case::other:
        return false;
    }
    // Reached only for a value outside the named cases.
    return false;
}

} // namespace

bool errorMeansConnectionLoss(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionError &connectionError) {
        return isLoss(connectionError.kind());
    } catch (...) {
        // The engine's errors and the SSH client's, as the replace tells a lost connection from a refusal.
        return connectionEndedBy(error);
    }
}

bool connectionLostWith(const SFTPService &service, const std::exception_ptr &error)
{
    if (errorMeansConnectionLoss(error))
        return true;
    // A missing session or a closed SFTP channel counts as a loss even when the error's kind does
    // not. For example, an SFTP status failure after which isSftpOpen() answers false is a loss.
    const std::shared_ptr<SSHConnection> &session = service.sftpClient();
    return !session || !session->isSftpOpen();
}
