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
    const std::vector<qsizetype> order = displayOrder(
        items.size(), [&](qsizetype index) { return items.at(index).kind == FileItemKind::directory; },
        [&](qsizetype index) -> const QString & { return items.at(index).name; });
    if (std::is_sorted(order.begin(), order.end()))
        return;
    QList<FileItem> sorted;
    sorted.reserve(items.size());
    for (const qsizetype index : order)
        sorted.append(std::move(items[index]));
    items = std::move(sorted);
}
