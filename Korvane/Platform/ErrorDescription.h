#pragma once

#include <QString>
#include <exception>

// The two texts of any error that the error mapping reads: what a user would read of it, and its generic
// rendering (for Korvane's own errors the case name with its payload). Errors that are not Korvane's own give
// their what() for both.
struct ErrorDescription {
    QString localized;
    QString generic;

    static ErrorDescription of(const std::exception &error);
    // A null pointer, or an exception that is not a std::exception, reads as "Unbekannter Fehler".
    static ErrorDescription of(const std::exception_ptr &error);

    // The localized and the generic text joined by a blank, lower-cased: the text that keywords are looked for in.
    QString searchText() const;
};
