// Entries of a remote listing as a server may send them: one per line, the file name, a tab, and the long name (a
// line of `ls -l`). The listing either takes an entry with what its long name says or drops it.
#include "FuzzSupport.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"
#include "Korvane/SFTP/Engine/RemoteListing.h"

#include <QTimeZone>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A zone with daylight saving time, so that dates in its gaps and overlaps are met.
    setenv("TZ", "Europe/Berlin", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceLog();
    // The year's turn and a day in the spring gap, where "a time of day" dates are the hardest to place.
    static const QDateTime moments[] = {
        QDateTime(QDate(2024, 1, 1), QTime(0, 30)),
        QDateTime(QDate(2024, 3, 31), QTime(3, 15)),
    };
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<RemoteDirectoryEntry> entries;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        entries.append({tab < 0 ? line : line.left(tab), tab < 0 ? QString() : line.mid(tab + 1)});
    }
    for (const QDateTime &now : moments) {
        const QList<FileItem> items = makeRemoteItems(QStringLiteral("/home/anna"), entries, now);
        FuzzSupport::require(items.size() <= entries.size(), "no more items than entries");
        for (const FileItem &item : items) {
            FuzzSupport::require(isAcceptableRemoteName(item.name), "only acceptable names");
            FuzzSupport::require(!item.modifiedAt || item.modifiedAt->isValid(), "a date that is given is valid");
        }
    }
    return 0;
}
