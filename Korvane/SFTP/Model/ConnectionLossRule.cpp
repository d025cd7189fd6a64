#include "Korvane/SFTP/Model/ConnectionLossRule.h"

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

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
    case ConnectionError::Case::localPortInUse:
    case ConnectionError::Case::other:
        return false;
    }
    return false;
}

bool isLoss(SFTPServiceError::Case errorCase)
{
    return errorCase == SFTPServiceError::Case::notConnected || errorCase == SFTPServiceError::Case::sftpUnavailable;
}

bool isLoss(SSHClientError::Case errorCase)
{
    switch (errorCase) {
    case SSHClientError::Case::timedOut:
    case SSHClientError::Case::connectionLost:
    case SSHClientError::Case::protocolError:
    case SSHClientError::Case::notConnected:
    case SSHClientError::Case::sftpUnavailable:
        return true;
    default:
        return false;
    }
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
    } catch (const SFTPServiceError &serviceError) {
        return isLoss(serviceError.errorCase());
    } catch (const SSHClientError &clientError) {
        return isLoss(clientError.errorCase());
    } catch (...) {
        return false;
    }
}
