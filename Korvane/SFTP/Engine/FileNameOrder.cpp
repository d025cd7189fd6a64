#include "Korvane/SFTP/Engine/FileNameOrder.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

namespace {

// The C and POSIX locales collate by code point, which puts "a10" before "a2" and "B" before "a". Machines
// that run with them still get a natural order through a fixed German collation, matching the app's texts.
QLocale collationLocale()
{
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::German, QLocale::Germany);
    return locale;
}

const QCollator &nameCollator()
{
    thread_local const QCollator collator = [] {
        QCollator made(collationLocale());
        made.setCaseSensitivity(Qt::CaseInsensitive);
        made.setNumericMode(true);
        return made;
    }();
    return collator;
}

} // namespace

int localizedStandardCompare(const QString &a, const QString &b)
{
    return nameCollator().compare(a, b);
}

QCollatorSortKey localizedStandardSortKey(const QString &name)
{
    return nameCollator().sortKey(name);
}

void sortForDisplay(QList<FileItem> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const FileItem &a, const FileItem &b) {
        const bool aIsDirectory = a.kind == FileItemKind::directory;
        const bool bIsDirectory = b.kind == FileItemKind::directory;
        if (aIsDirectory != bIsDirectory)
            return aIsDirectory;
        return localizedStandardCompare(a.name, b.name) < 0;
    });
}
