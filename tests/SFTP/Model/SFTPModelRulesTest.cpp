// The browser's plain rules: path parents and trimming, sort toggling, selection queries, the enabling of
// transfers, the display pipeline's cache, which failures mean a lost connection, the summary of an outside upload
// which typed names stay in their folder, and which entries a paste within one side acts on.
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/ConnectionError.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/FileListOrdering.h"
#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Engine/LocalFileError.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Model/ConnectionLossRule.h"
#include "Korvane/SFTP/Model/PaneDisplay.h"
#include "Korvane/SFTP/Model/PanePaths.h"
#include "Korvane/SFTP/Model/PaneRules.h"
#include "Korvane/SFTP/Model/PasteRules.h"
#include "Korvane/SFTP/Model/UploadCounters.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <cerrno>
#include <gtest/gtest.h>
#include <libssh/sftp.h>
#include <stdexcept>

using PaneRules::SortOrder;

namespace {

// Builds an entry below /srv at noon UTC on the given day of one fixed month, with permissions
// "644", so that callers vary only the name, kind, size and day.
FileItem item(const QString &name, FileItemKind kind = FileItemKind::file, qint64 size = 0, int day = 1)
{
    FileItem made;
    made.name = name;
    made.path = QStringLiteral("/srv/") + name;
    made.kind = kind;
    made.size = size;
    made.modifiedAt = QDateTime(QDate(2024, 1, day), QTime(12, 0), Qt::UTC);
    made.permissions = QStringLiteral("644");
    return made;
}

// The template lets the same helper read both a QList<FileItem> and a DisplayedItems, which tests
// compare by names.
template<typename Items> QStringList namesOf(const Items &items)
{
    QStringList names;
    for (const FileItem &entry : items)
        names << entry.name;
    return names;
}

} // namespace

// The rules shown by the cases: a trailing slash is ignored ("/usr/lib/" gives "/usr"), the root
// stays the root even as "//", doubled slashes count as one ("/a//b" gives "/a"), and a relative
// name without a slash has an empty parent. "~" is not expanded, so "~" gives "" and "~/Downloads"
// gives "~", and blanks inside a name are kept.
TEST(PanePaths, ParentFollowsThePathStringRule)
{
    const struct {
        const char *path;
        const char *parent;
    } cases[] = {
        {"/usr/lib", "/usr"}, {"/usr/lib/", "/usr"}, {"/usr", "/"}, {"/", "/"}, {"//", "/"}, {"/a//b", "/a"},
        {"usr", ""},          {"usr/lib", "usr"},    {"usr/", ""},  {"", ""},   {"~", ""},   {"~/Downloads", "~"},
        {"/srv/a b", "/srv"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PanePaths::parentPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.parent)) << c.path;
}

// Only spaces and tabs at the two ends go: a newline at either end stays, and so does the blank
// inside "/srv/a b", while a text of only blanks and tabs becomes empty.
TEST(PanePaths, TypedPathsLoseOnlyTheBlanksAndTabsAround)
{
    const struct {
        const char *typed;
        const char *trimmed;
    } cases[] = {
        {"  /tmp\t", "/tmp"}, {"/srv/a b", "/srv/a b"}, {" \t ", ""}, {"/tmp\n", "/tmp\n"}, {"\n/tmp", "\n/tmp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PanePaths::trimmedBlanksAndTabs(QString::fromUtf8(c.typed)), QString::fromUtf8(c.trimmed)) << c.typed;
}

// Clicking the current key flips its direction, and a different key always starts ascending,
// whatever direction the previous key had (name descending, then size, gives size ascending).
TEST(PaneRules, SortToggle)
{
    const struct {
        SortOrder current;
        FileSortKey clicked;
        SortOrder toggled;
    } cases[] = {
        {{FileSortKey::name, true}, FileSortKey::name, {FileSortKey::name, false}},
        {{FileSortKey::name, false}, FileSortKey::name, {FileSortKey::name, true}},
        {{FileSortKey::name, false}, FileSortKey::size, {FileSortKey::size, true}},
        {{FileSortKey::size, true}, FileSortKey::modified, {FileSortKey::modified, true}},
        {{FileSortKey::kind, false}, FileSortKey::kind, {FileSortKey::kind, true}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PaneRules::toggledSort(c.current, c.clicked), c.toggled);
}

// The listing holds c, a, b in that order, so the answers follow the listing and not the set: with
// {a, b, c} selected, the single entry is c. Paths missing from the listing, such as "/srv/gone",
// are ignored, and an empty selection gives nullopt.
TEST(PaneRules, SelectionQueriesFollowTheListingOrder)
{
    const QList<FileItem> listing = {item(QStringLiteral("c")), item(QStringLiteral("a")), item(QStringLiteral("b"))};
    const QString a = listing.at(1).path;
    const QString b = listing.at(2).path;
    const QString c = listing.at(0).path;
    const QString gone = QStringLiteral("/srv/gone");
    const struct {
        QSet<QString> selection;
        std::optional<QString> single;
        QStringList all;
    } cases[] = {
        {{}, std::nullopt, {}},
        {{a}, QStringLiteral("a"), {QStringLiteral("a")}},
        // Whatever order the set keeps, the first selected entry of the listing is the one.
        {{b, a}, QStringLiteral("a"), {QStringLiteral("a"), QStringLiteral("b")}},
        {{a, b, c}, QStringLiteral("c"), {QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}},
        {{gone}, std::nullopt, {}},
        {{gone, b}, QStringLiteral("b"), {QStringLiteral("b")}},
    };
    for (const auto &c : cases) {
        const std::optional<FileItem> single = PaneRules::selectedItem(listing, c.selection);
        EXPECT_EQ(single ? std::optional<QString>(single->name) : std::nullopt, c.single);
        EXPECT_EQ(namesOf(PaneRules::selectedItems(listing, c.selection)), c.all);
    }
}

// By the cases, a transfer needs a connection, no running job and a selected entry that is not a
// folder, so files, links and unknown kinds qualify. Acting on a selection accepts a folder as
// well, and either one fails without a selection.
TEST(PaneRules, TransfersAndRemoteActionsNeedAnIdleConnectionAndASelection)
{
    const std::optional<FileItem> file = item(QStringLiteral("f"), FileItemKind::file);
    const std::optional<FileItem> folder = item(QStringLiteral("d"), FileItemKind::directory);
    const std::optional<FileItem> link = item(QStringLiteral("l"), FileItemKind::symbolicLink);
    const std::optional<FileItem> odd = item(QStringLiteral("u"), FileItemKind::unknown);
    const std::optional<FileItem> none;
    const struct {
        bool connected;
        bool busy;
        std::optional<FileItem> selected;
        bool transfer;
        bool act;
    } cases[] = {
        {true, false, file, true, true},    {true, false, link, true, true},     {true, false, odd, true, true},
        {true, false, folder, false, true}, {true, false, none, false, false},   {true, true, file, false, false},
        {false, false, file, false, false}, {false, true, folder, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PaneRules::canTransfer(c.connected, c.busy, c.selected), c.transfer)
            << c.connected << c.busy << (c.selected ? c.selected->name.toStdString() : "none");
        EXPECT_EQ(PaneRules::canActOnSelection(c.connected, c.busy, c.selected), c.act)
            << c.connected << c.busy << (c.selected ? c.selected->name.toStdString() : "none");
    }
}

// The pipeline keeps the listing sorted and filters that: the result must be what filtering, then sorting gives,
// also for names that the order does not tell apart and after the listing was replaced by an equal one.
TEST(PaneDisplay, GivesWhatFilteringThenSortingGives)
{
    // The listing mixes names that differ only in case, digit runs of different lengths, a hidden
    // entry, folders and a link, so every sort key meets ties.
    QList<FileItem> listing = {
        item(QStringLiteral("bild.png"), FileItemKind::file, 30, 3),
        item(QStringLiteral("Bild.png"), FileItemKind::file, 10, 3),
        item(QStringLiteral("a10"), FileItemKind::file, 20, 1),
        item(QStringLiteral("a9"), FileItemKind::file, 20, 2),
        item(QStringLiteral(".profile"), FileItemKind::file, 5, 4),
        item(QStringLiteral("Zeta"), FileItemKind::directory, 0, 5),
        item(QStringLiteral("alpha"), FileItemKind::directory, 0, 6),
        item(QStringLiteral("link"), FileItemKind::symbolicLink, 7, 2),
    };
    // One entry loses its date, so sorting by modification time must also place an entry without
    // one.
    listing[1].modifiedAt.reset();
    const struct {
        const char *query;
        bool hidden;
        SortOrder order;
    } steps[] = {
        {"", false, {FileSortKey::name, true}},     {"", true, {FileSortKey::name, true}},
        {"b", true, {FileSortKey::name, true}},     {"B", true, {FileSortKey::name, false}},
        {"", false, {FileSortKey::size, true}},     {"a", false, {FileSortKey::size, false}},
        {"", true, {FileSortKey::modified, true}},  {"", true, {FileSortKey::modified, false}},
        {"", true, {FileSortKey::kind, true}},      {"i", true, {FileSortKey::kind, false}},
        {" a1 ", false, {FileSortKey::name, true}},
    };
    PaneDisplay display;
    // Only the first step passes true, for a listing the display has not seen; the later steps
    // pass false with the same listing, so their results must match even when the display reuses
    // what it kept from earlier steps.
    bool assigned = true;
    for (const auto &step : steps) {
        const QString query = QString::fromUtf8(step.query);
        // The reference is computed fresh at each step by filteredItems and then sortedItems,
        // which the display's result must equal name by name.
        const QList<FileItem> expected =
            sortedItems(filteredItems(listing, query, step.hidden), step.order.key, step.order.ascending);
        EXPECT_EQ(namesOf(display.update(listing, assigned, query, step.hidden, step.order)), namesOf(expected))
            << step.query << step.hidden << int(step.order.key) << step.order.ascending;
        assigned = false;
    }
    // A larger listing of names that collide in every way (case, digits, leading dots, equal sizes and dates, no
    // date), shuffled and in the default order, through every column and direction and a few search texts.
    QRandomGenerator random(7);
    const QStringList stems = {QStringLiteral("a"),  QStringLiteral("A"),  QStringLiteral("b10"), QStringLiteral("B9"),
                               QStringLiteral(".x"), QStringLiteral("Äb"), QStringLiteral("ab")};
    QList<FileItem> large;
    for (int index = 0; index < 600; ++index) {
        // A number from 0 to 3 is cast to a kind, so that entries of several kinds carry the same
        // names.
        const FileItemKind kind = FileItemKind(random.bounded(4));
        FileItem entry = item(stems.at(random.bounded(stems.size())) + QString::number(random.bounded(30)), kind,
                              random.bounded(5), 1 + random.bounded(3));
        // Each path is the entry's index, which keeps entries distinct even when their names,
        // sizes and dates all repeat.
        entry.path = QStringLiteral("/srv/") + QString::number(index);
        // About one entry in eight loses its date, since bounded(8) returns 0 with a chance of one
        // in eight.
        if (random.bounded(8) == 0)
            entry.modifiedAt.reset();
        large.append(entry);
    }
    // Names that only the digits' values, case or leading zeros tell apart, in and out of printable ASCII.
    const QStringList twins = {QStringLiteral("datei-007"), QStringLiteral("Datei-7"), QStringLiteral("datei-07.txt"),
                               QStringLiteral("DATEI-7.TXT"), QStringLiteral("datei-0"), QStringLiteral("datei-000"),
                               QStringLiteral("datei 7"), QStringLiteral("Äpfel-01"), QStringLiteral("äpfel-1"),
                               QStringLiteral("ab\tc"), QStringLiteral("abc"),
                               // A Kelvin sign and a long s fold to "k" and "s".
                               QStringLiteral("\u212Aiste"), QStringLiteral("Ma\u017F\u017F")};
    for (const QString &name : twins) {
        // Each twin is added once as a file and once as a folder with equal size and day, so only
        // the name order and the kind can separate them.
        for (const FileItemKind kind : {FileItemKind::file, FileItemKind::directory}) {
            FileItem entry = item(name, kind, 1, 1);
            entry.path = QStringLiteral("/srv/") + QString::number(large.size());
            large.append(entry);
        }
    }
    QList<FileItem> defaultOrder = large;
    // defaultOrder is the same entries already in the display order, as a listing might arrive
    // sorted.
    sortForDisplay(defaultOrder);
    const struct {
        const QList<FileItem> &listing;
        PaneDisplay::ListingOrder order;
    } candidates[] = {{large, PaneDisplay::ListingOrder::unknown},
                      {defaultOrder, PaneDisplay::ListingOrder::unknown},
                      {defaultOrder, PaneDisplay::ListingOrder::byName}};
    for (const auto &[candidate, listingOrder] : candidates) {
        PaneDisplay fresh;
        bool first = true;
        for (const FileSortKey key : FileSortKeys::allCases()) {
            for (const bool ascending : {true, false}) {
                for (const QString &query :
                     {QString(), QStringLiteral("b1"), QStringLiteral(" A "), QStringLiteral("KIS"),
                      QStringLiteral("ass"), QStringLiteral("äP"), QStringLiteral("E-0")}) {
                    const QList<FileItem> expected =
                        sortedItems(filteredItems(candidate, query, !ascending), key, ascending);
                    // The whole entries are compared here, not only their names, so entries with
                    // equal names but different paths must also come out in the reference order.
                    EXPECT_EQ(
                        fresh.update(candidate, first, query, !ascending, SortOrder{key, ascending}, listingOrder),
                        expected)
                        << int(key) << ascending << query.toStdString() << int(listingOrder);
                    first = false;
                }
            }
        }
    }

    // A new listing in the same order is sorted again.
    listing.removeFirst();
    // "b0" is appended at the end although it sorts early by name, so an order kept from before
    // the new listing would show in the result.
    listing.append(item(QStringLiteral("b0"), FileItemKind::file, 1, 1));
    const SortOrder order{FileSortKey::name, true};
    EXPECT_EQ(namesOf(display.update(listing, true, QString(), true, order)),
              namesOf(sortedItems(listing, order.key, order.ascending)));
}

TEST(PaneDisplay, ShowsTheListingsOwnEntriesAndComparesByThem)
{
    const QList<FileItem> listing = {item(QStringLiteral("a")), item(QStringLiteral(".b")), item(QStringLiteral("c")),
                                     item(QStringLiteral("d"), FileItemKind::directory)};
    PaneDisplay display;
    // Hidden entries are off, so ".b" is left out, and the folder "d" comes first, ahead of the
    // files a and c.
    const DisplayedItems shown = display.update(listing, true, QString(), false, SortOrder{FileSortKey::name, true},
                                                PaneDisplay::ListingOrder::unknown);
    ASSERT_EQ(namesOf(shown), (QStringList{"d", "a", "c"}));
    // No copies: each shown entry is the one in the listing.
    EXPECT_EQ(&shown.at(0), &listing.at(3));
    EXPECT_EQ(&shown.at(1), &listing.at(0));
    EXPECT_EQ(&*(shown.begin() + 2), &listing.at(2));
    EXPECT_EQ(shown.end() - shown.begin(), 3);

    // Equal when the same entries are shown in the same order, whatever holds them.
    const QList<FileItem> copy(listing.cbegin(), listing.cend());
    PaneDisplay other;
    const struct {
        DisplayedItems items;
        bool equal;
    } cases[] = {
        {display.update(listing, false, QString(), false, SortOrder{FileSortKey::name, true}), true},
        {other.update(copy, true, QString(), false, SortOrder{FileSortKey::name, true}), true},
        {DisplayedItems(QList<FileItem>{listing.at(3), listing.at(0), listing.at(2)}), true},
        {other.update(copy, false, QString(), false, SortOrder{FileSortKey::name, false}), false},
        {other.update(copy, false, QStringLiteral("a"), false, SortOrder{FileSortKey::name, true}), false},
        {DisplayedItems(listing), false},
        {DisplayedItems(), false},
    };
    // Each case is compared in both directions and against the plain list from toList(), so all
    // three comparisons must agree.
    for (const auto &[items, equal] : cases) {
        EXPECT_EQ(items == shown, equal) << namesOf(items).join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(shown == items, equal) << namesOf(items).join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(items == shown.toList(), equal) << namesOf(items).join(QLatin1Char(',')).toStdString();
    }
    // An empty DisplayedItems equals one built from an empty list.
    EXPECT_EQ(DisplayedItems(), DisplayedItems(QList<FileItem>()));
}

namespace {

// Wraps an error value in a std::exception_ptr, the form errorMeansConnectionLoss takes.
template<typename Error> std::exception_ptr failure(Error error)
{
    return std::make_exception_ptr(std::move(error));
}

} // namespace

// By the cases, the connection-level ConnectionError cases count as lost except localPortInUse and
// a classified other error, and SSHClientError transport failures count while SFTP status codes,
// failed commands, authentication and host-key errors do not. Wrapping errors such as
// sourceRemovalStopped, oldFileNotRemoved, oldEntryNotRemoved and folderNotWhole are judged by the
// error they carry, also through a nested or an earlier one; notReplaced does not count even when
// it carries a lost connection. A runtime_error whose text mentions a reset connection, and an
// empty exception_ptr, count as not lost, so message text is not inspected.
TEST(ConnectionLossRule, OnlyADroppedConnectionCountsAsLost)
{
    using SSH = SSHClientError::Case;
    const struct {
        const char *what;
        std::exception_ptr error;
        bool lost;
    } cases[] = {
        {"ConnectionError.authenticationFailed", failure(ConnectionError::authenticationFailed()), true},
        {"ConnectionError.refused", failure(ConnectionError::refused()), true},
        {"ConnectionError.unreachable", failure(ConnectionError::unreachable()), true},
        {"ConnectionError.timedOut", failure(ConnectionError::timedOut()), true},
        {"ConnectionError.lost", failure(ConnectionError::lost()), true},
        {"ConnectionError.localPortInUse", failure(ConnectionError::localPortInUse(8080)), false},
        {"ConnectionError.other", failure(ConnectionError::classify(std::runtime_error("disk full"))), false},
        {"SFTPServiceError.notConnected", failure(SFTPServiceError(SFTPServiceError::Case::notConnected)), true},
        {"SFTPServiceError.sftpUnavailable", failure(SFTPServiceError(SFTPServiceError::Case::sftpUnavailable)), true},
        {"SFTPServiceError.invalidProfile", failure(SFTPServiceError(SFTPServiceError::Case::invalidProfile)), false},
        {"SFTPServiceError.missingPassword", failure(SFTPServiceError(SFTPServiceError::Case::missingPassword)), false},
        {"SFTPServiceError.permissionDenied",
         failure(SFTPServiceError(SFTPServiceError::Case::permissionDenied, QStringLiteral("/etc/shadow"))), false},
        {"SFTPServiceError.localItemIsDirectory",
         failure(SFTPServiceError(SFTPServiceError::Case::localItemIsDirectory, QStringLiteral("/tmp"))), false},
        {"SFTPServiceError.remoteFileHasNoData",
         failure(SFTPServiceError(SFTPServiceError::Case::remoteFileHasNoData, QStringLiteral("/x"))), false},
        {"SFTPServiceError.privateKeyNotReadable",
         failure(SFTPServiceError(SFTPServiceError::Case::privateKeyNotReadable, QStringLiteral("/k"))), false},
        {"SFTPServiceError.remoteListingTooLarge",
         failure(SFTPServiceError(SFTPServiceError::Case::remoteListingTooLarge, QStringLiteral("/viele"))), false},
        {"SFTPServiceError.remoteNameTooLong",
         failure(SFTPServiceError(SFTPServiceError::Case::remoteNameTooLong, QStringLiteral("/lang"))), false},
        {"SFTPServiceError.localItemNotRegularFile",
         failure(SFTPServiceError(SFTPServiceError::Case::localItemNotRegularFile, QStringLiteral("/dev/null"))),
         false},
        {"SFTPServiceError.replaceInterrupted",
         failure(SFTPServiceError::replaceInterrupted(QStringLiteral("/x"), QStringLiteral("/.x.old"), {})), true},
        {"SFTPServiceError.folderReplaceInterrupted",
         failure(SFTPServiceError::folderReplaceInterrupted(QStringLiteral("/x"), QStringLiteral("/.x.old"), true, {},
                                                            {}, false)),
         true},
        // A move's removal at the source is lost with the connection that stopped it, not with a refusal.
        {"SFTPServiceError.sourceRemovalStopped by a lost connection",
         failure(SFTPServiceError::sourceRemovalStopped(
             QStringLiteral("/x"), std::make_exception_ptr(SSHClientError(SSH::connectionLost, "h", "d")))),
         true},
        {"SFTPServiceError.sourceRemovalStopped by a refusal",
         failure(SFTPServiceError::sourceRemovalStopped(
             QStringLiteral("/x"),
             std::make_exception_ptr(SSHClientError(SSH::sftpStatus, "/root", "d", SSH_FX_PERMISSION_DENIED)))),
         false},
        // A replace whose old entry stayed is lost with the connection that ended its removal.
        {"SFTPServiceError.oldFileNotRemoved by a lost connection",
         failure(SFTPServiceError::oldFileNotRemoved(QStringLiteral("/x"), QStringLiteral("/.x.old"),
                                                     std::make_exception_ptr(SSHClientError(SSH::timedOut, "h", "d")))),
         true},
        {"SFTPServiceError.oldEntryNotRemoved by a refusal",
         failure(SFTPServiceError::oldEntryNotRemoved(
             QStringLiteral("/x"), QStringLiteral("/.x.old"),
             std::make_exception_ptr(SSHClientError(SSH::sftpStatus, "/x", "d", SSH_FX_PERMISSION_DENIED)))),
         false},
        // A folder's upload that stopped at a file inside it: as that file's replace.
        {"SFTPServiceError.folderNotWhole by a lost connection",
         failure(SFTPServiceError::folderNotWhole(
             QStringLiteral("/baum"), failure(SFTPServiceError::oldFileNotRemoved(
                                          QStringLiteral("/baum/x"), QStringLiteral("/baum/.x.old"),
                                          std::make_exception_ptr(SSHClientError(SSH::connectionLost, "h", "d")))))),
         true},
        {"SFTPServiceError.folderNotWhole by a refusal",
         failure(SFTPServiceError::folderNotWhole(
             QStringLiteral("/baum"),
             failure(SFTPServiceError::oldFileNotRemoved(
                 QStringLiteral("/baum/x"), QStringLiteral("/baum/.x.old"),
                 std::make_exception_ptr(SSHClientError(SSH::sftpStatus, "/x", "d", SSH_FX_PERMISSION_DENIED)))))),
         false},
        {"SFTPServiceError.sourceRemovalStopped after an old entry's removal that the connection ended",
         failure(SFTPServiceError::sourceRemovalStopped(
             QStringLiteral("/x"), std::make_exception_ptr(std::runtime_error("read-only file system")),
             failure(SFTPServiceError::oldEntryNotRemoved(
                 QStringLiteral("/x"), QStringLiteral("/.x.old"),
                 std::make_exception_ptr(SSHClientError(SSH::connectionLost, "h", "d")))))),
         true},
        {"SFTPServiceError.notReplaced",
         failure(SFTPServiceError::notReplaced(QStringLiteral("/x"),
                                               std::make_exception_ptr(SSHClientError(SSH::connectionLost, "h", "d")))),
         false},
        {"SFTPServiceError.leftAsideForFolder",
         failure(SFTPServiceError::leftAsideForFolder(QStringLiteral("/.x.old"), true, {})), false},
        {"SSHClientError.timedOut", failure(SSHClientError(SSH::timedOut, "h", "d")), true},
        {"SSHClientError.connectionLost", failure(SSHClientError(SSH::connectionLost, "h", "d")), true},
        {"SSHClientError.protocolError", failure(SSHClientError(SSH::protocolError, "h", "d")), true},
        {"SSHClientError.notConnected", failure(SSHClientError(SSH::notConnected, "h", "d")), true},
        {"SSHClientError.sftpUnavailable", failure(SSHClientError(SSH::sftpUnavailable, "h", "d")), true},
        {"SSHClientError.sftpStatus no such file",
         failure(SSHClientError(SSH::sftpStatus, "/gone", "d", SSH_FX_NO_SUCH_FILE)), false},
        {"SSHClientError.sftpStatus permission denied",
         failure(SSHClientError(SSH::sftpStatus, "/root", "d", SSH_FX_PERMISSION_DENIED)), false},
        {"SSHClientError.commandFailed", failure(SSHClientError(SSH::commandFailed, "cp", "d", 1)), false},
        {"SSHClientError.listingWithoutEnd", failure(SSHClientError(SSH::listingWithoutEnd, "/leer", "d")), false},
        {"SSHClientError.authenticationFailed", failure(SSHClientError(SSH::authenticationFailed, "h", "d")), false},
        {"SSHClientError.hostKeyChanged", failure(SSHClientError(SSH::hostKeyChanged, "h", "d")), false},
        {"LocalFileError",
         failure(LocalFileError(LocalFileError::Case::readDirectoryFailed, QStringLiteral("/x"), ENOENT)), false},
        {"SystemError", failure(SystemError(ENOSPC, QStringLiteral("write /tmp/x"))), false},
        {"std::runtime_error", failure(std::runtime_error("connection reset by peer")), false},
        {"none", std::exception_ptr(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorMeansConnectionLoss(c.error), c.lost) << c.what;
}

// From the summaries, the four counts are files, folders, skipped links or special entries, and
// unreadable entries. With folders and no skips, the text reads "aus" and the number of folders.
// When nothing was uploaded and no folder is involved, it reads "Datei nicht lesbar" with only the
// unreadable count, whatever the third count is. A notification is warranted by any folder or by
// more than four files, as the cases with four and five files show.
TEST(UploadCounters, SummaryAndNotificationFollowTheCounts)
{
    struct Case {
        const char *dropped;
        UploadCounters counters;
        QString summary;
        bool notifies;
    };
    const QList<Case> cases{
        {"one folder with twelve files",
         {12, 1, 0, 0},
         QStringLiteral("Upload abgeschlossen (12 Dateien aus 1 Verzeichnis)."),
         true},
        {"one folder with two files and one file beside it",
         {3, 1, 0, 0},
         QStringLiteral("Upload abgeschlossen (3 Dateien aus 1 Verzeichnis)."),
         true},
        {"two folders, twenty files, one link inside",
         {20, 2, 1, 0},
         QStringLiteral("Upload abgeschlossen (20 Dateien, 2 Verzeichnisse, 1 Symlinks/Spezial übersprungen)."),
         true},
        {"three readable files", {3, 0, 0, 0}, QStringLiteral("Upload abgeschlossen (3 Dateien)."), false},
        {"one readable file", {1, 0, 0, 0}, QStringLiteral("Upload abgeschlossen (1 Dateien)."), false},
        {"three readable files, one unreadable",
         {3, 0, 0, 1},
         QStringLiteral("Upload abgeschlossen (3 Dateien, 1 unlesbar übersprungen)."),
         false},
        {"one unreadable file", {0, 0, 0, 1}, QStringLiteral("Datei nicht lesbar (1 übersprungen)."), false},
        {"an empty folder", {0, 1, 0, 0}, QStringLiteral("Upload abgeschlossen (0 Dateien aus 1 Verzeichnis)."), true},
        // The cases between the examples.
        {"two folders without skips",
         {4, 2, 0, 0},
         QStringLiteral("Upload abgeschlossen (4 Dateien aus 2 Verzeichnissen)."),
         true},
        {"one folder with a link, one unreadable entry",
         {2, 1, 1, 1},
         QStringLiteral("Upload abgeschlossen (2 Dateien, 1 Verzeichnis, 1 Symlinks/Spezial übersprungen, 1 unlesbar "
                        "übersprungen)."),
         true},
        {"one folder, one unreadable entry",
         {0, 1, 0, 2},
         QStringLiteral("Upload abgeschlossen (0 Dateien, 1 Verzeichnis, 2 unlesbar übersprungen)."),
         true},
        {"only unreadable entries, whatever was skipped inside",
         {0, 0, 3, 2},
         QStringLiteral("Datei nicht lesbar (2 übersprungen)."),
         false},
        {"four files", {4, 0, 0, 0}, QStringLiteral("Upload abgeschlossen (4 Dateien)."), false},
        {"five files", {5, 0, 0, 0}, QStringLiteral("Upload abgeschlossen (5 Dateien)."), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dropped);
        EXPECT_EQ(c.counters.summary(), c.summary);
        EXPECT_EQ(c.counters.warrantsNotification(), c.notifies);
    }
}

// A plain name is non-empty, is not "." or "..", and contains no slash and no NUL character; dots
// elsewhere, as in "..." and "a..b", and blanks are allowed.
TEST(PaneRules, OnlyAPlainNameStaysInItsFolder)
{
    const QList<std::pair<QString, bool>> cases{
        {QStringLiteral("docs"), true},
        {QStringLiteral("notiz.txt"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral("a..b"), true},
        {QStringLiteral("Ordner mit Blanks"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("../x"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("/etc"), false},
        {QStringLiteral("x/"), false},
        {QString::fromUtf16(u"a\0b", 3), false},
    };
    for (const auto &[name, plain] : cases)
        EXPECT_EQ(PaneRules::isPlainName(name), plain) << name.toStdString();
}

TEST(PasteRules, EntriesAlreadyThereAndFoldersHoldingTheTargetAreLeftOut)
{
    // Builds an entry from a path alone, taking its name as the text after the last slash.
    const auto entry = [](const QString &path, FileItemKind kind) {
        FileItem made;
        made.path = path;
        made.name = path.section(QLatin1Char('/'), -1);
        made.kind = kind;
        return made;
    };
    const FileItemKind file = FileItemKind::file;
    const FileItemKind folder = FileItemKind::directory;
    // "é" composed (U+00E9) and decomposed (e, U+0301) are two names.
    const QString composed = QString::fromUtf8("/t/\xC3\xA9");
    // The decomposed form of the name, an "e" followed by a combining accent, must be treated as a
    // different name from the composed form above.
    const QString decomposed = QString::fromUtf8("/t/e\xCC\x81");
    struct Case {
        const char *what;
        QList<FileItem> items;
        QString target;
        bool dropItemsAlreadyThere;
        QStringList remaining;
    };
    // The cases show that a move drops entries already in the target folder, even when the target
    // is written with "." and "..", while a copy keeps them. A folder is dropped when the target
    // is that folder or lies below it, compared by whole path components, so "/t/dd" is not inside
    // "/t/d". A file never counts as holding the target, and names are compared without Unicode
    // normalization.
    const QList<Case> cases{
        {"a move into the folder the entry lies in", {entry("/t/a.txt", file)}, "/t", true, {}},
        {"a copy into it keeps it (it gets a copy name)", {entry("/t/a.txt", file)}, "/t", false, {"/t/a.txt"}},
        {"the target written another way", {entry("/t/a.txt", file)}, "/t/./x/../", true, {}},
        {"a folder into itself", {entry("/t/d", folder)}, "/t/d", false, {}},
        {"a folder into its own subfolder", {entry("/t/d", folder)}, "/t/d/e/f", false, {}},
        {"a folder into a sibling that starts like it", {entry("/t/d", folder)}, "/t/dd", false, {"/t/d"}},
        {"a file named like the target's parent is no folder", {entry("/t/d", file)}, "/t/d/e", false, {"/t/d"}},
        {"a move of two, one already there", {entry("/t/a", file), entry("/u/b", file)}, "/t", true, {"/u/b"}},
        {"the order stays", {entry("/u/b", file), entry("/v/a", file)}, "/t", true, {"/u/b", "/v/a"}},
        {"names are compared exactly", {entry(composed, folder)}, decomposed, false, {composed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList remaining;
        for (const FileItem &item : PasteRules::itemsToPaste(c.items, c.target, c.dropItemsAlreadyThere))
            remaining << item.path;
        EXPECT_EQ(remaining, c.remaining);
    }

    // An overwrite that would remove a folder holding the item itself.
    EXPECT_TRUE(PasteRules::overwriteRemovesSource(entry("/t/a/a", folder), "/t"));
    EXPECT_TRUE(PasteRules::overwriteRemovesSource(entry("/t/a/b/a", file), "/t/"));
    EXPECT_FALSE(PasteRules::overwriteRemovesSource(entry("/t/a", file), "/t"));
    EXPECT_FALSE(PasteRules::overwriteRemovesSource(entry("/u/a", file), "/t"));
    EXPECT_FALSE(PasteRules::overwriteRemovesSource(entry("/t/ab/a", file), "/t"));
}
