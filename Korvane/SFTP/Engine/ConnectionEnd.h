#pragma once

#include <exception>

// Whether `failure` by its kind alone means that the connection ended or broke off, so that what the server did with
// the request that failed is unknown: the SSH client's errors of a dropped transport (time-out, connection lost,
// protocol error, not connected, SFTP unavailable) and the engine's own of a missing connection (notConnected,
// sftpUnavailable) or of a replace during which the connection ended.
bool connectionEndedBy(const std::exception_ptr &failure);
