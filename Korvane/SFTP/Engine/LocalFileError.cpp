/*
 * Holds which local read failed, the path and the error number, and turns them into the user's
 * error text, the cause text and a debug text.
 */
#include "Korvane/SFTP/Engine/LocalFileError.h"

#include "Korvane/SFTP/Engine/SFTPTexts.h"

#include <cstring>

LocalFileError::LocalFileError(Case errorCase, QString path, int errorNumber)
    : m_case(errorCase)
    , m_path(std::move(path))
    , m_errorNumber(errorNumber)
{}

QString LocalFileError::errorDescription() const
{
    switch (m_case) {
    case Case::readDirectoryFailed:
        return SFTPTexts::localDirectoryNotReadable(m_path);
    case Case::readAttributesFailed:
        return SFTPTexts::localItemNotReadable(m_path);
    }
    Q_UNREACHABLE();
}

QString LocalFileError::causeDescription() const
{
    // strerror() follows LC_MESSAGES; strerrordesc_np() never does.
    const char *description = ::strerrordesc_np(m_errorNumber);
    // strerrordesc_np gives null for a number it does not know; then the bare number, such as
    // "9999", is shown.
    return description ? QString::fromUtf8(description) : QString::number(m_errorNumber);
}

QString LocalFileError::debugDescription() const
{
    const QString name = m_case == Case::readDirectoryFailed ? QStringLiteral("readDirectoryFailed")
                                                             : QStringLiteral("readAttributesFailed");
    // Gives, for example, readDirectoryFailed(path: "/tmp/x", reason: "Permission denied").
    return QStringLiteral("%1(path: \"%2\", reason: \"%3\")")
        .arg(name, m_path, QString::fromLocal8Bit(std::strerror(m_errorNumber)));
}
