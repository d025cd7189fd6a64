#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>

// A failed system call. Its texts are glibc's untranslated English descriptions, whatever the user's locale,
// because the error classification looks for English keywords ("permission denied", "address already in use").
class SystemError : public AppError {
public:
    // `operation` names what failed, for example "rename /path/known_hosts.json".
    SystemError(int code, QString operation);
    // The current errno.
    static SystemError fromErrno(const QString &operation);

    int code() const { return m_code; }
    const QString &operation() const { return m_operation; }
    // "Permission denied"; "Unknown error 1234" for a number glibc does not know.
    QString text() const;
    // "EACCES"; empty for a number glibc does not know.
    QString name() const;

    // "<operation>: <text>", English.
    QString errorDescription() const override;
    // "systemError(EACCES 13: Permission denied, <operation>)".
    QString debugDescription() const override;
    // "EACCES Permission denied": the operation names paths.
    QString causeDescription() const override;

private:
    int m_code;
    QString m_operation;
};
