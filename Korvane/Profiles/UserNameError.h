#pragma once

#include "Korvane/Platform/AppError.h"

#include <QString>

// A profile's user name refused before it reaches a command line or the in-process client (see checkedUserName).
class UserNameError : public AppError {
public:
    static UserNameError invalid(QString userName) { return UserNameError(std::move(userName)); }

    const QString &userName() const { return m_userName; }

    QString errorDescription() const override;
    // "invalidUserName(\"…\")", control characters escaped so that a name cannot forge log lines.
    QString debugDescription() const override;

private:
    explicit UserNameError(QString userName)
        : m_userName(std::move(userName))
    {}

    QString m_userName;
};
