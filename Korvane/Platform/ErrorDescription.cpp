/*
 * Turns an exception into its three texts. An AppError supplies each itself, and any other
 * std::exception repeats its what(). An exception_ptr is rethrown to reach the matching overload.
 */
#include "Korvane/Platform/ErrorDescription.h"

#include "Korvane/Platform/AppError.h"
#include "Korvane/Platform/ErrorTexts.h"

ErrorDescription ErrorDescription::of(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return {appError->errorDescription(), appError->debugDescription(), appError->causeDescription()};
    const QString text = QString::fromUtf8(error.what());
    return {text, text, text};
}

ErrorDescription ErrorDescription::of(const std::exception_ptr &error)
{
    const QString unknown = ErrorTexts::unknownError();
    if (!error)
        return {unknown, unknown, unknown};
    try {
        // Rethrowing is the only way to see the stored exception's type; the catch clauses sort
        // it.
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return of(caught);
    } catch (...) {
        return {unknown, unknown, unknown};
    }
}

QString ErrorDescription::searchText() const
{
    return cause.toLower();
}
