#pragma once

#include <exception>

// Whether `failure` by its kind alone means that the connection ended or broke off, so that what the server did with
// the request that failed is unknown: the SSH client's errors of a dropped transport (time-out, connection lost,
// protocol error, not connected, SFTP unavailable) and the engine's own of a missing connection (notConnected,
// sftpUnavailable) or of a replace during which the connection ended, and those that keep such a failure beneath them
// (a removal after a move or a replace that it stopped).
bool connectionEndedBy(const std::exception_ptr &failure);
// Whether the server surely did not do the request that failed with `failure`: it refused it (an SFTP status), or
// the failure came before the request was sent (SSHClientError::cameBeforeSending(), the engine's notConnected and
// sftpUnavailable). Any other failure may have come after the server did it.
bool requestNotDone(const std::exception_ptr &failure);
