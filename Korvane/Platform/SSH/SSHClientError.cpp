/*
 * Turns the failures of the SSH layer into SSHClientError values and their texts. The factories
 * sort a system error number, libssh's session text or the state of an SFTP session into a Case,
 * and withCause() keeps the raw text of the server, libssh or the system apart as the cause while
 * the detail joins it to the request. Three descriptions read these fields: keywords() gives fixed
 * English words per case (per status code for sftpStatus), causeDescription() and
 * debugDescription() build on those words, and errorDescription() picks a user text by case,
 * mostly filled with the subject.
 */
#include "Korvane/Platform/SSH/SSHClientError.h"

#include "Korvane/Platform/ContainsAny.h"
#include "Korvane/Platform/SSH/SSHClientTexts.h"

#include <cerrno>
#include <cstring>

namespace {

// Falls back to a fixed text when libssh has none or an empty one, so a cause built from it is
// never empty.
QString libsshText(ssh_session session)
{
    const char *text = ssh_get_error(session);
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("no error text");
}

} // namespace

// The cause stays empty here, so causeDescription() gives the keywords alone; only withCause()
// sets it.
SSHClientError::SSHClientError(Case errorCase, QString subject, QString detail, int sftpStatusCode)
    : m_case(errorCase)
    , m_subject(std::move(subject))
    , m_detail(std::move(detail))
    , m_sftpStatusCode(sftpStatusCode)
{}

SSHClientError SSHClientError::withCause(Case errorCase, QString subject, const QString &request, QString cause,
                                         int sftpStatusCode)
{
    // For example the request `open "/a"` and the cause "SFTP server: denied" give the detail
    // `open "/a": SFTP server: denied`; the cause is also kept alone, so causeDescription() never
    // carries the path.
    SSHClientError error(errorCase, std::move(subject), request + QStringLiteral(": ") + cause, sftpStatusCode);
    error.m_cause = std::move(cause);
    return error;
}

// The endpoint serves as both subject and request; the cause is the system's text for the number.
SSHClientError SSHClientError::fromConnectErrno(int errorNumber, const QString &endpoint)
{
    const QString text = QString::fromLocal8Bit(std::strerror(errorNumber));
    // Two system errors each map to one case (host and network unreachable); any number not listed
    // becomes connectFailed.
    switch (errorNumber) {
    case ECONNREFUSED:
        return withCause(Case::connectionRefused, endpoint, endpoint, text);
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return withCause(Case::hostUnreachable, endpoint, endpoint, text);
    case ENETUNREACH:
    case ENETDOWN:
        return withCause(Case::networkUnreachable, endpoint, endpoint, text);
    case ETIMEDOUT:
        return withCause(Case::timedOut, endpoint, endpoint, text);
    default:
        return withCause(Case::connectFailed, endpoint, endpoint, text);
    }
}

// The phrases are checked in this order and the first one found decides, so a text that names both
// a timeout and a disconnect counts as timedOut; a text that matches none becomes protocolError.
SSHClientError SSHClientError::fromSession(ssh_session session, const QString &operation)
{
    const QString text = libsshText(session);
    if (containsAny(text, {"timeout", "timed out"}))
        return withCause(Case::timedOut, operation, operation, text);
    if (containsAny(text, {"connection refused"}))
        return withCause(Case::connectionRefused, operation, operation, text);
    if (containsAny(text, {"no route to host"}))
        return withCause(Case::hostUnreachable, operation, operation, text);
    if (containsAny(text, {"network is unreachable"}))
        return withCause(Case::networkUnreachable, operation, operation, text);
    if (containsAny(text, {"socket error", "socket exception", "disconnect", "broken pipe", "connection reset",
                           "connection aborted"}))
        return withCause(Case::connectionLost, operation, operation, text);
    return withCause(Case::protocolError, operation, operation, text);
}

SSHClientError SSHClientError::fromSftp(sftp_session sftp, const QString &operation, const QString &path)
{
    // The request is the operation followed by the quoted path, e.g. rename and /a give `rename
    // "/a"`.
    const QString request = operation + QStringLiteral(" \"") + path + QLatin1Char('"');
    // With the session itself gone, the cause is sorted from libssh's session text like any other
    // session failure.
    if (!ssh_is_connected(sftp->session))
        return fromSession(sftp->session, request);
    // The session is up but the SFTP channel is closed or at its end: a lost connection, with the
    // path as subject.
    if (!ssh_channel_is_open(sftp->channel) || ssh_channel_is_eof(sftp->channel))
        return withCause(Case::connectionLost, path, request, QStringLiteral("the server closed the SFTP channel"));
    const int status = sftp_get_error(sftp);
    // An OK status means no server status was recorded, so the failure lies beneath SFTP and is
    // sorted from the session's text.
    if (status == SSH_FX_OK)
        return fromSession(sftp->session, request);
    // These two statuses describe the connection, not the request, so they become connectionLost;
    // every other code is kept as the sftpStatus code.
    if (status == SSH_FX_NO_CONNECTION || status == SSH_FX_CONNECTION_LOST)
        return withCause(Case::connectionLost, path, request, libsshText(sftp->session));
    return withCause(Case::sftpStatus, path, request, libsshText(sftp->session), status);
}

SSHClientError SSHClientError::fromSftpStatus(const QString &operation, const QString &path, QByteArrayView message,
                                              uint32_t code)
{
    // The server's message is marked as its own in the cause, and the unsigned code is stored as
    // an int.
    return withCause(Case::sftpStatus, path, operation + QStringLiteral(" \"") + path + QLatin1Char('"'),
                     QStringLiteral("SFTP server: ") + QString::fromUtf8(message), int(code));
}

QString SSHClientError::caseName(Case errorCase)
{
    // The enum's own names, for debug texts; every case returns, so the line after the switch is
    // reached only with a value outside the enum.
    switch (errorCase) {
    case Case::invalidHost:
        return QStringLiteral("invalidHost");
    case Case::hostNotFound:
        return QStringLiteral("hostNotFound");
    case Case::connectionRefused:
        return QStringLiteral("connectionRefused");
    case Case::hostUnreachable:
        return QStringLiteral("hostUnreachable");
    case Case::networkUnreachable:
        return QStringLiteral("networkUnreachable");
    case Case::connectFailed:
        return QStringLiteral("connectFailed");
    case Case::timedOut:
        return QStringLiteral("timedOut");
    case Case::connectionLost:
        return QStringLiteral("connectionLost");
    case Case::protocolError:
        return QStringLiteral("protocolError");
    case Case::hostKeyUnknown:
        return QStringLiteral("hostKeyUnknown");
    case Case::hostKeyChanged:
        return QStringLiteral("hostKeyChanged");
    case Case::hostKeyCheckFailed:
        return QStringLiteral("hostKeyCheckFailed");
    case Case::privateKeyNotReadable:
        return QStringLiteral("privateKeyNotReadable");
    case Case::privateKeyInvalid:
        return QStringLiteral("privateKeyInvalid");
    case Case::authenticationFailed:
        return QStringLiteral("authenticationFailed");
    case Case::sftpUnavailable:
        return QStringLiteral("sftpUnavailable");
    case Case::sftpStatus:
        return QStringLiteral("sftpStatus");
    case Case::notConnected:
        return QStringLiteral("notConnected");
    case Case::commandFailed:
        return QStringLiteral("commandFailed");
    case Case::listingWithoutEnd:
        return QStringLiteral("listingWithoutEnd");
    }
    Q_UNREACHABLE();
}

QString SSHClientError::keywords() const
{
    // These are the words by which connection failures are sorted; they stay in English and fixed
    // for each case.
    switch (m_case) {
    case Case::invalidHost:
        return QStringLiteral("invalid host");
    case Case::hostNotFound:
        return QStringLiteral("could not resolve the host name");
    case Case::connectionRefused:
        return QStringLiteral("connection refused");
    case Case::hostUnreachable:
        return QStringLiteral("no route to host");
    case Case::networkUnreachable:
        return QStringLiteral("network is unreachable");
    case Case::connectFailed:
        return QStringLiteral("connect failed");
    case Case::timedOut:
        return QStringLiteral("timed out");
    case Case::connectionLost:
        return QStringLiteral("connection reset");
    case Case::protocolError:
        return QStringLiteral("ssh protocol error");
    case Case::hostKeyUnknown:
        return QStringLiteral("host key is not known");
    case Case::hostKeyChanged:
        return QStringLiteral("host key differs from the accepted one");
    case Case::hostKeyCheckFailed:
        return QStringLiteral("host key check failed");
    case Case::privateKeyNotReadable:
        return QStringLiteral("private key file is not readable");
    case Case::privateKeyInvalid:
        return QStringLiteral("private key could not be imported");
    case Case::authenticationFailed:
        return QStringLiteral("authentication failed");
    case Case::sftpUnavailable:
        return QStringLiteral("sftp unavailable");
    case Case::notConnected:
        return QStringLiteral("not connected");
    case Case::commandFailed:
        // For commandFailed the status field holds the remote command's exit status, not an SFTP
        // status.
        return QStringLiteral("remote command failed with exit status %1").arg(m_sftpStatusCode);
    case Case::listingWithoutEnd:
        return QStringLiteral("directory listing without end");
    case Case::sftpStatus:
        // Codes that mean the same to a user share words (no such file or path, permission denied
        // or write protect); an unlisted code is named by its number.
        switch (m_sftpStatusCode) {
        case SSH_FX_EOF:
            return QStringLiteral("end of file");
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH:
            return QStringLiteral("no such file");
        case SSH_FX_PERMISSION_DENIED:
        case SSH_FX_WRITE_PROTECT:
            return QStringLiteral("permission denied");
        case SSH_FX_FILE_ALREADY_EXISTS:
            return QStringLiteral("file already exists");
        case SSH_FX_OP_UNSUPPORTED:
            return QStringLiteral("operation unsupported");
        case SSH_FX_BAD_MESSAGE:
            return QStringLiteral("bad message");
        case SSH_FX_INVALID_HANDLE:
            return QStringLiteral("invalid handle");
        case SSH_FX_NO_MEDIA:
            return QStringLiteral("no media");
        default:
            return QStringLiteral("sftp request failed with status %1").arg(m_sftpStatusCode);
        }
    }
    Q_UNREACHABLE();
}

QString SSHClientError::causeDescription() const
{
    // For example the keywords "permission denied" and the cause "SFTP server: denied" give
    // "permission denied: SFTP server: denied"; with no cause only the keywords remain.
    return m_cause.isEmpty() ? keywords() : keywords() + QStringLiteral(": ") + m_cause;
}

QString SSHClientError::debugDescription() const
{
    // Unlike causeDescription(), this includes the detail and so the request and any path in it,
    // e.g. `sftpStatus(no such file: open "/a": SFTP server: gone)`.
    return caseName(m_case) + QLatin1Char('(') + keywords() + QStringLiteral(": ") + m_detail + QLatin1Char(')');
}

QString SSHClientError::errorDescription() const
{
    // Most cases name their subject in the user text; protocolError passes the whole detail, and
    // the timeout, lost connection, host key, authentication, unavailable SFTP and not-connected
    // texts take nothing.
    switch (m_case) {
    case Case::invalidHost:
        return SSHClientTexts::invalidHost(m_subject);
    case Case::hostNotFound:
        return SSHClientTexts::hostNotFound(m_subject);
    case Case::connectionRefused:
        return SSHClientTexts::connectionRefused(m_subject);
    case Case::hostUnreachable:
        return SSHClientTexts::hostUnreachable(m_subject);
    case Case::networkUnreachable:
        return SSHClientTexts::networkUnreachable(m_subject);
    case Case::connectFailed:
        return SSHClientTexts::connectFailed(m_subject);
    case Case::timedOut:
        return SSHClientTexts::timedOut();
    case Case::connectionLost:
        return SSHClientTexts::connectionLost();
    case Case::protocolError:
        return SSHClientTexts::protocolError(m_detail);
    case Case::hostKeyUnknown:
        return SSHClientTexts::hostKeyUnknown();
    case Case::hostKeyChanged:
        return SSHClientTexts::hostKeyChanged();
    case Case::hostKeyCheckFailed:
        return SSHClientTexts::hostKeyCheckFailed();
    case Case::privateKeyNotReadable:
        return SSHClientTexts::privateKeyNotReadable(m_subject);
    case Case::privateKeyInvalid:
        return SSHClientTexts::privateKeyInvalid(m_subject);
    case Case::authenticationFailed:
        return SSHClientTexts::authenticationFailed();
    case Case::sftpUnavailable:
        return SSHClientTexts::sftpUnavailable();
    case Case::notConnected:
        return SSHClientTexts::sshNotConnected();
    case Case::commandFailed:
        return SSHClientTexts::remoteCommandFailed(m_sftpStatusCode);
    case Case::listingWithoutEnd:
        return SSHClientTexts::listingWithoutEnd(m_subject);
    case Case::sftpStatus:
        // Fewer codes get their own text than get their own keywords: end of file, bad message,
        // invalid handle, no media and unknown codes all fall to the general failure text.
        switch (m_sftpStatusCode) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH:
            return SSHClientTexts::remoteItemNotFound(m_subject);
        case SSH_FX_PERMISSION_DENIED:
        case SSH_FX_WRITE_PROTECT:
            return SSHClientTexts::permissionDenied(m_subject);
        case SSH_FX_FILE_ALREADY_EXISTS:
            return SSHClientTexts::remoteItemExists(m_subject);
        case SSH_FX_OP_UNSUPPORTED:
            return SSHClientTexts::remoteOperationUnsupported(m_subject);
        default:
            return SSHClientTexts::remoteOperationFailed(m_subject);
        }
    }
    Q_UNREACHABLE();
}
