/*
 * Refuses host and user-name texts that ssh tools could read as an option, or split or widen; the
 * is… predicates only answer yes or no, while the checked… wrappers log each refusal to the
 * security log, throw, and otherwise return the trimmed text.
 */
#include "Korvane/Profiles/HostTextCheck.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/UserNameError.h"

bool isSafeHostText(const QString &host)
{
    const QString trimmed = host.trimmed();
    // The test runs on the trimmed text, so " -x" is refused, while spaces only around a name are
    // not.
    if (trimmed.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar character : trimmed) {
        if (character.isSpace() || character.category() == QChar::Other_Control)
            return false;
        switch (character.unicode()) {
        case ',':
        case '*':
        case '?':
        case '!':
        case '[':
        case ']':
        case '#':
            return false;
        default:
            break;
        }
    }
    return true;
}

QString checkedHostText(const QString &host)
{
    if (!isSafeHostText(host)) {
        const HostKeyVerificationError error = HostKeyVerificationError::invalidHost(host);
        Logger::security().notice(QStringLiteral("refused host text: ") + error.debugDescription());
        throw error;
    }
    // Trimmed again because the check judged only a trimmed copy; the caller gets exactly the text
    // that passed.
    return host.trimmed();
}

bool isSafeUserName(const QString &userName)
{
    const QString trimmed = userName.trimmed();
    if (trimmed.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar character : trimmed) {
        if (character.isSpace() || character.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString checkedUserName(const QString &userName)
{
    if (!isSafeUserName(userName)) {
        const UserNameError error = UserNameError::invalid(userName);
        Logger::security().notice(QStringLiteral("refused user name: ") + error.debugDescription());
        throw error;
    }
    return userName.trimmed();
}
