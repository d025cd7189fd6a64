/*
 * Builds copy names that keep the extension, and picks the first name the caller's check reports
 * free: the name itself, then " (Kopie)", " (Kopie 2)" and on.
 */
#include "Korvane/SFTP/Engine/CopyName.h"

QString copyName(const QString &name, int index)
{
    const QString suffix = index <= 1 ? QStringLiteral(" (Kopie)") : QStringLiteral(" (Kopie %1)").arg(index);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading or trailing dot puts the suffix at the end, so ".bashrc" gives ".bashrc (Kopie)",
    // while "a.txt" with index 2 gives "a (Kopie 2).txt".
    if (dot <= 0 || dot == name.size() - 1)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

QString firstFreeName(const QString &wanted, const std::function<bool(const QString &)> &isTaken)
{
    if (!isTaken(wanted))
        return wanted;
    // The loop has no upper bound and ends only when isTaken reports a candidate free.
    for (int index = 1;; ++index) {
        const QString candidate = copyName(wanted, index);
        if (!isTaken(candidate))
            return candidate;
    }
}
