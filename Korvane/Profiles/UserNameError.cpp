/*
 * Gives a refused user name a fixed user text that never shows the name, and a debug text that
 * quotes the name with its special characters escaped.
 */
#include "Korvane/Profiles/UserNameError.h"

#include "Korvane/Profiles/HostKeyTexts.h"

QString UserNameError::errorDescription() const
{
    return HostKeyTexts::invalidUserName();
}

QString UserNameError::debugDescription() const
{
    QString quoted = QStringLiteral("invalidUserName(\"");
    for (const QChar character : m_userName) {
        if (character == QLatin1Char('\\') || character == QLatin1Char('"')) {
            quoted += QLatin1Char('\\');
            quoted += character;
        } else if (character.category() == QChar::Other_Control) {
            quoted += QStringLiteral("\\u{") + QString::number(character.unicode(), 16) + QLatin1Char('}');
        } else {
            quoted += character;
        }
    }
    return quoted + QStringLiteral("\")");
}
