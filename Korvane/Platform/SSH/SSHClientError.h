#pragma once

#include "Korvane/Platform/AppError.h"

#include <QByteArrayView>
#include <QString>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

// A failure of the in-process SSH client. libssh's own texts ("Access denied for 'password'…", "Timeout
// connecting to …", "Socket error: disconnected") lack the words by which Korvane sorts connection failures, so
// every error of this layer names its kind in plain English words in its debug text ("connection refused",
// "timed out", "authentication failed", "connection reset", "no route to host", "network is unreachable",
// "no such file", "permission denied", "sftp unavailable") and keeps libssh's text after them. The text of the
// server, libssh or the system is also kept apart from the request and the path it names (its cause), for the
// error mapping, which must not take a path for a kind.
class SSHClientError : public AppError {
public:
    enum class Case {
        invalidHost,
        hostNotFound,
        connectionRefused,
        hostUnreachable,
        networkUnreachable,
        connectFailed,
        timedOut,
        connectionLost,
        protocolError,
        hostKeyUnknown,
        hostKeyChanged,
        hostKeyCheckFailed,
        privateKeyNotReadable,
        privateKeyInvalid,
        authenticationFailed,
        sftpUnavailable,
        sftpStatus,
        notConnected,
        commandFailed,
        // A listing that the server answers only with batches without entries, never with its end: the folder is not
        // read, and the connection is as it was (the subject is the folder).
        listingWithoutEnd,
    };

    // `subject` is what the error is about (host, "host:port", a path); `detail` an English explanation, usually
    // libssh's text. `sftpStatusCode` is the SFTP status of `sftpStatus` errors and the exit status of
    // `commandFailed`.
    SSHClientError(Case errorCase, QString subject, QString detail, int sftpStatusCode = 0);
    // The same, with the detail "<request>: <cause>": `cause` is the text of the server, libssh or the system,
    // `request` what was asked (it may name paths).
    static SSHClientError withCause(Case errorCase, QString subject, const QString &request, QString cause,
                                    int sftpStatusCode = 0);

    // A TCP connect to `endpoint` that failed with the system error `errorNumber`.
    static SSHClientError fromConnectErrno(int errorNumber, const QString &endpoint);
    // The failure libssh recorded on `session` during `operation`.
    static SSHClientError fromSession(ssh_session session, const QString &operation);
    // The failure of an SFTP request: the server's status, or the connection's failure beneath it.
    static SSHClientError fromSftp(sftp_session sftp, const QString &operation, const QString &path);
    // The status `code` with the server's `message` that the request `operation` on `path` was answered with.
    static SSHClientError fromSftpStatus(const QString &operation, const QString &path, QByteArrayView message,
                                         uint32_t code);

    Case errorCase() const { return m_case; }
    const QString &subject() const { return m_subject; }
    const QString &detail() const { return m_detail; }
    int sftpStatusCode() const { return m_sftpStatusCode; }
    // Whether the failure came before the request it failed was sent (no connection or channel to send it on), so that
    // the server cannot have done it. Known only where the request's sender marks it (beforeSending()); else the
    // request may have reached the server, as after a write that failed, which libssh may not report before the next
    // read.
    bool cameBeforeSending() const { return m_beforeSending; }
    // This error, marked as come before its request was sent.
    SSHClientError beforeSending() const
    {
        SSHClientError marked = *this;
        marked.m_beforeSending = true;
        return marked;
    }

    QString errorDescription() const override;
    // The case name and, in parentheses, the English words of its kind followed by the detail.
    QString debugDescription() const override;
    // The English words of its kind and its cause: never the subject or the request.
    QString causeDescription() const override;

    static QString caseName(Case errorCase);

private:
    QString keywords() const;

    Case m_case;
    QString m_subject;
    QString m_detail;
    QString m_cause;
    int m_sftpStatusCode;
    bool m_beforeSending = false;
};
