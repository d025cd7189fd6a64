#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every error that Korvane's own code raises. Errors are thrown as exceptions and caught by the view
// model action that started the work, which shows userFacingMessage() of it.
//
// `errorDescription()` is the German text a user reads. `debugDescription()` is the generic, English rendering
// used for classification and logs: the case name, followed by its payload in parentheses when it has one
// (for example "sftpUnavailable" or "unhandledStatus(4)").
class AppError : public std::exception {
public:
    virtual QString errorDescription() const = 0;
    virtual QString debugDescription() const = 0;
    // What the error says of why it failed, without the paths, names or actions it carries: the English words of its
    // kind and the system's or server's own text. The error mapping looks for its keywords here only, so that a file
    // named "permission denied.txt" says nothing of why working on it failed. By default both texts above, for
    // errors that carry nothing of the outside.
    virtual QString causeDescription() const { return bothDescriptions(); }
    // Whether the error is itself the account of a connection that ended during the work that failed with it: what
    // the user must hear then (where the work left things) is in its own text. A stall's time-out or a close that
    // cut the work keeps such an error as it is instead of putting its own in its place.
    virtual bool tellsOfTheConnectionsEnd() const { return false; }

    const char *what() const noexcept override
    {
        if (m_what.isEmpty())
            m_what = errorDescription().toUtf8();
        return m_what.constData();
    }

protected:
    // The user's text and the generic one, joined by a blank.
    QString bothDescriptions() const { return errorDescription() + QLatin1Char(' ') + debugDescription(); }

private:
    mutable QByteArray m_what;
};

// Whether `error` is an AppError that is itself the account of the connection's end (see the member of that name).
inline bool tellsOfTheConnectionsEnd(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &appError) {
        return appError.tellsOfTheConnectionsEnd();
    } catch (...) {
        return false;
    }
}
