/*
 * Gives each SSHServiceError kind two texts: a German message for the user and a kind name for
 * logs. Only the privateKeyNotReadable kind carries a path, and only the user-facing text shows
 * it.
 */
#include "Korvane/Terminal/Launch/SSHServiceError.h"

#include "Korvane/Terminal/Launch/TerminalTexts.h"

QString SSHServiceError::errorDescription() const
{
    switch (m_kind) {
    case Kind::privateKeyNotReadable:
        // The path is appended right after the text, which already ends in ": ".
        return TerminalTexts::privateKeyNotReadable() + m_path;
    case Kind::invalidProfile:
        return TerminalTexts::invalidProfile();
    case Kind::invalidPort:
        return TerminalTexts::invalidPort();
    case Kind::sshExecutableNotFound:
        return TerminalTexts::sshExecutableNotFound();
    }
    Q_UNREACHABLE();
}

QString SSHServiceError::debugDescription() const
{
    switch (m_kind) {
    case Kind::privateKeyNotReadable:
        // Unlike causeDescription, the debug text includes the key path.
        return QStringLiteral("privateKeyNotReadable(%1)").arg(m_path);
    case Kind::invalidProfile:
        return QStringLiteral("invalidProfile");
    case Kind::invalidPort:
        return QStringLiteral("invalidPort");
    case Kind::sshExecutableNotFound:
        return QStringLiteral("sshExecutableNotFound");
    }
    Q_UNREACHABLE();
}

QString SSHServiceError::causeDescription() const
{
    // Making a copy without the path reuses debugDescription while keeping the path out. For
    // example, privateKeyNotReadable with any path yields "privateKeyNotReadable()".
    return SSHServiceError(m_kind).debugDescription();
}
