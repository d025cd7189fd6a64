/*
 * Checks sortedItems and filteredItems against a shared eight-entry listing, along with the
 * mapping between FileSortKey values and their raw strings. The expected rows show the ordering
 * rules: directories come first in every order, names sort naturally, equal keys keep the
 * listing's order, and a missing date sorts earliest. The filter cases show how hidden entries are
 * dropped and how the search text is matched.
 */
#include "Korvane/SFTP/Engine/FileListOrdering.h"

#include <gtest/gtest.h>

namespace {

// Builds an item whose path is "/p/" plus its name. The defaults give a plain file of size 0 with
// no modification date.
FileItem item(const QString &name, FileItemKind kind = FileItemKind::file, qint64 size = 0,
              std::optional<QDateTime> modifiedAt = std::nullopt)
{
    FileItem made;
    made.name = name;
    made.path = QStringLiteral("/p/") + name;
    made.kind = kind;
    made.size = size;
    made.modifiedAt = modifiedAt;
    return made;
}

QStringList names(const QList<FileItem> &items)
{
    QStringList result;
    for (const FileItem &entry : items)
        result << entry.name;
    return result;
}

QDateTime day(int day)
{
    // Every date falls at noon of the same month, so dates differ only by day: day(1) is the
    // earliest.
    return QDateTime(QDate(2024, 5, day), QTime(12, 0));
}

// A listing in display order: directories first, then by name.
const QList<FileItem> listing = {
    item(QStringLiteral("alpha"), FileItemKind::directory, 0, day(3)),
    item(QStringLiteral("zulu"), FileItemKind::directory, 0, day(1)),
    item(QStringLiteral(".env"), FileItemKind::file, 30, day(2)),
    item(QStringLiteral("a2"), FileItemKind::file, 200, std::nullopt),
    item(QStringLiteral("a10"), FileItemKind::file, 100, day(5)),
    item(QStringLiteral("dev"), FileItemKind::unknown, 0, day(4)),
    item(QStringLiteral("link"), FileItemKind::symbolicLink, 7, day(6)),
    item(QStringLiteral("my-notes.txt"), FileItemKind::file, 100, day(7)),
};

} // namespace

TEST(FileSortKey, CasesAndRawValues)
{
    QStringList raw;
    for (FileSortKey key : FileSortKeys::allCases())
        raw << FileSortKeys::rawValue(key);
    EXPECT_EQ(raw, (QStringList{QStringLiteral("name"), QStringLiteral("size"), QStringLiteral("modified"),
                                QStringLiteral("kind")}));
    EXPECT_EQ(FileSortKeys::fromRawValue(QStringLiteral("modified")), FileSortKey::modified);
    // Raw values match by exact case, so "Name" maps to no key.
    EXPECT_EQ(FileSortKeys::fromRawValue(QStringLiteral("Name")), std::nullopt);
}

TEST(FileListOrdering, SortsByEachKeyWithDirectoriesAlwaysOnTop)
{
    // Each row gives a key, a direction and the full expected order. For size ascending: alpha and
    // zulu first, then dev (0), link (7), .env (30), then a10 and my-notes.txt (both 100, in
    // listing order), then a2 (200). For name, ".env" comes before "a2", and "a2" before "a10". In
    // kind ascending, files come before the link and the unknown entry. In kind descending, those
    // kinds reverse, but the files keep their name order.
    const struct {
        FileSortKey key;
        bool ascending;
        QStringList expected;
    } rows[] = {
        {FileSortKey::name, true, {"alpha", "zulu", ".env", "a2", "a10", "dev", "link", "my-notes.txt"}},
        {FileSortKey::name, false, {"zulu", "alpha", "my-notes.txt", "link", "dev", "a10", "a2", ".env"}},
        // Equal sizes keep the listing's order; directories (all 0) stay in theirs.
        {FileSortKey::size, true, {"alpha", "zulu", "dev", "link", ".env", "a10", "my-notes.txt", "a2"}},
        {FileSortKey::size, false, {"alpha", "zulu", "a2", "a10", "my-notes.txt", ".env", "link", "dev"}},
        // No date counts as the distant past.
        {FileSortKey::modified, true, {"zulu", "alpha", "a2", ".env", "dev", "a10", "link", "my-notes.txt"}},
        {FileSortKey::modified, false, {"alpha", "zulu", "my-notes.txt", "link", "a10", "dev", ".env", "a2"}},
        {FileSortKey::kind, true, {"alpha", "zulu", ".env", "a2", "a10", "my-notes.txt", "link", "dev"}},
        {FileSortKey::kind, false, {"alpha", "zulu", "dev", "link", ".env", "a2", "a10", "my-notes.txt"}},
    };
    // A row's key and direction are streamed with any mismatch so the failing row can be found.
    for (const auto &row : rows) {
        EXPECT_EQ(names(sortedItems(listing, row.key, row.ascending)), row.expected)
            << FileSortKeys::rawValue(row.key).toStdString() << (row.ascending ? " ascending" : " descending");
    }
    for (FileSortKey key : FileSortKeys::allCases()) {
        // An empty input gives an empty result for every key in both directions.
        EXPECT_TRUE(sortedItems({}, key, true).isEmpty());
        EXPECT_TRUE(sortedItems({}, key, false).isEmpty());
    }
}

TEST(FileListOrdering, FiltersHiddenEntriesAndByCaseInsensitiveSearch)
{
    // The directory .git shows that hiding goes by the leading dot whatever the kind. "x.hidden"
    // has a dot that is not first, so it counts as visible.
    const QList<FileItem> entries = {item(QStringLiteral(".git"), FileItemKind::directory),
                                     item(QStringLiteral(".env")), item(QStringLiteral("x.hidden")),
                                     item(QStringLiteral("my-notes.txt")), item(QStringLiteral("line\nbreak"))};
    // With no query and hidden entries off, only the two dot-led names are dropped, and the rest
    // keep their input order.
    EXPECT_EQ(names(filteredItems(entries, QString(), false)),
              (QStringList{QStringLiteral("x.hidden"), QStringLiteral("my-notes.txt"), QStringLiteral("line\nbreak")}));
    EXPECT_EQ(filteredItems(entries, QString(), true).size(), entries.size());
    // A query of only spaces and a tab counts as no query at all.
    EXPECT_EQ(filteredItems(entries, QStringLiteral(" \t "), true).size(), entries.size());
    // Surrounding spaces are trimmed, and the match ignores case, so " Notes " finds
    // "my-notes.txt" as a substring.
    EXPECT_EQ(names(filteredItems(entries, QStringLiteral(" Notes "), false)),
              QStringList{QStringLiteral("my-notes.txt")});
    // With hidden entries shown, "ENV" finds ".env" by its case-insensitive content.
    EXPECT_EQ(names(filteredItems(entries, QStringLiteral("ENV"), true)), QStringList{QStringLiteral(".env")});
    // Line breaks belong to the query.
    EXPECT_EQ(names(filteredItems(entries, QStringLiteral("line\n"), false)),
              QStringList{QStringLiteral("line\nbreak")});
    // Unlike spaces and tabs, the trailing newline is not trimmed. "notes\n" therefore matches no
    // name.
    EXPECT_TRUE(filteredItems(entries, QStringLiteral("notes\n"), false).isEmpty());
    for (bool showHidden : {false, true}) {
        EXPECT_TRUE(filteredItems({}, QString(), showHidden).isEmpty());
        EXPECT_TRUE(filteredItems({}, QStringLiteral("a"), showHidden).isEmpty());
    }
}
