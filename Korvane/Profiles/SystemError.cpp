/*
 * Holds an errno value together with the operation that failed. All of its texts are built from
 * glibc's locale-independent description and symbolic name of that value.
 */
#include "Korvane/Profiles/SystemError.h"

#include <cerrno>
#include <cstring>

SystemError::SystemError(int code, QString operation)
    : m_code(code)
    , m_operation(std::move(operation))
{}

SystemError SystemError::fromErrno(const QString &operation)
{
    // errno is read at the moment of the call, so this must run right after the failing call,
    // before anything else can change errno.
    return SystemError(errno, operation);
}

QString SystemError::text() const
{
    // strerror() follows LC_MESSAGES; strerrordesc_np() never does.
    if (const char *description = ::strerrordesc_np(m_code))
        return QString::fromUtf8(description);
    // strerrordesc_np returns null for a number it does not know.
    return QStringLiteral("Unknown error %1").arg(m_code);
}

QString SystemError::name() const
{
    const char *name = ::strerrorname_np(m_code);
    return name ? QString::fromLatin1(name) : QString();
}

QString SystemError::errorDescription() const
{
    return m_operation.isEmpty() ? text() : m_operation + QStringLiteral(": ") + text();
}

QString SystemError::causeDescription() const
{
    return name() + QLatin1Char(' ') + text();
}

QString SystemError::debugDescription() const
{
    // Without a symbolic name only the number is shown, for example "systemError(9999: Unknown
    // error 9999)".
    const QString number =
        name().isEmpty() ? QString::number(m_code) : name() + QLatin1Char(' ') + QString::number(m_code);
    QString payload = number + QStringLiteral(": ") + text();
    if (!m_operation.isEmpty())
        payload += QStringLiteral(", ") + m_operation;
    return QStringLiteral("systemError(%1)").arg(payload);
}
