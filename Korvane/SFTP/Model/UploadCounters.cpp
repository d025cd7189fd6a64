/*
 * Turns the four counters into one German status line. It tries three fixed phrasings in order,
 * then falls back to a comma-separated list of each non-zero count.
 */
#include "Korvane/SFTP/Model/UploadCounters.h"

#include <QStringList>

namespace {

QString number(int value)
{
    return QString::number(value);
}

} // namespace

QString UploadCounters::summary() const
{
    const QString finished = QStringLiteral("Upload abgeschlossen (");
    // This branch applies only when nothing was uploaded and something was unreadable; e.g. files
    // 0, folders 0, skippedUnreadable 2 gives "Datei nicht lesbar (2 übersprungen).".
    if (files == 0 && folders == 0 && skippedUnreadable >= 1)
        return QStringLiteral("Datei nicht lesbar (") + number(skippedUnreadable) + QStringLiteral(" übersprungen).");
    if (folders >= 1 && skippedSpecial == 0 && skippedUnreadable == 0)
        return finished + number(files) + QStringLiteral(" Dateien aus ") + number(folders) +
               QStringLiteral(" Verzeichnis") + (folders == 1 ? QString() : QStringLiteral("sen")) +
               QStringLiteral(").");
    // This covers single files only, with no unreadable skips; skippedSpecial does not appear in
    // this text.
    if (folders == 0 && files >= 1 && skippedUnreadable == 0)
        return finished + number(files) + QStringLiteral(" Dateien).");
    // The file count always leads, even at zero, so all counters at 0 give "Upload abgeschlossen
    // (0 Dateien).". Each further part is added only when its counter is at least 1.
    QStringList parts{number(files) + QStringLiteral(" Dateien")};
    if (folders >= 1)
        parts << number(folders) + QStringLiteral(" Verzeichnis") + (folders == 1 ? QString() : QStringLiteral("se"));
    if (skippedSpecial >= 1)
        parts << number(skippedSpecial) + QStringLiteral(" Symlinks/Spezial übersprungen");
    if (skippedUnreadable >= 1)
        parts << number(skippedUnreadable) + QStringLiteral(" unlesbar übersprungen");
    return finished + parts.join(QStringLiteral(", ")) + QStringLiteral(").");
}
