/*
 * Turns any exception into the German text that views show. The std::exception overload tries
 * these steps in order: error types that carry their own user text, then a SystemError whose errno
 * is in the file-error table, then a keyword scan of the lowercased cause, then a German frame
 * naming an unknown system error, and last the error's own localized description. The first step
 * that yields a text wins. The exception_ptr overload rethrows the stored exception to reach that
 * same chain.
 */
#include "Korvane/Profiles/UserFacingMessage.h"

#include "Korvane/Platform/AppError.h"
#include "Korvane/Platform/ContainsAny.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/ErrorTexts.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/SSHClientAuthError.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Profiles/UserNameError.h"

#include <cerrno>
#include <initializer_list>
#include <optional>

namespace {

// Expects lowercased text, and the first matching group wins. That makes the order matter. For
// example, "open: permission denied (not found)" gives permissionDenied, and "bind: address
// already in use" gives tunnelPortInUse.
std::optional<QString> keywordMessage(const QString &text)
{
    if (containsAny(text, {"permission denied", "keine berechtigung"}))
        return ErrorTexts::permissionDenied();
    if (containsAny(text, {"authentication failed", "unable to authenticate", "authentifizierung"}))
        return ErrorTexts::authenticationFailed();
    if (containsAny(text, {"connection refused"}))
        return ErrorTexts::refused();
    if (containsAny(text, {"bad port", "invalid port", "ungueltige ports"}))
        return ErrorTexts::invalidPort();
    if (containsAny(text, {"timed out"}))
        return ErrorTexts::timedOut();
    if (containsAny(text, {"no route to host", "network is unreachable"}))
        return ErrorTexts::unreachable();
    if (containsAny(text, {"address already in use", "eaddrinuse", "port already in use", "port ist bereits belegt"}))
        return ErrorTexts::tunnelPortInUse();
    if (containsAny(text, {"no such file", "not found", "nicht gefunden"}))
        return ErrorTexts::fileNotFound();
    // Both words may appear anywhere in the text; they do not need to be next to each other.
    if (text.contains(QLatin1String("sftp")) && text.contains(QLatin1String("unavailable")))
        return ErrorTexts::sftpUnavailable();
    if (containsAny(text, {"connection reset", "connection aborted", "broken pipe", "verbindung abgebrochen"}))
        return ErrorTexts::lost();
    return std::nullopt;
}

// The file errors that reach users; glibc's English text stays in the error's own texts and in the log.
std::optional<QString> systemErrorMessage(int code)
{
    // Only the numbers listed below map to a text. Any other number returns nullopt, and the
    // caller then goes on to the keyword scan.
    switch (code) {
    case ENOSPC:
        return ErrorTexts::noSpaceLeft();
    case EDQUOT:
        return ErrorTexts::quotaExceeded();
    case EROFS:
        return ErrorTexts::readOnlyFileSystem();
    case EACCES:
        return ErrorTexts::permissionDenied();
    case EEXIST:
        return ErrorTexts::itemExists();
    case ENOENT:
        return ErrorTexts::fileNotFound();
    case EISDIR:
        return ErrorTexts::isDirectory();
    case ENOTDIR:
        return ErrorTexts::notDirectory();
    case ENOTEMPTY:
        return ErrorTexts::directoryNotEmpty();
    case EXDEV:
        return ErrorTexts::crossDevice();
    case ELOOP:
        return ErrorTexts::symbolicLinkInPath();
    case ENAMETOOLONG:
        return ErrorTexts::nameTooLong();
    case EPERM:
        return ErrorTexts::notPermitted();
    case EIO:
        return ErrorTexts::inputOutputError();
    case EINVAL:
        return ErrorTexts::invalidArgument();
    case EOPNOTSUPP: // ENOTSUP on Linux
    case ENOSYS:
        return ErrorTexts::notSupported();
    case EBUSY:
        return ErrorTexts::resourceBusy();
    case ETXTBSY:
        return ErrorTexts::textFileBusy();
    case EMLINK:
        return ErrorTexts::tooManyLinks();
    case EFBIG:
        return ErrorTexts::fileTooLarge();
    case EOVERFLOW:
        return ErrorTexts::valueOverflow();
    case EMFILE:
    case ENFILE:
        return ErrorTexts::tooManyOpenFiles();
    case ENOMEM:
        return ErrorTexts::outOfMemory();
    case EAGAIN: // EWOULDBLOCK on Linux
        return ErrorTexts::temporarilyUnavailable();
    case ESTALE:
        return ErrorTexts::staleFileHandle();
    case ENXIO:
    case ENODEV:
        return ErrorTexts::deviceUnavailable();
    case EILSEQ:
        return ErrorTexts::invalidNameBytes();
    case ENOLCK:
        return ErrorTexts::noLocksAvailable();
    case ECANCELED:
        return ErrorTexts::operationCanceled();
    default:
        return std::nullopt;
    }
}

} // namespace

QString userFacingMessage(const std::exception &error)
{
    // These first four types return their own description at once and are never keyword-scanned.
    if (const auto *connectionError = dynamic_cast<const ConnectionError *>(&error))
        return connectionError->errorDescription();
    if (const auto *hostKeyError = dynamic_cast<const HostKeyVerificationError *>(&error))
        return hostKeyError->errorDescription();
    // Its payload is the user's own text, which must not be taken for a keyword.
    if (const auto *userNameError = dynamic_cast<const UserNameError *>(&error))
        return userNameError->errorDescription();
    // So is the key path that a login's error names.
    if (const auto *authError = dynamic_cast<const SSHClientAuthError *>(&error))
        return authError->errorDescription();
    // Kept beyond this block so that the last step can name an unknown system error.
    const auto *systemError = dynamic_cast<const SystemError *>(&error);
    if (systemError) {
        if (const std::optional<QString> message = systemErrorMessage(systemError->code()))
            return *message;
    }
    // The error's cause only: a path or a name it carries could read like any kind.
    const auto *appError = dynamic_cast<const AppError *>(&error);
    // An exception that is not an AppError has only what() to offer.
    const QString cause = appError ? appError->causeDescription() : QString::fromUtf8(error.what());
    if (const std::optional<QString> message = keywordMessage(cause.toLower()))
        return *message;
    // glibc's text is English: a failed call the table does not know is named, and its text stays in the log.
    if (systemError)
        return ErrorTexts::systemError(systemError->name(), systemError->code());
    // Reached only by errors that are neither in the table nor matched by a keyword, and are not a
    // SystemError.
    return ErrorDescription::of(error).localized;
}

QString userFacingMessage(const std::exception_ptr &error)
{
    // A null pointer is never rethrown. It goes straight to the unknown-error text, as does a
    // caught non-std exception.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &caught) {
            return userFacingMessage(caught);
        } catch (...) {
        }
    }
    return ErrorTexts::unknownError();
}
