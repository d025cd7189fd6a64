#pragma once

#include <QString>
#include <exception>

// The texts of any error that the error mapping reads: what a user would read of it, its generic rendering (for
// Korvane's own errors the case name with its payload), and what it says of its cause without the paths or names it
// carries (AppError::causeDescription()). Errors that are not Korvane's own give their what() for all three.
struct ErrorDescription {
    QString localized;
    QString generic;
    QString cause;

    static ErrorDescription of(const std::exception &error);
    // A null pointer, or an exception that is not a std::exception, reads as "Unbekannter Fehler".
    static ErrorDescription of(const std::exception_ptr &error);

    // The cause, lower-cased: the text that keywords are looked for in, so that a path or a name never reads as a kind.
    QString searchText() const;
};
