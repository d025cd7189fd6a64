#pragma once

#include <exception>

class SFTPService;

// Whether a failure by its kind alone means that the SFTP connection is gone: the connection-loss cases of
// ConnectionError, and those of SFTPServiceError and the SSH client that connectionEndedBy() (ConnectionEnd.h)
// counts: a dropped transport (time-out, connection lost, protocol error, not connected, SFTP unavailable) and a
// replace during which the connection ended. An SFTP status (a missing file, a refused permission), a listing that
// the server never ends or that goes past the engine's bounds, a failed remote command and a local file error leave
// the connection as it is. The browser also counts a failure after which no session is open as a loss
// (connectionLostWith).
bool errorMeansConnectionLoss(const std::exception_ptr &error);
// Whether the SFTP connection of `service` is gone with `error`: by its kind, or because no session of it is open
// after it.
bool connectionLostWith(const SFTPService &service, const std::exception_ptr &error);
