/*
 * Tests for the file pane's widgets: the path breadcrumbs, the text of each row's cells, the sort
 * header, the column layout at different widths, mouse and keyboard handling, selection keeping,
 * the empty state, drag data and drop targets. Most tests build a ShownPane from
 * FilePaneTestSupport.h, feed it FileItem lists through setPath and setItems, and drive it with
 * QTest or hand-built Qt events. They then check model roles, the pane's signals through
 * QSignalSpy, and the counters and lists in shown.calls, where the support code records opens,
 * ups, refreshes, sort toggles and menus. Row positions come from shown.rowCenter, so each check
 * is tied to the rows the pane shows right now.
 */
#include "FilePaneTestSupport.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/SFTP/Views/DropOverlay.h"
#include "Korvane/SFTP/Views/FileDragModifier.h"
#include "Korvane/SFTP/Views/FileItemRow.h"
#include "Korvane/SFTP/Views/FilePaneSortHeader.h"
#include "Korvane/SFTP/Views/PathBreadcrumbs.h"
#include "Korvane/SFTP/Views/RemotePathMimeData.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

using namespace FilePaneTest;

namespace {

// Tooltips may be rich text, so this lays one out as HTML and returns what a reader would see;
// escaped markup such as "&lt;b&gt;" comes back as "<b>", so the test compares it with the real
// path.
QString shownToolTip(const QString &toolTip)
{
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Synthetic mouse presses do not produce a context menu event, so one is sent by hand between the
// press and the release; the pane must handle the two in this order.
void rightPress(QWidget *viewport, const QPoint &position)
{
    // As the window system does it: the press, then the context menu event.
    QTest::mousePress(viewport, Qt::RightButton, {}, position);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, position, viewport->mapToGlobal(position));
    QCoreApplication::sendEvent(viewport, &menuEvent);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, position);
}

// A real double click delivers a first click, then the double-click event, and this helper sends
// the same sequence; some views act on the first press, so leaving it out would test a different
// path.
void doubleClick(QWidget *viewport, const QPoint &position)
{
    QTest::mousePress(viewport, Qt::LeftButton, {}, position);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, position);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, position);
}

// Returns the lowest grey level in the area, with its right and bottom edges included as QRect
// defines them; an empty area returns 255, so an area that lies off the image would pass as
// "light".
int darkest(const QImage &image, const QRect &area)
{
    int darkest = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

} // namespace

// The cases cover the root; a normal absolute path; doubled and trailing slashes, which yield no
// empty segments; a relative path, which has no "/" crumb; and an empty path, which still gives
// one "/" crumb whose path is empty.
TEST(PathBreadcrumbs, SegmentsOfAbsoluteRepeatedRelativeAndEmptyPaths)
{
    using Segments = QList<BreadcrumbSegment>;
    const QList<std::pair<QString, Segments>> cases = {
        {QStringLiteral("/"), {{QStringLiteral("/"), QStringLiteral("/")}}},
        {QStringLiteral("/home/user"),
         {{QStringLiteral("/"), QStringLiteral("/")},
          {QStringLiteral("home"), QStringLiteral("/home")},
          {QStringLiteral("user"), QStringLiteral("/home/user")}}},
        {QStringLiteral("//a//b/"),
         {{QStringLiteral("/"), QStringLiteral("/")},
          {QStringLiteral("a"), QStringLiteral("/a")},
          {QStringLiteral("b"), QStringLiteral("/a/b")}}},
        {QStringLiteral("a/b"),
         {{QStringLiteral("a"), QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("a/b")}}},
        {QString(), {{QStringLiteral("/"), QString()}}},
    };
    for (const auto &[path, expected] : cases) {
        const Segments segments = PathBreadcrumbs::segments(path);
        // The count is checked first with ASSERT, so the index loop below never reads past either
        // list.
        ASSERT_EQ(segments.size(), expected.size()) << path.toStdString();
        for (qsizetype i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments.at(i).label, expected.at(i).label) << path.toStdString() << " #" << i;
            EXPECT_EQ(segments.at(i).path, expected.at(i).path) << path.toStdString() << " #" << i;
        }
    }
}

TEST(PathBreadcrumbs, CrumbsShowServerTextAsTextAndJumpToTheRealPath)
{
    QStringList jumps;
    // The callback records each path a crumb jumps to, so the clicks below can be checked in
    // order.
    PathBreadcrumbs crumbs(true, [&](const QString &path) { jumps << path; });
    const QString path = QStringLiteral("/srv/R&D/<b>x<\ttab");
    crumbs.setPath(path);
    crumbs.resize(600, crumbs.sizeHint().height());
    crumbs.show();

    const QList<QAbstractButton *> buttons = crumbs.crumbButtons();
    // Four crumbs: "/", "srv", "R&D" and the last segment with its tab; the "<b>x<" part stays
    // inside the last one because it has no slash.
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons.at(0)->text(), QStringLiteral("/"));
    EXPECT_EQ(buttons.at(1)->text(), QStringLiteral("srv"));
    EXPECT_EQ(buttons.at(2)->text(), QStringLiteral("R&&D"));           // not a mnemonic
    EXPECT_EQ(buttons.at(3)->text(), QStringLiteral("<b>x<\u2409tab")); // one line, no shortcut column
    EXPECT_EQ(buttons.at(2)->accessibleName(), QStringLiteral("R&D"));
    // The tooltip shows the whole path as plain text, with the same tab symbol as the button.
    EXPECT_EQ(shownToolTip(buttons.at(3)->toolTip()), QStringLiteral("/srv/R&D/<b>x<\u2409tab"));
    // A chevron stands between each neighbouring pair of crumbs: four crumbs, three chevrons.
    EXPECT_EQ(crumbs.chevronCount(), 3);
    // Only the last crumb carries isShownFolder, for example so a style sheet can mark the current
    // folder.
    for (qsizetype i = 0; i < buttons.size(); ++i)
        EXPECT_EQ(buttons.at(i)->property("isShownFolder").toBool(), i == buttons.size() - 1) << i;

    // The last crumb jumps to the real path with its tab, not to its shown text; clicking crumbs
    // 3, 2 and 0 gives the three paths in that order.
    buttons.at(3)->click();
    buttons.at(2)->click();
    buttons.at(0)->click();
    EXPECT_EQ(jumps, (QStringList{path, QStringLiteral("/srv/R&D"), QStringLiteral("/")}));

    // The root alone gives one crumb with no chevron, and that crumb is the shown folder.
    crumbs.setPath(QStringLiteral("/"));
    ASSERT_EQ(crumbs.crumbButtons().size(), 1);
    EXPECT_EQ(crumbs.chevronCount(), 0);
    EXPECT_TRUE(crumbs.crumbButtons().at(0)->property("isShownFolder").toBool());
}

TEST(PathBreadcrumbs, APathSetWhileShownKeepsTheRowsFullHeight)
{
    // The remote pane is shown with "/" and gets its folder when the connection is up.
    PathBreadcrumbs crumbs(true, {});
    crumbs.setPath(QStringLiteral("/"));
    crumbs.resize(600, crumbs.sizeHint().height());
    crumbs.show();
    const int height = crumbs.height();
    // A height above 12 rules out a row that has collapsed before the check.
    ASSERT_GT(height, 12);

    // A longer path while the widget is shown must not change its height or its size hint, and no
    // crumb may end up hidden.
    crumbs.setPath(QStringLiteral("/srv/daten/projekte"));
    EXPECT_EQ(crumbs.height(), height);
    EXPECT_EQ(crumbs.sizeHint().height(), height);
    for (QAbstractButton *button : crumbs.crumbButtons())
        EXPECT_FALSE(button->isHidden()) << button->text().toStdString();
}

TEST(FileItemRow, CellsOfSizesDatesKindsAndCutEntries)
{
    ShownPane shown;
    // The dates are shown as local wall-clock times, so "14:07" appears as it was given.
    const QDateTime march(QDate(2024, 3, 5), QTime(14, 7));
    const QDateTime christmas(QDate(2021, 12, 24), QTime(18, 0));
    struct Case {
        FileItem item;
        QString size;
        QString date;
        QString symbol;
    };
    // A folder's size shows "-"; an empty file shows "0 KB"; 2,400,000 bytes shows "2,4 MB", a
    // decimal size with a comma; 9 bytes and 1 byte both round up to "1 KB"; a missing date shows
    // "-"; the unknown kind gets the question-mark symbol.
    const QList<Case> cases = {
        {entry(QStringLiteral("Ordner"), FileItemKind::directory, 4096, march), QStringLiteral("-"),
         QStringLiteral("5. März 2024, 14:07"), QStringLiteral("folder")},
        {entry(QStringLiteral("leer.txt"), FileItemKind::file, 0, christmas), QStringLiteral("0 KB"),
         QStringLiteral("24. Dez. 2021, 18:00"), QStringLiteral("doc")},
        {entry(QStringLiteral("urlaub.jpg"), FileItemKind::file, 2'400'000), QStringLiteral("2,4 MB"),
         QStringLiteral("-"), QStringLiteral("doc")},
        {entry(QStringLiteral("docs"), FileItemKind::symbolicLink, 9), QStringLiteral("1 KB"), QStringLiteral("-"),
         QStringLiteral("link")},
        {entry(QStringLiteral("pipe"), FileItemKind::unknown, 0), QStringLiteral("0 KB"), QStringLiteral("-"),
         QStringLiteral("questionmark.square")},
        {entry(QStringLiteral("zeile\neins\x7f"), FileItemKind::file, 1), QStringLiteral("1 KB"), QStringLiteral("-"),
         QStringLiteral("doc")},
    };
    QList<FileItem> items;
    for (const Case &row : cases)
        items << row.item;
    shown.pane.setItems(items);
    // Cut entries are named by their paths, the same strings PathRole returns.
    shown.pane.setCutItemIDs({cases.at(1).item.path});

    const FilePaneModel *model = shown.pane.model();
    ASSERT_EQ(model->rowCount(), cases.size());
    for (int row = 0; row < cases.size(); ++row) {
        const QModelIndex index = model->index(row);
        const Case &expected = cases.at(row);
        EXPECT_EQ(index.data(FilePaneModel::SizeTextRole).toString(), expected.size) << row;
        EXPECT_EQ(index.data(FilePaneModel::DateTextRole).toString(), expected.date) << row;
        EXPECT_EQ(index.data(FilePaneModel::KindSymbolRole).toString(), expected.symbol) << row;
        // The permissions text is the item's own string, passed through unchanged.
        EXPECT_EQ(index.data(FilePaneModel::PermissionsTextRole).toString(), expected.item.permissions) << row;
        EXPECT_EQ(index.data(FilePaneModel::IsCutRole).toBool(), row == 1) << row;
        EXPECT_EQ(index.data(FilePaneModel::PathRole).toString(), expected.item.path) << row;
    }
    EXPECT_EQ(model->index(0).data(FilePaneModel::NameTextRole).toString(), QStringLiteral("Ordner"));
    // Control characters are shown as their visible symbols: the newline becomes U+240A and DEL
    // (0x7f) becomes U+2421, so the name stays on one line.
    EXPECT_EQ(model->index(5).data(FilePaneModel::NameTextRole).toString(), QStringLiteral("zeile\u240Aeins\u2421"));
}

TEST(FileItemRow, DatesInTheSystemLocaleAndGermanWithoutOne)
{
    // The C locale and German both get the same fixed format, so the format is the German one when
    // the system gives no real locale.
    EXPECT_EQ(FileItemRow::dateFormat(QLocale::c()), QStringLiteral("d. MMM yyyy, HH:mm"));
    EXPECT_EQ(FileItemRow::dateFormat(QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("d. MMM yyyy, HH:mm"));
    const QDateTime date(QDate(2024, 9, 12), QTime(8, 30));
    const auto textIn = [&](const QLocale &locale) {
        return FileItemRow::dateText(date, FileItemRow::dateLocale(locale), FileItemRow::dateFormat(locale));
    };
    // With the C locale the month names come from German through dateLocale, so September is
    // "Sept."; an English locale uses its own order, "Sep 12, 2024, 8:30".
    EXPECT_EQ(textIn(QLocale::c()), QStringLiteral("12. Sept. 2024, 08:30"));
    const QString english = textIn(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the start is compared, so whatever the locale adds after the time does not matter.
    EXPECT_TRUE(english.startsWith(QStringLiteral("Sep 12, 2024, 8:30"))) << english.toStdString();
    // A missing date gives "-" whatever the locale.
    EXPECT_EQ(FileItemRow::dateText(std::nullopt, QLocale::c(), FileItemRow::dateFormat(QLocale::c())),
              QStringLiteral("-"));
}

TEST(FileItemRow, ACutEntryIsDrawnAtHalfOpacityIconIncluded)
{
    ShownPane shown;
    shown.pane.setItems({entry(QStringLiteral("aaaa.txt"), FileItemKind::file, 5000),
                         entry(QStringLiteral("bbbb.txt"), FileItemKind::file, 5000)});
    // Only the first row, "aaaa.txt", is cut; the second row is the fully opaque reference drawn
    // on the same background.
    shown.pane.setCutItemIDs({QStringLiteral("/srv/aaaa.txt")});
    const QImage image = shown.list()->viewport()->grab().toImage();
    const auto iconArea = [&](int row) {
        const QRect rect = shown.list()->visualRect(shown.pane.model()->index(row));
        // The icon area is inset 3 pixels at the top and bottom and is FileItemRow::iconSize wide,
        // so it holds the icon and no text.
        return QRect(rect.left() + 18, rect.top() + 3, FileItemRow::iconSize, rect.height() - 6);
    };
    const auto nameArea = [&](int row) {
        const QRect rect = shown.list()->visualRect(shown.pane.model()->index(row));
        return QRect(rect.left() + 40, rect.top() + 3, 60, rect.height() - 6);
    };
    // Dark ink on a light row: at half opacity the darkest pixel is about half way to the background.
    EXPECT_LT(darkest(image, nameArea(1)), 90);
    EXPECT_GT(darkest(image, nameArea(0)), darkest(image, nameArea(1)) + 50);
    // The same check on the icons, with looser limits, proves that the opacity applies to the icon
    // as well as the text.
    EXPECT_LT(darkest(image, iconArea(1)), 120);
    EXPECT_GT(darkest(image, iconArea(0)), darkest(image, iconArea(1)) + 40);
}

TEST(FilePaneSortHeader, ActiveColumnAndTheKeysTheTitlesPassOn)
{
    ShownPane shown;
    FilePaneSortHeader *header = shown.pane.sortHeader();
    // Size, descending: column 1, "Größe", is active with a down chevron and a DemiBold font,
    // while the other columns have no chevron and a Normal weight.
    shown.pane.setSort(FileSortKey::size, false);
    const QStringList titles = {QStringLiteral("Name"), QStringLiteral("Größe"), QStringLiteral("Rechte"),
                                QStringLiteral("Datum")};
    for (int column = 0; column < 4; ++column) {
        const FilePaneSortHeader::ColumnLabel label = header->shownLabel(column);
        EXPECT_EQ(label.title, titles.at(column));
        EXPECT_EQ(label.isActive, column == 1) << column;
        EXPECT_EQ(label.chevronSymbol, column == 1 ? QStringLiteral("chevron.down") : QString()) << column;
        EXPECT_EQ(header->columnButton(column)->font().weight(), column == 1 ? QFont::DemiBold : QFont::Normal);
    }
    // The kind key belongs to column 2, titled "Rechte", and ascending shows an up chevron; the
    // size column stops being active.
    shown.pane.setSort(FileSortKey::kind, true);
    EXPECT_EQ(header->shownLabel(2).chevronSymbol, QStringLiteral("chevron.up"));
    EXPECT_FALSE(header->shownLabel(1).isActive);

    for (int column = 0; column < 4; ++column) {
        QAbstractButton *button = header->columnButton(column);
        // Each title is clicked near its left edge, at half height; shown.calls.toggles records
        // the key each click passes on, in column order, name, size, kind and modified.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    }
    EXPECT_EQ(shown.calls.toggles,
              (QList<FileSortKey>{FileSortKey::name, FileSortKey::size, FileSortKey::kind, FileSortKey::modified}));

    // The titles stand above their cells, also while the rows' scroll bar takes room on the right.
    QList<FileItem> many;
    // Two hundred rows are enough to bring up the list's vertical scroll bar, which narrows the
    // rows.
    for (int i = 0; i < 200; ++i)
        many << entry(QStringLiteral("datei-%1").arg(i), FileItemKind::file, 1000);
    shown.pane.setItems(many);
    const QRect dateCell = header->columnButton(3)->geometry();
    const QRect row = shown.list()->visualRect(shown.pane.model()->index(0));
    // Both edges are mapped into pane coordinates: the date title's right edge must equal the
    // row's right edge less the horizontal padding, so the titles shift with the scroll bar.
    EXPECT_EQ(header->mapTo(&shown.pane, dateCell.topRight()).x(),
              shown.list()->viewport()->mapTo(&shown.pane, row.topRight()).x() - FilePaneColumns::horizontalPadding);
}

TEST(FilePaneColumns, ColumnsThatDoNotFitLeaveInOrderPermissionsDateSize)
{
    FilePaneColumns::Widths widths;
    widths.minimumName = 200;
    widths.size = 60;
    widths.permissions = 70;
    widths.date = 120;
    const int padding = 2 * FilePaneColumns::horizontalPadding;
    const int gap = FilePaneColumns::spacing;
    struct Row {
        int width;
        QList<bool> shown; // size, permissions, date
    };
    // The narrowest width at which all four columns fit exactly: the padding on both sides, every
    // width and three gaps.
    const int all = padding + 200 + 60 + 70 + 120 + 3 * gap;
    // One pixel short of all, the permissions column goes first; the date holds until the
    // permissions width plus a gap is gone, then goes; size holds down to padding + name + size +
    // gap; below that only the name is left.
    const QList<Row> rows = {
        {all + 100, {true, true, true}},
        {all, {true, true, true}},
        {all - 1, {true, false, true}},
        {all - 70 - gap, {true, false, true}},
        {all - 70 - gap - 1, {true, false, false}},
        {padding + 200 + 60 + gap, {true, false, false}},
        {padding + 200 + 60 + gap - 1, {false, false, false}},
        {padding + 50, {false, false, false}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.width);
        const QRect rect(0, 0, row.width, 24);
        const FilePaneColumns::Cells cells = FilePaneColumns::cells(rect, widths);
        // A null rectangle marks a hidden column.
        EXPECT_EQ((QList<bool>{!cells.size.isNull(), !cells.permissions.isNull(), !cells.date.isNull()}), row.shown);
        // The shown cells side by side, in order, within the row; the name takes the rest.
        QList<QRect> shown = {cells.name};
        for (const QRect &cell : {cells.size, cells.permissions, cells.date}) {
            if (!cell.isNull())
                shown << cell;
        }
        EXPECT_EQ(shown.first().left(), FilePaneColumns::horizontalPadding);
        // QRect's right() is inclusive, hence width - 1: the last shown cell ends exactly at the
        // right padding, and the name absorbs any spare width.
        EXPECT_EQ(shown.last().right(), row.width - 1 - FilePaneColumns::horizontalPadding);
        for (qsizetype i = 1; i < shown.size(); ++i)
            EXPECT_EQ(shown.at(i).left(), shown.at(i - 1).right() + 1 + gap);
        // The name keeps its minimum width whenever any other column is shown; with the name alone
        // it may be narrower, as at padding + 50.
        if (shown.size() > 1)
            EXPECT_GE(cells.name.width(), widths.minimumName);
    }
}

TEST(FilePane, AtEveryWidthTheNameHasRoomAndTitlesStandOverTheirCells)
{
    ShownPane shown(false, QSize(FilePane::minimumPaneWidth, 420));
    QList<FileItem> items;
    for (int i = 0; i < 60; ++i)
        items << entry(QStringLiteral("Jahresbericht-2024-%1.pdf").arg(i), FileItemKind::file, 1234567,
                       QDateTime(QDate(2024, 9, 28), QTime(23, 58)));
    shown.pane.setItems(items);
    QStringList previous;
    // From the narrowest pane up: the columns come back in the order opposite to the one they leave in.
    for (const int width : {FilePane::minimumPaneWidth, 400, 480, 560, 640, 760, 1000}) {
        SCOPED_TRACE(width);
        shown.pane.resize(width, 420);
        // Processing events lets the layout apply the resize before the titles are read.
        QCoreApplication::processEvents();
        // expectReadableColumns gives the titles the pane shows at this width, with Name always
        // first.
        const QStringList columns = expectReadableColumns(shown.pane);
        EXPECT_EQ(columns.first(), QStringLiteral("Name"));
        // A column shown at a narrower width stays shown at every wider one.
        for (const QString &column : previous)
            EXPECT_TRUE(columns.contains(column)) << column.toStdString();
        // "Rechte" needs "Datum" and "Datum" needs "Größe", the reverse of the order in which they
        // leave.
        if (columns.contains(QStringLiteral("Rechte")))
            EXPECT_TRUE(columns.contains(QStringLiteral("Datum")));
        if (columns.contains(QStringLiteral("Datum")))
            EXPECT_TRUE(columns.contains(QStringLiteral("Größe")));
        previous = columns;
    }
    EXPECT_EQ(previous.size(), 4) << "a wide pane shows every column";
    // The widest date of the year fits its cell whole.
    const FilePaneColumns::Cells cells = FilePaneColumns::cells(shown.list()->visualRect(shown.pane.model()->index(0)),
                                                                FilePaneColumns::widths(shown.list()->font()));
    const QFontMetrics caption(FileItemRow::captionFont(shown.list()->font()));
    // The date text is measured in the caption font; the test comment calls 28 September 23:58 the
    // year's widest date, and its full text must fit within the cell.
    EXPECT_LE(caption.horizontalAdvance(shown.pane.model()->index(0).data(FilePaneModel::DateTextRole).toString()),
              cells.date.width());
}

TEST(FilePane, HeaderButtonsSearchFieldAndHiddenEntriesToggle)
{
    ShownPane shown;
    FilePane &pane = shown.pane;
    EXPECT_EQ(pane.title(), QStringLiteral("Lokal"));
    EXPECT_EQ(pane.upButton()->accessibleName(), QStringLiteral("Nach oben"));
    EXPECT_EQ(pane.refreshButton()->accessibleName(), QStringLiteral("Aktualisieren"));
    // The buttons have accessible names and no tooltips.
    EXPECT_TRUE(pane.upButton()->toolTip().isEmpty());
    EXPECT_TRUE(pane.refreshButton()->toolTip().isEmpty());
    pane.upButton()->click();
    pane.refreshButton()->click();
    pane.refreshButton()->click();
    EXPECT_EQ(shown.calls.ups, 1);
    EXPECT_EQ(shown.calls.refreshes, 2);

    QSignalSpy searchChanges(&pane, &FilePane::searchQueryChanged);
    EXPECT_EQ(pane.searchField()->placeholderText(), QStringLiteral("Suchen"));
    // A query set from code changes the field without emitting searchQueryChanged; only typing
    // emits it.
    pane.setSearchQuery(QStringLiteral("von aussen"));
    EXPECT_EQ(pane.searchQuery(), QStringLiteral("von aussen"));
    EXPECT_EQ(searchChanges.count(), 0);
    // Clearing the field from code adds no signal either; the two typed keys each emit one, so the
    // count is 2 and the last carries "ab".
    pane.searchField()->clear();
    QTest::keyClicks(pane.searchField(), QStringLiteral("ab"));
    ASSERT_EQ(searchChanges.count(), 2);
    EXPECT_EQ(searchChanges.last().at(0).toString(), QStringLiteral("ab"));

    QSignalSpy hiddenChanges(&pane, &FilePane::showHiddenChanged);
    QToolButton *toggle = pane.hiddenToggle();
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Versteckte Einträge einblenden"));
    EXPECT_EQ(toggle->icon().name(), QStringLiteral("view-conceal-symbolic"));
    // A click flips the toggle, emits showHiddenChanged once with true, and swaps the tooltip and
    // icon to the hide variants.
    toggle->click();
    ASSERT_EQ(hiddenChanges.count(), 1);
    EXPECT_TRUE(hiddenChanges.last().at(0).toBool());
    EXPECT_TRUE(pane.showHidden());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Versteckte Einträge ausblenden"));
    EXPECT_EQ(toggle->icon().name(), QStringLiteral("view-reveal-symbolic"));
    // Setting the value from code emits nothing but still unchecks the button and restores the
    // tooltip.
    pane.setShowHidden(false);
    EXPECT_EQ(hiddenChanges.count(), 1);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Versteckte Einträge einblenden"));
}

TEST(FilePane, ARightPressOnASelectedRowKeepsTheSelectionAndOnAnotherRowSelectsItAlone)
{
    ShownPane shown;
    const QList<FileItem> items = entries({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    shown.pane.setItems(items);
    QWidget *viewport = shown.list()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, shown.rowCenter(0));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, shown.rowCenter(2));
    const QSet<QString> chosen = {items.at(0).path, items.at(2).path};
    // A plain click and then a Ctrl+click select rows 0 and 2.
    ASSERT_EQ(shown.pane.selection(), chosen);

    // On a selected row: the selection stays, the row becomes current, the menu is that row's.
    QSignalSpy selectionChanges(&shown.pane, &FilePane::selectionChanged);
    rightPress(viewport, shown.rowCenter(0));
    EXPECT_EQ(shown.shownSelection(), chosen);
    EXPECT_EQ(shown.pane.selection(), chosen);
    EXPECT_EQ(selectionChanges.count(), 0);
    EXPECT_EQ(shown.list()->currentIndex().row(), 0);
    ASSERT_EQ(shown.calls.rowMenus.size(), 1);
    EXPECT_EQ(shown.calls.rowMenus.at(0), items.at(0));

    // On a row that is not selected: it alone becomes the selection and the current row, before its menu opens.
    rightPress(viewport, shown.rowCenter(1));
    EXPECT_EQ(shown.shownSelection(), QSet<QString>{items.at(1).path});
    EXPECT_EQ(shown.pane.selection(), QSet<QString>{items.at(1).path});
    ASSERT_EQ(selectionChanges.count(), 1);
    EXPECT_EQ(selectionChanges.last().at(0).value<QSet<QString>>(), QSet<QString>{items.at(1).path});
    EXPECT_EQ(shown.list()->currentIndex().row(), 1);
    ASSERT_EQ(shown.calls.rowMenus.size(), 2);
    EXPECT_EQ(shown.calls.rowMenus.at(1), items.at(1));

    // Below the last row: the background's menu, the selection untouched.
    rightPress(viewport, QPoint(40, viewport->height() - 5));
    EXPECT_EQ(shown.calls.emptyMenus, 1);
    EXPECT_EQ(shown.shownSelection(), QSet<QString>{items.at(1).path});
    EXPECT_EQ(selectionChanges.count(), 1);
}

TEST(FilePane, ReturnOpensBackspaceAndAltUpGoUpCtrlASelectsAll)
{
    ShownPane shown;
    const QList<FileItem> items = {entry(QStringLiteral("ordner"), FileItemKind::directory), entry(QStringLiteral("b")),
                                   entry(QStringLiteral("c"))};
    shown.pane.setItems(items);
    FileListView *list = shown.list();
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, shown.rowCenter(0));

    QTest::keyClick(list, Qt::Key_Return);
    // The keypad Enter counts as Return: both open the current row, the folder at row 0.
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(shown.calls.opened.size(), 2);
    EXPECT_EQ(shown.calls.opened.at(0), items.at(0));
    EXPECT_EQ(shown.calls.opened.at(1), items.at(0));

    // Backspace and Alt+Up each go up once.
    QTest::keyClick(list, Qt::Key_Backspace);
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(shown.calls.ups, 2);
    // A plain arrow key still moves in the list.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(shown.calls.ups, 2);
    EXPECT_EQ(list->currentIndex().row(), 1);

    QSignalSpy selectionChanges(&shown.pane, &FilePane::selectionChanged);
    // Ctrl+A selects all three rows and emits selectionChanged exactly once.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    const QSet<QString> all = {items.at(0).path, items.at(1).path, items.at(2).path};
    EXPECT_EQ(shown.shownSelection(), all);
    EXPECT_EQ(shown.pane.selection(), all);
    EXPECT_EQ(selectionChanges.count(), 1);
}

TEST(FilePane, AnotherFolderOpensScrolledToItsTop)
{
    ShownPane shown;
    const auto folder = [](const QString &path) {
        QList<FileItem> items;
        for (int i = 0; i < 200; ++i)
            items << entry(QStringLiteral("datei-%1").arg(i, 3, 10, QLatin1Char('0')), FileItemKind::file, 0,
                           std::nullopt, path);
        return items;
    };
    shown.pane.setPath(QStringLiteral("/srv/eins"));
    shown.pane.setItems(folder(QStringLiteral("/srv/eins")));
    QScrollBar *bar = shown.list()->verticalScrollBar();
    // The list must scroll at all, or the position checks below would prove nothing.
    ASSERT_GT(bar->maximum(), 0);

    // The browser sets the path first; the new rows follow when they are read. The new folder shows its first row
    // whole.
    bar->setValue(bar->maximum() / 2 + 7);
    shown.pane.setPath(QStringLiteral("/srv/zwei"));
    shown.pane.setItems(folder(QStringLiteral("/srv/zwei")));
    // A new path followed by its items resets the scroll bar to 0 and shows the first row whole at
    // the top.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(shown.list()->visualRect(shown.pane.model()->index(0)).top(), 0);

    // A reload of the same folder keeps the place.
    bar->setValue(40);
    // Reloading the same path must keep the scroll value of 40, so the reset is tied to a change
    // of path, not to setItems alone.
    shown.pane.setItems(folder(QStringLiteral("/srv/zwei")));
    EXPECT_EQ(bar->value(), 40);
}

TEST(FilePane, ADoubleClickOpensTheClickedRowAlsoAfterAReSort)
{
    ShownPane shown;
    const QList<FileItem> items = entries({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    shown.pane.setItems(items);
    QWidget *viewport = shown.list()->viewport();
    doubleClick(viewport, shown.rowCenter(1));
    ASSERT_EQ(shown.calls.opened.size(), 1);
    EXPECT_EQ(shown.calls.opened.at(0), items.at(1));

    // After the reorder, row 0 holds "c"; a double click there must open "c", not whatever was at
    // row 0 before.
    shown.pane.setItems({items.at(2), items.at(0), items.at(1)});
    doubleClick(viewport, shown.rowCenter(0));
    ASSERT_EQ(shown.calls.opened.size(), 2);
    EXPECT_EQ(shown.calls.opened.at(1), items.at(2));

    // A double click below the last row opens nothing.
    doubleClick(viewport, QPoint(40, viewport->height() - 5));
    EXPECT_EQ(shown.calls.opened.size(), 2);
}

TEST(FilePane, TheSelectionSurvivesAReloadWithoutComingBack)
{
    ShownPane shown;
    const QList<FileItem> items = entries({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    QSignalSpy selectionChanges(&shown.pane, &FilePane::selectionChanged);
    // The spy is created before any rows are shown, so a count of 0 later means neither setItems
    // nor setSelection from code emits a signal.
    shown.pane.setItems(items);
    shown.pane.setSelection({items.at(0).path, items.at(2).path});
    EXPECT_EQ(shown.shownSelection(), (QSet<QString>{items.at(0).path, items.at(2).path}));

    // A search hides "c": it stays selected, unseen.
    shown.pane.setItems({items.at(0), items.at(1)});
    EXPECT_EQ(shown.shownSelection(), QSet<QString>{items.at(0).path});
    EXPECT_EQ(shown.pane.selection(), (QSet<QString>{items.at(0).path, items.at(2).path}));

    // A re-sort brings it back, selected.
    shown.pane.setItems({items.at(2), items.at(1), items.at(0)});
    EXPECT_EQ(shown.shownSelection(), (QSet<QString>{items.at(0).path, items.at(2).path}));
    EXPECT_EQ(selectionChanges.count(), 0);

    // The user's own choice goes out.
    QTest::mouseClick(shown.list()->viewport(), Qt::LeftButton, {}, shown.rowCenter(1));
    ASSERT_EQ(selectionChanges.count(), 1);
    EXPECT_EQ(selectionChanges.last().at(0).value<QSet<QString>>(), QSet<QString>{items.at(1).path});
    EXPECT_EQ(shown.pane.selection(), QSet<QString>{items.at(1).path});
}

TEST(FilePane, NoEntriesShowTheEmptyStateWithTheBackgroundMenu)
{
    ShownPane shown(true);
    shown.pane.setEmptyTitle(QStringLiteral("Keine SFTP-Verbindung"));
    shown.pane.setItems(QList<FileItem>());
    EXPECT_TRUE(shown.pane.isShowingEmptyState());
    EXPECT_TRUE(shown.pane.emptyState()->isVisible());
    EXPECT_EQ(shown.pane.emptyState()->title(), QStringLiteral("Keine SFTP-Verbindung"));
    // The empty state's context-menu signal is emitted directly, so the test reaches the
    // background-menu path without a real right click.
    Q_EMIT shown.pane.emptyState()->customContextMenuRequested(QPoint(10, 10));
    EXPECT_EQ(shown.calls.emptyMenus, 1);

    // Once there are rows again, the empty state gives way to the list.
    shown.pane.setItems(entries({QStringLiteral("a")}));
    EXPECT_FALSE(shown.pane.isShowingEmptyState());
    EXPECT_TRUE(shown.list()->isVisible());
}

TEST(FilePane, AnEmptyFolderTakesTheKeysThatGoUpAndTheSearchFieldKeepsItsBackspace)
{
    ShownPane shown;
    // The window must be active, or the focus changes and key presses below are not delivered.
    shown.pane.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown.pane));
    QWidget *emptyState = shown.pane.emptyState();
    for (const UpKey &key : upKeys) {
        SCOPED_TRACE(key.name);
        // Each key starts with the up counter at 0 and is tried three ways, so the counter must
        // read 1, 2 and then 3.
        shown.calls.ups = 0;
        // The folder opened from the focused list has no entries: the keys go where the focus went.
        shown.pane.setItems(entries({QStringLiteral("a")}));
        shown.list()->setFocus();
        shown.pane.setItems(QList<FileItem>());
        ASSERT_TRUE(pressOnFocus(&shown.pane, key));
        EXPECT_EQ(shown.calls.ups, 1);

        // Given the focus by a click, and by Tab as the list would be.
        shown.pane.searchField()->setFocus();
        QTest::mouseClick(emptyState, Qt::LeftButton, {}, emptyState->rect().center());
        ASSERT_TRUE(pressOnFocus(&shown.pane, key));
        EXPECT_EQ(shown.calls.ups, 2);
        shown.pane.searchField()->setFocus();
        // Tab is pressed at most 40 times, so the loop ends even if focus never reaches the empty
        // state; the ASSERT then fails instead of the test hanging.
        for (int step = 0; step < 40 && QApplication::focusWidget() != emptyState; ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), emptyState);
        ASSERT_TRUE(pressOnFocus(&shown.pane, key));
        EXPECT_EQ(shown.calls.ups, 3);
    }

    // Other modifiers go nowhere, and the search field edits its text.
    QTest::keyClick(emptyState, Qt::Key_Up);
    QTest::keyClick(emptyState, Qt::Key_Backspace, Qt::ControlModifier);
    QLineEdit *search = shown.pane.searchField();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("xy"));
    // In the search field Backspace deletes "y" and Alt+Up does nothing, so the text is "x" and
    // the up counter stays at 3.
    QTest::keyClick(search, Qt::Key_Backspace);
    QTest::keyClick(search, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(search->text(), QStringLiteral("x"));
    EXPECT_EQ(shown.calls.ups, 3);
}

TEST(FileDrag, ALocalRowCarriesItsFileUrlOnly)
{
    FileItem item = entry(QStringLiteral("a%2 b.txt"), FileItemKind::file, 3, std::nullopt, QStringLiteral("/tmp/R&D"));
    const std::unique_ptr<QMimeData> data(FileDragModifier{false, item}.makeMimeData());
    // A local row offers only text/uri-list and no remote path.
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/uri-list")});
    // The URL escapes the percent sign as %25 and the space as %20, keeps "&", and ends with CRLF:
    // "a%2 b.txt" becomes "a%252%20b.txt".
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), QByteArray("file:///tmp/R&D/a%252%20b.txt\r\n"));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(item.path)});
    EXPECT_FALSE(RemotePathMimeData::remotePathOf(data.get()).has_value());

    // A name that is no UTF-8: the URL of its bytes, so the receiver finds this very file.
    item = entry(FileNameBytes::decode("caf\xE9.txt"), FileItemKind::file, 3, std::nullopt, QStringLiteral("/tmp"));
    const std::unique_ptr<QMimeData> kept(FileDragModifier{false, item}.makeMimeData());
    EXPECT_EQ(kept->data(QStringLiteral("text/uri-list")), QByteArray("file:///tmp/caf%E9.txt\r\n"));
}

TEST(FileDrag, ARemoteRowCarriesItsPathForThisProcessOnly)
{
    FileItem item =
        entry(QStringLiteral("bericht.pdf"), FileItemKind::file, 3, std::nullopt, QStringLiteral("/home/ä"));
    const std::unique_ptr<QMimeData> data(FileDragModifier{true, item}.makeMimeData());
    // Nothing that the desktop could hand to another program.
    EXPECT_TRUE(data->formats().isEmpty());
    EXPECT_FALSE(data->hasUrls());
    EXPECT_FALSE(data->hasText());
    EXPECT_TRUE(data->data(RemotePathMimeData::sftpRemotePath()).isEmpty());
    EXPECT_TRUE(data->data(QStringLiteral("text/plain")).isEmpty());
    // This process reads the path.
    EXPECT_EQ(RemotePathMimeData::remotePathOf(data.get()), std::optional<QString>(item.path));
    // The path is reachable only through a cast to RemotePathMimeData, and only inside this
    // process; its payload is the path in UTF-8.
    const auto *remote = qobject_cast<const RemotePathMimeData *>(data.get());
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->payload(), item.path.toUtf8());
    EXPECT_EQ(remote->suggestedName(), QStringLiteral("bericht.pdf"));
    EXPECT_EQ(RemotePathMimeData::sftpRemotePath(), QStringLiteral("org.vantrel.Korvane.sftp-remote-path"));

    ShownPane shown(true);
    // The remote pane's model offers Copy as its only drag action.
    EXPECT_EQ(shown.pane.model()->supportedDragActions(), Qt::CopyAction);
}

TEST(FilePane, ADropTargetShowsItsHintWhileAnAcceptedDragHoversAndEveryDropAnswersCopy)
{
    ShownPane shown;
    QList<QStringList> performed;
    bool refuse = false;
    FilePane::DropTarget target;
    // Only data with URLs is accepted; perform records the local paths it receives and refuses
    // whenever refuse is set.
    target.accepts = [](const QMimeData *data) { return data->hasUrls(); };
    target.perform = [&](const QMimeData *data) {
        QStringList paths;
        for (const QUrl &url : data->urls())
            paths << url.toLocalFile();
        performed << paths;
        return !refuse;
    };
    target.hint = [] { return QStringLiteral("Hier loslassen, um nach /srv zu kopieren"); };
    shown.pane.setDropTarget(target);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    QMimeData text;
    text.setText(QStringLiteral("/tmp/a.txt"));

    // The same checks run twice: first on the empty state, then on the list's viewport, which
    // takes the place of the null entry once a row has been set.
    for (QWidget *where : std::initializer_list<QWidget *>{shown.pane.emptyState(), nullptr}) {
        if (!where) {
            shown.pane.setItems(entries({QStringLiteral("x")}));
            where = shown.list()->viewport();
        }
        SCOPED_TRACE(where->metaObject()->className());
        const QPoint point(20, 20);
        // Text only: no hover, no drop.
        QDragEnterEvent refusedEnter(point, Qt::CopyAction, &text, Qt::LeftButton, {});
        QCoreApplication::sendEvent(where, &refusedEnter);
        EXPECT_FALSE(refusedEnter.isAccepted());
        EXPECT_FALSE(shown.pane.isDropTargeted());

        // A source that offers Move only: refused, or it would take the answer for a Move and delete its files.
        QDragEnterEvent moveOnly(point, Qt::MoveAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(where, &moveOnly);
        EXPECT_FALSE(moveOnly.isAccepted());
        EXPECT_FALSE(shown.pane.isDropTargeted());
        QDropEvent moveOnlyDrop(QPointF(point), Qt::MoveAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(where, &moveOnlyDrop);
        EXPECT_FALSE(moveOnlyDrop.isAccepted());
        EXPECT_TRUE(performed.isEmpty());

        // Shift proposes Move: answered with Copy.
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::ShiftModifier);
        // The proposed action is set to Move, as Shift would do; the enter is accepted and the
        // answer is changed to Copy.
        enter.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(where, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        EXPECT_TRUE(shown.pane.isDropTargeted());
        EXPECT_TRUE(shown.pane.dropOverlay()->isVisible());
        EXPECT_EQ(shown.pane.dropOverlay()->hint(), QStringLiteral("Hier loslassen, um nach /srv zu kopieren"));
        // The overlay covers the whole pane and shows the target's hint.
        EXPECT_EQ(shown.pane.dropOverlay()->geometry(), shown.pane.rect());

        // Leaving hides the overlay and clears the target state.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(where, &leave);
        EXPECT_FALSE(shown.pane.isDropTargeted());
        EXPECT_FALSE(shown.pane.dropOverlay()->isVisible());

        // As the window system delivers them: a drop follows an accepted enter.
        const auto enterAgain = [&] {
            QDragEnterEvent again(point, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
            QCoreApplication::sendEvent(where, &again);
        };
        enterAgain();
        QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, Qt::ShiftModifier);
        drop.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(where, &drop);
        // The drop is accepted as a Copy even though Move was proposed, it clears the target
        // state, and perform got the one local path.
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        EXPECT_FALSE(shown.pane.isDropTargeted());
        ASSERT_FALSE(performed.isEmpty());
        EXPECT_EQ(performed.takeLast(), QStringList{QStringLiteral("/tmp/a.txt")});

        // A drop the target refuses is not accepted.
        refuse = true;
        enterAgain();
        QDropEvent refused(QPointF(point), Qt::CopyAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(where, &refused);
        EXPECT_FALSE(refused.isAccepted());
        // The list of performed drops is cleared and refuse reset, so the next pass starts clean.
        performed.clear();
        refuse = false;
    }
}
