#pragma once

#include "Korvane/Platform/AppError.h"
#include "Korvane/Platform/ErrorDescription.h"

#include <QString>
#include <exception>

// The classified failure of a connection made with the in-process SSH client. Errors of other origins are
// sorted into it by English keywords of their texts.
class ConnectionError : public AppError {
public:
    enum class Case { localPortInUse, other, authenticationFailed, refused, unreachable, timedOut, lost };

    static ConnectionError localPortInUse(qint64 port);
    // Keeps the underlying error (when a pointer to it is at hand) and its texts.
    static ConnectionError other(std::exception_ptr underlying, ErrorDescription description);
    static ConnectionError authenticationFailed();
    static ConnectionError refused();
    static ConnectionError unreachable();
    static ConnectionError timedOut();
    static ConnectionError lost();

    // A ConnectionError comes back unchanged; anything else is sorted by the keywords of its texts. Never
    // throws. An address-in-use failure carries port 0: the caller that knows the port tests for it itself.
    static ConnectionError classify(const std::exception_ptr &error);
    static ConnectionError classify(const std::exception &error);

    Case kind() const { return m_case; }
    qint64 port() const { return m_port; }
    // Set only for `other` made from an exception pointer.
    const std::exception_ptr &underlying() const { return m_underlying; }

    QString errorDescription() const override;
    QString debugDescription() const override;
    // `other`: the cause of the error it was made from.
    QString causeDescription() const override;

private:
    explicit ConnectionError(Case kind);
    static ConnectionError classifyText(const ErrorDescription &description, std::exception_ptr underlying);

    Case m_case;
    qint64 m_port = 0;
    std::exception_ptr m_underlying;
    ErrorDescription m_description;
};
