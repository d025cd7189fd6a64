/*
 * Checks the pieces that turn a remote directory listing into display items. RemoteListMetadata
 * reads kind, size, permissions and date from a long-name line and from optional attributes, and
 * parseListingDate infers the year of time-of-day dates. joinRemotePath joins paths, and names
 * order naturally through localizedStandardCompare, its sort keys and sortForDisplay.
 * makeRemoteItems drops unusable names and logs some of them, and it gives each item text that
 * stays independent when changed. IncrementalDisplayOrder must give the same order as displayOrder
 * over the whole listing.
 */
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/LogSink.h"
#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Engine/IncrementalDisplayOrder.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"
#include "Korvane/SFTP/Engine/RemoteListing.h"
#include "Korvane/SFTP/Engine/RemotePath.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <time.h>

namespace {

// Builds a date in local time. Unset fields default to midnight.
QDateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// Builds an item whose path is "/x/" plus its name, with no size or date.
FileItem item(const QString &name, FileItemKind kind = FileItemKind::file)
{
    FileItem made;
    made.name = name;
    made.path = QStringLiteral("/x/") + name;
    made.kind = kind;
    return made;
}

QStringList names(const QList<FileItem> &items)
{
    QStringList result;
    for (const FileItem &entry : items)
        result << entry.name;
    return result;
}

} // namespace

TEST(RemoteListMetadata, LongNamesYieldKindSizePermissionsAndDate)
{
    // "now" is 15 June 2024 at noon. It decides the year of time-of-day entries, so "Mar 3 14:02"
    // becomes 3 March 2024.
    const QDateTime now = local(2024, 6, 15, 12, 0);
    // Size text goes through a signed parse: "-1" stays -1 and "+5" gives 5. "12k", a 20-digit
    // value that overflows, and "-" all give 0. A trailing "+" after the mode stays in the
    // permissions. Tabs and repeated blanks separate fields. Missing date fields, the unknown
    // month "Foo" or the non-numeric year "20x0" give no date. Character devices and pipes count
    // as unknown kinds.
    const struct {
        const char *longName;
        FileItemKind kind;
        qint64 size;
        const char *permissions;
        std::optional<QDateTime> date;
    } rows[] = {
        {"drwxr-xr-x 2 u g 4096 Mar 3 14:02 src", FileItemKind::directory, 4096, "rwxr-xr-x", local(2024, 3, 3, 14, 2)},
        {"-rw-r--r-- 1 u g 120 Dec 24 2019 a.txt", FileItemKind::file, 120, "rw-r--r--", local(2019, 12, 24)},
        {"lrwxrwxrwx 1 u g 7 Jan 1 2020 ln -> target", FileItemKind::symbolicLink, 7, "rwxrwxrwx", local(2020, 1, 1)},
        {"crw-rw-rw- 1 u g 0 Jan 1 2020 tty", FileItemKind::unknown, 0, "rw-rw-rw-", local(2020, 1, 1)},
        {"prw-r--r-- 1 u g 0 Jan 1 2020 fifo", FileItemKind::unknown, 0, "rw-r--r--", local(2020, 1, 1)},
        {"-rw-r--r-- 1 u g -1 Jan 1 2020 x", FileItemKind::file, -1, "rw-r--r--", local(2020, 1, 1)},
        {"-rw-r--r-- 1 u g +5 Jan 1 2020 x", FileItemKind::file, 5, "rw-r--r--", local(2020, 1, 1)},
        {"-rw-r--r-- 1 u g 12k Jan 1 2020 x", FileItemKind::file, 0, "rw-r--r--", local(2020, 1, 1)},
        {"-rw-r--r-- 1 u g 99999999999999999999 Jan 1 2020 x", FileItemKind::file, 0, "rw-r--r--", local(2020, 1, 1)},
        {"-rw-r--r-- 1 u g - Jan 1 2020 x", FileItemKind::file, 0, "rw-r--r--", local(2020, 1, 1)},
        {"-rw-r--r--+ 1 u g 9 Jan 1 2020 acl", FileItemKind::file, 9, "rw-r--r--+", local(2020, 1, 1)},
        {"-rw-r--r--\t1  u\tg   33  Feb  9   2021 tabs", FileItemKind::file, 33, "rw-r--r--", local(2021, 2, 9)},
        {"-rw-r--r-- 1 u g 5", FileItemKind::file, 5, "rw-r--r--", std::nullopt},
        {"-rw-r--r-- 1 u g 5 Foo 3 2020 x", FileItemKind::file, 5, "rw-r--r--", std::nullopt},
        {"-rw-r--r-- 1 u g 5 Mar 3 20x0 x", FileItemKind::file, 5, "rw-r--r--", std::nullopt},
        {"d", FileItemKind::directory, 0, "d", std::nullopt},
        {"", FileItemKind::unknown, 0, "---", std::nullopt},
    };
    for (const auto &row : rows) {
        const RemoteListMetadata metadata = RemoteListMetadata::fromLongName(QString::fromUtf8(row.longName), now);
        SCOPED_TRACE(row.longName);
        EXPECT_EQ(metadata.kind, row.kind);
        EXPECT_EQ(metadata.size, row.size);
        EXPECT_EQ(metadata.permissions, QString::fromUtf8(row.permissions));
        EXPECT_EQ(metadata.modifiedAt, row.date);
    }
}

TEST(RemoteListMetadata, TimeOfDayEntriesTakeTheYearThatIsNotInTheFuture)
{
    // 10 January 2025 at 9:30 is the reference for inferring the year in each case below.
    const QDateTime january = local(2025, 1, 10, 9, 30);
    const auto dated = [&](const char *fields) {
        return parseListingDate(splitListingFields(QString::fromUtf8(fields)), january);
    };
    // 08:00 on the same day is already past, so the year stays 2025.
    EXPECT_EQ(dated("- 1 u g 1 Jan 10 08:00 x"), local(2025, 1, 10, 8, 0));
    // Clocks and time zones that differ a little still count as this year.
    EXPECT_EQ(dated("- 1 u g 1 Jan 11 08:00 x"), local(2025, 1, 11, 8, 0));
    // 30 December 2025 would lie almost a year ahead, so the entry takes 2024.
    EXPECT_EQ(dated("- 1 u g 1 Dec 30 23:59 x"), local(2024, 12, 30, 23, 59));
    // 1 August 2025 is months ahead of the reference, so the entry falls back to 2024.
    EXPECT_EQ(dated("- 1 u g 1 Aug 1 10:00 x"), local(2024, 8, 1, 10, 0));
    // An explicit year is used as given, and the time is midnight.
    EXPECT_EQ(dated("- 1 u g 1 Aug 1 2023 x"), local(2023, 8, 1));
    // Without a time or year field after the day, no date is produced.
    EXPECT_EQ(dated("- 1 u g 1 Aug 1"), std::nullopt);
}

// The attributes hold what the long name lacks (seconds, and the time of day of entries older than about six months)
// and are read first; the long name stands in for each field they do not have.
TEST(RemoteListMetadata, AttributesGiveKindSizeAndExactDateTheLongNameTheRest)
{
    // Servers write long names in their own time zone; the attributes are instants, shown in the user's.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C runtime reread TZ, so local times built and converted below are Berlin
    // times.
    tzset();
    // The long names below carry the year 2025 explicitly, so this "now" of December 2026 plays no
    // part in their dates.
    const QDateTime now = local(2026, 12, 14, 12, 0);
    // The attribute time is 24 June 2025 at 14:36:07 Berlin time, as seconds since the epoch. The
    // long names only give that day.
    const qint64 changed = local(2025, 6, 24, 14, 36, 7).toSecsSinceEpoch();
    const QString directory = QStringLiteral("drwxr-xr-x 2 u g 4096 Jun 24 2025 src");
    const QString file = QStringLiteral("-rw-r--r-- 1 u g 120 Jun 24 2025 a.txt");
    const QString blank;
    // A no-break space ends the mode as a blank does.
    const QString noBreak = QStringLiteral("-rw-r--r--\u00a01 u g 120 Jun 24 2025 a.txt");
    // An empty optional, used for rows that lack a size or a time attribute.
    const std::optional<qint64> none;
    // In "the attributes win", a long name that says directory is overridden by the regular-file
    // mode. The 5497558138880-byte size (5 TiB, beyond 32 bits) is kept. In "epoch", a time of 0
    // is taken as a real instant, not as a missing one. In "mode without type bits", 0755 carries
    // no file type, so the kind comes from the long name's "d". Where the time is missing, the
    // date is the long name's day at midnight.
    const struct {
        const char *what;
        const QString &longName;
        std::optional<quint32> mode;
        std::optional<qint64> size;
        std::optional<qint64> modified;
        FileItemKind kind;
        qint64 expectedSize;
        std::optional<QDateTime> date;
    } rows[] = {
        {"folder", directory, 040755, 4096, changed, FileItemKind::directory, 4096, local(2025, 6, 24, 14, 36, 7)},
        {"file", file, 0100644, 120, changed, FileItemKind::file, 120, local(2025, 6, 24, 14, 36, 7)},
        {"link", file, 0120777, 7, changed, FileItemKind::symbolicLink, 7, local(2025, 6, 24, 14, 36, 7)},
        {"device", file, 020666, 0, changed, FileItemKind::unknown, 0, local(2025, 6, 24, 14, 36, 7)},
        {"socket", file, 0140755, 0, changed, FileItemKind::unknown, 0, local(2025, 6, 24, 14, 36, 7)},
        {"the attributes win", directory, 0100600, 5497558138880, changed, FileItemKind::file, 5497558138880,
         local(2025, 6, 24, 14, 36, 7)},
        {"epoch", file, 0100644, 120, 0, FileItemKind::file, 120, QDateTime::fromSecsSinceEpoch(0, Qt::UTC)},
        {"mode without type bits", directory, 0755, 4096, changed, FileItemKind::directory, 4096,
         local(2025, 6, 24, 14, 36, 7)},
        {"no mode", file, std::nullopt, 120, changed, FileItemKind::file, 120, local(2025, 6, 24, 14, 36, 7)},
        {"no size", file, 0100644, none, changed, FileItemKind::file, 120, local(2025, 6, 24, 14, 36, 7)},
        {"no time", file, 0100644, 99, none, FileItemKind::file, 99, local(2025, 6, 24)},
        {"no attributes", file, std::nullopt, none, none, FileItemKind::file, 120, local(2025, 6, 24)},
        {"no long name", blank, 0100644, 3, changed, FileItemKind::file, 3, local(2025, 6, 24, 14, 36, 7)},
        {"neither", blank, std::nullopt, none, none, FileItemKind::unknown, 0, std::nullopt},
        {"no-break space", noBreak, 0100644, 120, changed, FileItemKind::file, 120, local(2025, 6, 24, 14, 36, 7)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // The attribute fields are given as size, mode, then modified time.
        const RemoteEntryAttributes attributes{row.size, row.mode, row.modified};
        const RemoteListMetadata metadata = RemoteListMetadata::fromEntry(attributes, row.longName, now);
        EXPECT_EQ(metadata.kind, row.kind);
        EXPECT_EQ(metadata.size, row.expectedSize);
        EXPECT_EQ(metadata.modifiedAt, row.date);
        // The permissions text is the long name's, whatever the attributes say.
        EXPECT_EQ(metadata.permissions, RemoteListMetadata::fromLongName(row.longName, now).permissions);

        // A listing reads entries that have all their attributes from the mode alone: it gives the same.
        const QList<FileItem> listed =
            makeRemoteItems(QStringLiteral("/d"), {{QStringLiteral("x"), row.longName, attributes}}, now);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed.at(0).kind, row.kind);
        EXPECT_EQ(listed.at(0).size, row.expectedSize);
        EXPECT_EQ(listed.at(0).modifiedAt, row.date);
        EXPECT_EQ(listed.at(0).permissions, metadata.permissions);
    }
    // The no-break space after the mode still ends the permissions text at "rw-r--r--".
    EXPECT_EQ(RemoteListMetadata::fromEntry({120, 0100644, changed}, noBreak, now).permissions,
              QStringLiteral("rw-r--r--"));
    const RemoteListMetadata exact = RemoteListMetadata::fromEntry({120, 0100644, changed}, file, now);
    ASSERT_TRUE(exact.modifiedAt);
    // The seconds survive in local time, which shows the date came from the attributes and not
    // from the long name.
    EXPECT_EQ(exact.modifiedAt->toLocalTime().time(), QTime(14, 36, 7));
}

TEST(RemotePath, JoinsDirectoryAndNameWithOneSlash)
{
    // Slash runs at the join are reduced to one, and so are leading ones on the directory
    // ("//srv//" plus "a//" gives "/srv/a"). An inner "//" is kept. An empty name still adds the
    // separator ("/srv/"), and an empty directory adds none ("a").
    const struct {
        const char *directory;
        const char *name;
        const char *joined;
    } rows[] = {
        {"/", "etc", "/etc"},
        {"/home/u/", "/notes.txt", "/home/u/notes.txt"},
        {".", "a", "./a"},
        {"", "a", "a"},
        {"/srv", "", "/srv/"},
        {"//srv//", "a//", "/srv/a"},
        {"/a//b", "c", "/a//b/c"},
        {"rel/dir", "x", "rel/dir/x"},
        {"", "", ""},
        {"/", "", "/"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(joinRemotePath(QString::fromUtf8(row.directory), QString::fromUtf8(row.name)),
                  QString::fromUtf8(row.joined))
            << row.directory << " + " << row.name;
}

// Directories come first ("Apps", "Docs"). The symbolic link sorts among the files by name, and
// "a9" comes before "a10" by number value.
TEST(FileNameOrder, DirectoriesFirstThenNamesNaturallyEvenInTheCLocale)
{
    QList<FileItem> items = {item(QStringLiteral("b.txt")),
                             item(QStringLiteral("Docs"), FileItemKind::directory),
                             item(QStringLiteral("a10")),
                             item(QStringLiteral("a9")),
                             item(QStringLiteral("Apps"), FileItemKind::directory),
                             item(QStringLiteral("link"), FileItemKind::symbolicLink)};
    sortForDisplay(items);
    EXPECT_EQ(names(items), (QStringList{QStringLiteral("Apps"), QStringLiteral("Docs"), QStringLiteral("a9"),
                                         QStringLiteral("a10"), QStringLiteral("b.txt"), QStringLiteral("link")}));

    EXPECT_LT(localizedStandardCompare(QStringLiteral("a2"), QStringLiteral("a10")), 0);
    // Case is ignored across the comparison, so "apfel" sorts before "Birne".
    EXPECT_LT(localizedStandardCompare(QStringLiteral("apfel"), QStringLiteral("Birne")), 0);
}

// "Readme" and "README" compare equal, so in both runs the item given first stays first.
TEST(FileNameOrder, EqualNamesKeepTheirIncomingOrder)
{
    FileItem first = item(QStringLiteral("Readme"));
    first.path = QStringLiteral("/first");
    FileItem second = item(QStringLiteral("README"));
    second.path = QStringLiteral("/second");
    QList<FileItem> items = {first, second};
    sortForDisplay(items);
    EXPECT_EQ(items.at(0).path, QStringLiteral("/first"));
    items = {second, first};
    sortForDisplay(items);
    EXPECT_EQ(items.at(0).path, QStringLiteral("/second"));
}

// For every ordered pair, self pairs included, comparing the two sort keys must give the same sign
// as comparing the names directly. Only signs are compared because the two results may differ in
// size.
TEST(FileNameOrder, SortKeysOrderAsTheComparisonDoes)
{
    const QStringList names = {QStringLiteral("a2"),        QStringLiteral("a10"),        QStringLiteral("A10"),
                               QStringLiteral("apfel"),     QStringLiteral("Birne"),      QStringLiteral(".profile"),
                               QStringLiteral("Bericht 9"), QStringLiteral("Bericht 10"), QStringLiteral("Äpfel"),
                               QStringLiteral("zebra"),     QStringLiteral("Readme"),     QStringLiteral("README"),
                               QStringLiteral("1.txt"),     QStringLiteral("_x"),         QStringLiteral("日本")};
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const QString &a : names) {
        for (const QString &b : names) {
            EXPECT_EQ(sign(localizedStandardSortKey(a).compare(localizedStandardSortKey(b))),
                      sign(localizedStandardCompare(a, b)))
                << a.toStdString() << " / " << b.toStdString();
        }
    }
}

TEST(RemoteListing, DropsDotEntriesAndNamesThatAreNotOnePathComponent)
{
    QList<LogRecord> records;
    // Captures every log record made while listing. The sink is cleared again straight after the
    // call.
    LogSink::install([&](const LogRecord &record) { records.append(record); });
    // An embedded NUL character makes this name unusable as one path component.
    const QString withNul = QStringLiteral("evil") + QChar(0) + QStringLiteral("name");
    const QList<RemoteDirectoryEntry> entries = {
        {QStringLiteral("."), QStringLiteral("drwxr-xr-x 2 u g 4096 Jan 1 2020 .")},
        {QStringLiteral(".."), QStringLiteral("drwxr-xr-x 2 u g 4096 Jan 1 2020 ..")},
        {QStringLiteral("b.txt"), QStringLiteral("-rw-r--r-- 1 u g 3 Jan 1 2020 b.txt")},
        {QString(), QStringLiteral("-rw-r--r-- 1 u g 3 Jan 1 2020 ")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("-rw-r--r-- 1 u g 3 Jan 1 2020 x")},
        {withNul, QStringLiteral("-rw-r--r-- 1 u g 3 Jan 1 2020 x")},
        {QStringLiteral("sub"), QStringLiteral("drwxr-xr-x 2 u g 4096 Jan 1 2020 sub")},
        {QStringLiteral("ln"), QStringLiteral("lrwxrwxrwx 1 u g 3 Jan 1 2020 ln -> sub")},
    };
    // The directory has a trailing slash, yet the joined paths still get a single one
    // ("/srv/sub").
    const QList<FileItem> items = makeRemoteItems(QStringLiteral("/srv/"), entries, local(2024, 6, 1));
    LogSink::install({});

    // ".", "..", the empty name, the multi-component path and the NUL name are dropped. The
    // directory "sub" comes first, then the others by name.
    EXPECT_EQ(names(items), (QStringList{QStringLiteral("sub"), QStringLiteral("b.txt"), QStringLiteral("ln")}));
    EXPECT_EQ(items.at(0).path, QStringLiteral("/srv/sub"));
    EXPECT_EQ(items.at(2).kind, FileItemKind::symbolicLink);
    // The dropped entries produce exactly three records, all in the SFTP category. The NUL shows
    // as a backslash followed by "0" in the message.
    ASSERT_EQ(records.size(), 3);
    for (const LogRecord &record : records)
        EXPECT_EQ(record.category, QStringLiteral("SFTP"));
    EXPECT_TRUE(records.at(1).message.contains(QLatin1String("../../etc/passwd")));
    EXPECT_TRUE(records.at(2).message.contains(QLatin1String("evil\\0name")));

    // A listing of only "." and ".." yields no items.
    EXPECT_TRUE(makeRemoteItems(QStringLiteral("/"), entries.mid(0, 2), local(2024, 6, 1)).isEmpty());
}

// A listing's paths and names share storage in blocks: each string still behaves as its own.
TEST(RemoteListing, ItemsKeepTheirOwnTextWhenChanged)
{
    const QString longName = QStringLiteral("-rw-r--r-- 1 u g 1 Jan 1 2020 x");
    QList<RemoteDirectoryEntry> entries;
    for (const char *name : {"c.txt", "a.txt", "b.txt"})
        entries.append({QString::fromUtf8(name), longName, {1, 0100644, 0}});
    // The entries arrive out of order, and the returned items are in display order.
    QList<FileItem> items = makeRemoteItems(QStringLiteral("/srv/data"), entries, local(2024, 6, 1));
    ASSERT_EQ(names(items), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    EXPECT_EQ(items.at(1).path, QStringLiteral("/srv/data/b.txt"));
    // fromUtf16 without a length reads to the terminating null. It matching "b.txt" shows the
    // shared storage still ends each string where it should.
    EXPECT_EQ(QString::fromUtf16(items.at(1).name.utf16()), QStringLiteral("b.txt"));

    // Changing the first item's name and path must leave the next item's text, stored alongside,
    // unchanged.
    items[0].name.append(QStringLiteral(".bak"));
    items[0].path.prepend(QStringLiteral("/mnt"));
    EXPECT_EQ(items.at(0).name, QStringLiteral("a.txt.bak"));
    EXPECT_EQ(items.at(0).path, QStringLiteral("/mnt/srv/data/a.txt"));
    EXPECT_EQ(items.at(1).name, QStringLiteral("b.txt"));
    EXPECT_EQ(items.at(1).path, QStringLiteral("/srv/data/b.txt"));

    // The last string of a block that is left grows over the others' former text.
    FileItem kept = items.at(1);
    items.clear();
    // After the list is cleared, the copy is the last user of its block, and appending to it must
    // still give exactly its own text.
    kept.name.append(QStringLiteral(".old"));
    kept.path.append(QStringLiteral("-and-more-text"));
    EXPECT_EQ(kept.path, QStringLiteral("/srv/data/b.txt-and-more-text"));
    EXPECT_EQ(kept.name, QStringLiteral("b.txt.old"));
}

// The order made while a listing arrives is the one a sort of the whole listing gives, across the runs it sorts
// and merges on the way: equal names (by this order) keep their incoming order wherever they fall.
TEST(IncrementalDisplayOrder, GivesTheOrderOfASortOfTheWholeListing)
{
    // Case variants, umlaut forms and number suffixes make many names compare equal. This tests
    // stability across runs.
    const QStringList pool = {QStringLiteral("Readme"),    QStringLiteral("README"),     QStringLiteral("readme"),
                              QStringLiteral("a2"),        QStringLiteral("a10"),        QStringLiteral("A10"),
                              QStringLiteral("Äpfel"),     QStringLiteral("apfel"),      QStringLiteral(".profile"),
                              QStringLiteral("Bericht 9"), QStringLiteral("Bericht 10"), QStringLiteral("日本")};
    // Fixed seeds make every run draw the same names and directories.
    QRandomGenerator random(37);
    // Sizes around the run length and its doublings, a listing that arrives sorted, one that arrives reversed.
    for (const int count : {0, 1, 2, 511, 512, 513, 1024, 1537, 5000}) {
        for (const char *arrival : {"mixed", "sorted", "reversed"}) {
            QStringList names;
            std::vector<char> directories;
            for (int index = 0; index < count; ++index) {
                names << pool.at(int(random.bounded(pool.size()))) + QString::number(random.bounded(3));
                // Roughly one entry in ten is a directory.
                directories.push_back(random.bounded(10) == 0 ? 1 : 0);
            }
            const auto isDirectory = [&](qsizetype index) { return directories[size_t(index)] != 0; };
            const auto nameAt = [&](qsizetype index) -> const QString & { return names.at(index); };
            // For the sorted and reversed arrivals, the random names are first put into display
            // order with displayOrder, then reversed if needed.
            if (qstrcmp(arrival, "mixed") != 0) {
                const std::vector<qsizetype> sorted = displayOrder(count, isDirectory, nameAt);
                QStringList arranged;
                std::vector<char> arrangedDirectories;
                for (const qsizetype index : sorted) {
                    arranged << names.at(index);
                    arrangedDirectories.push_back(directories[size_t(index)]);
                }
                if (qstrcmp(arrival, "reversed") == 0) {
                    std::reverse(arranged.begin(), arranged.end());
                    std::reverse(arrangedDirectories.begin(), arrangedDirectories.end());
                }
                names = arranged;
                directories = arrangedDirectories;
            }
            // Entries are added one at a time in arrival order. finish must return the same index
            // order as displayOrder does over the whole listing.
            IncrementalDisplayOrder incremental;
            for (int index = 0; index < count; ++index)
                incremental.add(directories[size_t(index)] != 0, names.at(index));
            ASSERT_EQ(incremental.count(), count);
            EXPECT_EQ(incremental.finish(), displayOrder(count, isDirectory, nameAt)) << count << " " << arrival;
            // finish leaves the builder empty, so count drops back to 0.
            EXPECT_EQ(incremental.count(), 0);
        }
    }
}

// A listing large enough for many blocks of paths, with names that are not plain ASCII, names whose bytes are not
// UTF-8, names far longer than the rest and unusable names among them: each item is what the entry alone gives,
// in the display order.
TEST(RemoteListing, ALargeListingHoldsWhatEachEntryAloneGives)
{
    // The sink swallows the records that unusable names produce, so they do not reach the default
    // log.
    LogSink::install([](const LogRecord &) {});
    const QDateTime now = local(2024, 6, 1);
    // A directory of over 300 characters makes every joined path long.
    const QString directory = QStringLiteral("/srv/daten/") + QString(300, QLatin1Char('v'));
    const QString longName = QStringLiteral("-rw-r--r-- 1 u g 1 Jan 1 2020 x");
    const QString folderLongName = QStringLiteral("drwxr-xr-x 2 u g 4096 Jan 1 2020 x");
    QRandomGenerator random(41);
    QList<RemoteDirectoryEntry> entries;
    QList<FileItem> expected;
    for (int index = 0; index < 3000; ++index) {
        QString name;
        // The cycle of six gives: repeated "Bericht" names that tie; non-ASCII names; names
        // decoded from bytes that are not UTF-8; names of up to about 4000 characters; "README"
        // duplicates, with "a/b" every fourth time; and folders.
        switch (index % 6) {
        case 0:
            name = QStringLiteral("Bericht %1.pdf").arg(random.bounded(5000));
            break;
        case 1:
            name = QStringLiteral("Übersicht-%1-日本").arg(index);
            break;
        case 2:
            name = FileNameBytes::decode(QByteArrayLiteral("alt-\xe4\xff-") + QByteArray::number(index));
            break;
        case 3:
            name = QString(int(random.bounded(1, 4000)), QLatin1Char('l')) + QString::number(index);
            break;
        case 4:
            name = index % 24 == 4 ? QStringLiteral("a/b") : QStringLiteral("README");
            break;
        default:
            name = QStringLiteral("Ordner %1").arg(index);
        }
        const bool folder = index % 6 == 5;
        // Size is the index, the mode is a folder or a regular file, and the time is 1700000000
        // plus the index.
        const RemoteEntryAttributes attributes{index, folder ? 040755u : 0100644u, 1700000000 + index};
        entries.append({name, folder ? folderLongName : longName, attributes});
        // The expected list is built entry by entry with the same public helpers, skipping any
        // name isAcceptableRemoteName rejects.
        if (!isAcceptableRemoteName(name))
            continue;
        const RemoteListMetadata metadata =
            RemoteListMetadata::fromEntry(attributes, folder ? folderLongName : longName, now);
        FileItem item;
        item.name = name;
        item.path = joinRemotePath(directory, name);
        item.kind = metadata.kind;
        item.size = metadata.size;
        item.modifiedAt = metadata.modifiedAt;
        item.permissions = metadata.permissions;
        expected.append(item);
    }
    // Sorting the expected items gives the reference display order that makeRemoteItems must
    // reproduce.
    sortForDisplay(expected);
    const QList<FileItem> items = makeRemoteItems(directory, entries, now);
    LogSink::install({});
    ASSERT_EQ(items.size(), expected.size());
    // The list keeps no room beyond its entries: it is kept for as long as the folder is shown.
    EXPECT_EQ(items.capacity(), items.size());
    for (qsizetype index = 0; index < items.size(); ++index)
        ASSERT_EQ(items.at(index), expected.at(index))
            << index << " " << expected.at(index).name.left(40).toStdString();
    // Each text ends where it says, as text that others read to its end needs.
    for (const FileItem &item : items) {
        // Reading the text back from its raw pointer up to the null must give the whole string and
        // nothing more.
        ASSERT_EQ(QString::fromUtf16(item.path.utf16()), item.path);
        ASSERT_EQ(QString::fromUtf16(item.name.utf16()), item.name);
    }
}
