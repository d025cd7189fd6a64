/*
 * Exercises SidebarView over a ProfileListViewModel that ProfileFixture builds from seeded
 * profiles. It covers search filtering, the selection shown in the list view, the context menu,
 * the bottom buttons, the row captions and the timer that refreshes the last-used captions. The
 * sidebar's clock is a lambda that reads m_now, so a test moves time by assigning to that field.
 * Helpers read the shown rows through SidebarListModel roles and map a profile to its model index.
 * A closing table test pins down ProfileRow::lastUsedText for every unit and for times in the
 * future.
 */
#include "Korvane/App/SidebarView.h"

#include "AppTestSupport.h"
#include "Korvane/App/ProfileRow.h"
#include "Korvane/App/SidebarListModel.h"

#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace AppTest;

namespace {

class SidebarViewTest : public ::testing::Test {
protected:
    void open(const QList<SSHProfile> &profiles)
    {
        m_profiles.seed(profiles);
        m_list = m_profiles.makeList();
        // The lambda reads m_now at every call rather than capturing its value, so later
        // assignments change what the sidebar sees.
        m_sidebar = std::make_unique<SidebarView>(m_list.get(), [this] { return m_now; });
        m_sidebar->show();
    }

    // Reads only the rows the model currently shows, so the result reflects the search filter.
    QStringList shownNames() const
    {
        QStringList names;
        for (int row = 0; row < m_sidebar->listModel()->rowCount(); ++row)
            names.append(m_sidebar->listModel()->index(row).data(SidebarListModel::NameRole).toString());
        return names;
    }

    QModelIndex rowOf(const SSHProfile &profile) const
    {
        return m_sidebar->listModel()->index(m_sidebar->listModel()->rowOf(profile.id));
    }

    // The row the view shows as selected, by name; empty when none.
    QString highlightedName() const
    {
        const QModelIndexList selected = m_sidebar->listView()->selectionModel()->selectedIndexes();
        return selected.isEmpty() ? QString() : selected.first().data(SidebarListModel::NameRole).toString();
    }

    // The menu is deleted when the helper returns. Every action whose text matches the title is
    // triggered.
    void triggerMenuItem(const SSHProfile &profile, const QString &title)
    {
        std::unique_ptr<QMenu> menu(m_sidebar->contextMenu(profile));
        for (QAction *action : menu->actions()) {
            if (action->text() == title)
                action->trigger();
        }
    }

    QDateTime m_now = at("2024-05-01T12:00:00Z");
    ProfileFixture m_profiles;
    std::unique_ptr<ProfileListViewModel> m_list;
    std::unique_ptr<SidebarView> m_sidebar;
};

} // namespace

TEST_F(SidebarViewTest, ASearchNarrowsTheListButNeverChangesTheSelection)
{
    SSHProfile web = validProfile(QStringLiteral("Web"), QStringLiteral("web.example.org"));
    SSHProfile db = validProfile(QStringLiteral("Datenbank"), QStringLiteral("db.example.org"));
    db.username = QStringLiteral("postgres");
    open({web, db});
    EXPECT_EQ(m_sidebar->searchField()->placeholderText(), QStringLiteral("Profile suchen"));
    EXPECT_EQ(highlightedName(), QStringLiteral("Web"));

    // Clicking the centre of the database row selects that profile in the list model.
    QTest::mouseClick(m_sidebar->listView()->viewport(), Qt::LeftButton, {},
                      m_sidebar->listView()->visualRect(rowOf(db)).center());
    EXPECT_EQ(m_list->selectedProfileID(), db.id);

    // The search ignores case, so "WEB" matches "Web". The selected database profile is filtered
    // out but stays selected, and the view then highlights nothing.
    QTest::keyClicks(m_sidebar->searchField(), QStringLiteral("WEB"));
    EXPECT_EQ(m_list->searchText(), QStringLiteral("WEB"));
    EXPECT_EQ(shownNames(), QStringList({QStringLiteral("Web")}));
    EXPECT_EQ(m_list->selectedProfileID(), db.id);
    EXPECT_TRUE(highlightedName().isEmpty());

    m_sidebar->searchField()->setText(QStringLiteral("nichts"));
    EXPECT_TRUE(shownNames().isEmpty());
    EXPECT_EQ(m_list->selectedProfileID(), db.id);
    // Delete stays enabled because the selection still names an existing profile, even though no
    // row shows it.
    EXPECT_TRUE(m_sidebar->deleteButton()->isEnabled());

    // User names count, and a search of blanks shows everything again.
    m_sidebar->searchField()->setText(QStringLiteral("postgres"));
    EXPECT_EQ(shownNames(), QStringList({QStringLiteral("Datenbank")}));
    EXPECT_EQ(highlightedName(), QStringLiteral("Datenbank"));
    // A search made only of blanks shows every profile again, and the highlight comes back to the
    // still-selected row.
    m_sidebar->searchField()->setText(QStringLiteral("   "));
    EXPECT_EQ(shownNames(), QStringList({QStringLiteral("Web"), QStringLiteral("Datenbank")}));
    EXPECT_EQ(m_list->selectedProfileID(), db.id);
    EXPECT_EQ(highlightedName(), QStringLiteral("Datenbank"));

    // Changes of the list keep the selection as well.
    m_list->addProfile();
    m_list->setSelectedProfileID(db.id);
    m_list->recordConnection(web.id);
    EXPECT_EQ(m_list->selectedProfileID(), db.id);
    EXPECT_EQ(highlightedName(), QStringLiteral("Datenbank"));
}

TEST_F(SidebarViewTest, TheContextMenuActsOnItsRowAndTheBottomBarOnTheSelection)
{
    const SSHProfile web = validProfile(QStringLiteral("Web"));
    const SSHProfile db = validProfile(QStringLiteral("Datenbank"));
    const SSHProfile mail = validProfile(QStringLiteral("Mail"));
    open({web, db, mail});
    {
        std::unique_ptr<QMenu> menu(m_sidebar->contextMenu(db));
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Duplizieren"));
        EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Löschen"));
    }

    // Duplicating appends a copy named with " Kopie" at the end of the list and selects it.
    triggerMenuItem(db, QStringLiteral("Duplizieren"));
    ASSERT_EQ(m_list->profiles().size(), 4);
    EXPECT_EQ(m_list->profiles().last().name, QStringLiteral("Datenbank Kopie"));
    EXPECT_EQ(m_list->selectedProfileID(), m_list->profiles().last().id);
    EXPECT_EQ(highlightedName(), QStringLiteral("Datenbank Kopie"));

    // Deleting a row that is not selected leaves the selection alone.
    const QUuid copy = m_list->profiles().last().id;
    triggerMenuItem(web, QStringLiteral("Löschen"));
    EXPECT_EQ(shownNames(),
              QStringList({QStringLiteral("Datenbank"), QStringLiteral("Mail"), QStringLiteral("Datenbank Kopie")}));
    EXPECT_EQ(m_list->selectedProfileID(), copy);

    // The bottom bar: icons only, titles as names; "Löschen" takes the selected profile, the first remains.
    EXPECT_EQ(m_sidebar->newProfileButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(m_sidebar->newProfileButton()->accessibleName(), QStringLiteral("Neues Profil"));
    EXPECT_EQ(m_sidebar->duplicateButton()->accessibleName(), QStringLiteral("Duplizieren"));
    EXPECT_EQ(m_sidebar->deleteButton()->accessibleName(), QStringLiteral("Löschen"));
    // The delete button removes the selected copy, and the selection then moves to the first
    // remaining profile, the database.
    m_sidebar->deleteButton()->click();
    EXPECT_EQ(shownNames(), QStringList({QStringLiteral("Datenbank"), QStringLiteral("Mail")}));
    EXPECT_EQ(m_list->selectedProfileID(), db.id);
    m_sidebar->duplicateButton()->click();
    EXPECT_EQ(m_list->selectedProfile()->name, QStringLiteral("Datenbank Kopie"));
}

TEST_F(SidebarViewTest, WithoutASelectionOnlyNeuesProfilWorks)
{
    open({});
    EXPECT_EQ(m_sidebar->listModel()->rowCount(), 0);
    EXPECT_TRUE(m_sidebar->newProfileButton()->isEnabled());
    EXPECT_FALSE(m_sidebar->duplicateButton()->isEnabled());
    EXPECT_FALSE(m_sidebar->deleteButton()->isEnabled());

    m_sidebar->newProfileButton()->click();
    EXPECT_EQ(shownNames(), QStringList({QStringLiteral("Neues Profil")}));
    EXPECT_TRUE(m_sidebar->duplicateButton()->isEnabled());
    EXPECT_TRUE(m_sidebar->deleteButton()->isEnabled());

    // An id that names no profile counts as no selection.
    m_list->setSelectedProfileID(QUuid::createUuid());
    EXPECT_FALSE(m_sidebar->duplicateButton()->isEnabled());
    EXPECT_FALSE(m_sidebar->deleteButton()->isEnabled());
    m_sidebar->deleteSelectedProfile();
    EXPECT_EQ(m_list->profiles().size(), 1);
}

TEST_F(SidebarViewTest, RowsShowNameSummaryAndWhenTheProfileWasLastUsed)
{
    SSHProfile used = validProfile(QStringLiteral("Benutzt"), QStringLiteral("web.example.org"));
    used.port = 2222;
    used.lastConnectedAt = m_now.addSecs(-2 * 3600 - 60);
    SSHProfile noUser = validProfile(QStringLiteral("Ohne Benutzer"), QStringLiteral("10.0.0.1"));
    noUser.username.clear();
    SSHProfile noHost = validProfile(QStringLiteral("Ohne Host"));
    noHost.host.clear();
    open({used, noUser, noHost});

    const auto data = [&](const SSHProfile &profile, int role) { return rowOf(profile).data(role).toString(); };
    // The summary is user@host:port. Without a user it is host:port, here with the default 22, and
    // without a host it reads "Kein Host".
    EXPECT_EQ(data(used, SidebarListModel::SummaryRole), QStringLiteral("anna@web.example.org:2222"));
    // The profile was used 2 hours and 1 minute ago, and the caption shows only the largest whole
    // unit: "vor 2 Std.".
    EXPECT_EQ(data(used, SidebarListModel::LastUsedRole), QStringLiteral("Zuletzt: vor 2 Std."));
    EXPECT_EQ(data(noUser, SidebarListModel::SummaryRole), QStringLiteral("10.0.0.1:22"));
    EXPECT_TRUE(data(noUser, SidebarListModel::LastUsedRole).isEmpty());
    EXPECT_EQ(data(noHost, SidebarListModel::SummaryRole), QStringLiteral("Kein Host"));

    // A third line only for a profile that was connected.
    const int twoLines = m_sidebar->listView()->visualRect(rowOf(noUser)).height();
    const int threeLines = m_sidebar->listView()->visualRect(rowOf(used)).height();
    EXPECT_GT(threeLines, twoLines);

    m_list->recordConnection(noUser.id);
    EXPECT_EQ(data(noUser, SidebarListModel::LastUsedRole), QStringLiteral("Zuletzt: vor 0 Sek."));
}

TEST_F(SidebarViewTest, TheLastUsedCaptionMovesOnWhileTheSidebarIsShown)
{
    SSHProfile used = validProfile(QStringLiteral("Benutzt"), QStringLiteral("web.example.org"));
    used.lastConnectedAt = m_now;
    SSHProfile other = validProfile(QStringLiteral("Anderes"), QStringLiteral("10.0.0.1"));
    open({used, other});
    m_list->setSelectedProfileID(other.id);
    QTimer *timer = m_sidebar->lastUsedTimer();
    ASSERT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), SidebarView::lastUsedRefreshMilliseconds);
    EXPECT_EQ(rowOf(used).data(SidebarListModel::LastUsedRole).toString(), QStringLiteral("Zuletzt: vor 0 Sek."));

    // The timer's own firing, at once instead of after a second.
    m_now = m_now.addSecs(3 * 60 + 5);
    timer->setInterval(0);
    EXPECT_TRUE(waitUntil(
        [&] {
            return rowOf(used).data(SidebarListModel::LastUsedRole).toString() == QStringLiteral("Zuletzt: vor 3 Min.");
        },
        5000))
        << rowOf(used).data(SidebarListModel::LastUsedRole).toString().toStdString();
    EXPECT_EQ(highlightedName(), QStringLiteral("Anderes")) << "a refresh keeps the selection";

    // Hiding the sidebar stops the timer. Showing it again restarts the timer and refreshes the
    // captions immediately: 2 hours and 3 minutes later the caption reads "vor 2 Std.".
    m_sidebar->hide();
    EXPECT_FALSE(timer->isActive());
    m_now = m_now.addSecs(2 * 3600);
    m_sidebar->show();
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(rowOf(used).data(SidebarListModel::LastUsedRole).toString(), QStringLiteral("Zuletzt: vor 2 Std."));
}

TEST(ProfileRow, LastUsedTextUsesTheLargestUnitInGermanShortStyle)
{
    const QDateTime now = at("2024-05-01T12:00:00Z");
    // Each case gives the seconds before now and the expected caption. The table covers each
    // unit's boundaries, for example 3599 seconds giving "59 Min." and 3600 giving "1 Std.".
    const struct {
        qint64 secondsAgo;
        const char *expected;
    } cases[] = {
        {0, "Zuletzt: vor 0 Sek."},          {59, "Zuletzt: vor 59 Sek."},        {60, "Zuletzt: vor 1 Min."},
        {3599, "Zuletzt: vor 59 Min."},      {3600, "Zuletzt: vor 1 Std."},       {23 * 3600, "Zuletzt: vor 23 Std."},
        {86400, "Zuletzt: vor 1 Tag"},       {3 * 86400, "Zuletzt: vor 3 Tagen"}, {14 * 86400, "Zuletzt: vor 2 Wo."},
        {60 * 86400, "Zuletzt: vor 2 Mon."}, {800 * 86400, "Zuletzt: vor 2 J."},  {-3 * 3600, "Zuletzt: in 3 Std."},
    };
    // 86400 seconds reads "1 Tag", while larger counts take the plural "Tagen". 14 days become "2
    // Wo.", 60 days "2 Mon." and 800 days "2 J.". A negative offset is a time in the future and
    // reads "in 3 Std.".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(ProfileRow::lastUsedText(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.expected));
    }
}
