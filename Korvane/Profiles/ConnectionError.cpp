/*
 * Builds the classified connection failures and sorts arbitrary errors into them. Each named
 * factory sets the case, and only localPortInUse and other fill extra fields. Both classify
 * overloads return an error that already is a ConnectionError as it is. For anything else they
 * pass the error's texts to classifyText, which tests keyword groups in a fixed order and falls
 * back to other. The three description methods switch on the stored case and read the port or the
 * kept ErrorDescription only for the cases that set them.
 */
#include "Korvane/Profiles/ConnectionError.h"

#include "Korvane/Platform/ContainsAny.h"
#include "Korvane/Platform/ErrorTexts.h"

ConnectionError::ConnectionError(Case kind)
    : m_case(kind)
{}

ConnectionError ConnectionError::localPortInUse(qint64 port)
{
    // Only this case sets m_port; every other case keeps the default 0.
    ConnectionError error(Case::localPortInUse);
    error.m_port = port;
    return error;
}

ConnectionError ConnectionError::other(std::exception_ptr underlying, ErrorDescription description)
{
    ConnectionError error(Case::other);
    error.m_underlying = std::move(underlying);
    error.m_description = std::move(description);
    return error;
}

ConnectionError ConnectionError::authenticationFailed()
{
    return ConnectionError(Case::authenticationFailed);
}

ConnectionError ConnectionError::refused()
{
    return ConnectionError(Case::refused);
}

ConnectionError ConnectionError::unreachable()
{
    return ConnectionError(Case::unreachable);
}

ConnectionError ConnectionError::timedOut()
{
    return ConnectionError(Case::timedOut);
}

ConnectionError ConnectionError::lost()
{
    return ConnectionError(Case::lost);
}

ConnectionError ConnectionError::classify(const std::exception_ptr &error)
{
    // A null pointer skips the rethrow and goes straight to the text check with an empty
    // underlying pointer.
    if (error) {
        try {
            // Rethrowing is how the dynamic type behind an exception_ptr is seen; the catch-all
            // swallows every other type, so nothing escapes from here.
            std::rethrow_exception(error);
        } catch (const ConnectionError &connectionError) {
            return connectionError;
        } catch (...) {
        }
    }
    // Other errors keep their pointer, so an `other` result can hand the original exception back
    // through underlying().
    return classifyText(ErrorDescription::of(error), error);
}

ConnectionError ConnectionError::classify(const std::exception &error)
{
    // A ConnectionError passed in as a plain exception reference comes back as a copy with its
    // case and fields.
    if (const auto *connectionError = dynamic_cast<const ConnectionError *>(&error))
        return *connectionError;
    // Inside a handler the reference is usually the exception in flight: keep a pointer to it then.
    std::exception_ptr underlying;
    // Outside a handler current_exception() is null and underlying stays empty.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &inFlight) {
            // The address test makes sure the exception in flight is the very object passed in; a
            // different one, or one not derived from std::exception, leaves underlying empty
            // instead of attaching the wrong error.
            if (&inFlight == &error)
                underlying = current;
        } catch (...) {
        }
    }
    return classifyText(ErrorDescription::of(error), std::move(underlying));
}

ConnectionError ConnectionError::classifyText(const ErrorDescription &description, std::exception_ptr underlying)
{
    // The groups are tried in this order and the first match wins: a text holding both "timed out"
    // and "connection reset" becomes timedOut, and one holding "authentication failed" and
    // "connection refused" becomes authenticationFailed.
    const QString text = description.searchText();
    if (containsAny(text, {"authentication failed", "unable to authenticate"}))
        return authenticationFailed();
    if (containsAny(text, {"connection refused"}))
        return refused();
    if (containsAny(text, {"no route to host", "network is unreachable"}))
        return unreachable();
    if (containsAny(text, {"timed out"}))
        return timedOut();
    if (containsAny(text, {"connection reset", "broken pipe", "connection aborted"}))
        return lost();
    // The text gives no port, so 0 is stored and callers that know the port test for this case
    // themselves.
    if (containsAny(text, {"eaddrinuse", "address already in use"}))
        return localPortInUse(0);
    // Only this fallback keeps the description and the underlying pointer; every keyword case
    // drops both.
    return other(std::move(underlying), description);
}

QString ConnectionError::errorDescription() const
{
    switch (m_case) {
    case Case::localPortInUse:
        return ErrorTexts::localPortInUse(m_port);
    case Case::other:
        return m_description.localized;
    case Case::authenticationFailed:
        return ErrorTexts::authenticationFailed();
    case Case::refused:
        return ErrorTexts::refused();
    case Case::unreachable:
        return ErrorTexts::unreachable();
    case Case::timedOut:
        return ErrorTexts::timedOut();
    case Case::lost:
        return ErrorTexts::lost();
    }
    return QString();
}

QString ConnectionError::debugDescription() const
{
    switch (m_case) {
    case Case::localPortInUse:
        return QStringLiteral("localPortInUse(%1)").arg(m_port);
    case Case::other:
        // Uses the generic text, not the localized one that errorDescription shows.
        return QStringLiteral("other(%1)").arg(m_description.generic);
    case Case::authenticationFailed:
        return QStringLiteral("authenticationFailed");
    case Case::refused:
        return QStringLiteral("refused");
    case Case::unreachable:
        return QStringLiteral("unreachable");
    case Case::timedOut:
        return QStringLiteral("timedOut");
    case Case::lost:
        return QStringLiteral("lost");
    }
    return QString();
}

QString ConnectionError::causeDescription() const
{
    if (m_case == Case::other)
        return m_description.cause;
    // Every named case answers with bothDescriptions(), since it has no separate cause text.
    return bothDescriptions();
}
