// The window's tunnel pieces without a server: the "Tunnels" tab among the pages, "Tunnel starten" and its rule,
// and the page following the selected profile.
#include "AppTestSupport.h"
#include "Korvane/App/MainView.h"
#include "Korvane/Tunnels/TunnelViewModel.h"
#include "Korvane/Tunnels/Views/TunnelRuleRuntimeRow.h"
#include "Korvane/Tunnels/Views/TunnelView.h"

#include <QAction>
#include <QLabel>
#include <QTabWidget>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace AppTest;

namespace {

// Builds a rule named "Regel" plus its local port, so the rows can be told apart; rules are
// enabled unless stated otherwise.
TunnelRule rule(qint64 localPort, qint64 targetPort, const QString &targetHost, bool isEnabled = true)
{
    TunnelRule made;
    made.name = QStringLiteral("Regel ") + QString::number(localPort);
    made.localPort = localPort;
    made.targetPort = targetPort;
    made.targetHost = targetHost;
    made.isEnabled = isEnabled;
    return made;
}

SSHProfile withRules(const QString &name, const QList<TunnelRule> &rules)
{
    SSHProfile profile = validProfile(name);
    profile.tunnelRules = rules;
    return profile;
}

} // namespace

// The Tunnels tab comes after at least one other page and right before the settings. Its page is
// the same object for every selected profile and goes away when nothing is selected.
TEST(MainViewTunnels, TheTunnelsTabSitsBeforeTheSettingsAndShowsTheSelectedProfile)
{
    const SSHProfile first = withRules(QStringLiteral("Erster"), {rule(8080, 80, QStringLiteral("127.0.0.1"))});
    const SSHProfile second = withRules(QStringLiteral("Zweiter"), {});
    ProfileFixture profiles;
    profiles.seed({first, second});
    const std::unique_ptr<ProfileListViewModel> list = profiles.makeList();
    MainView window(list.get());
    window.show();

    QTabWidget *tabs = window.tabs();
    const int index = tabs->indexOf(window.tunnelsPage());
    // An index of at least 1 means some other page comes before Tunnels.
    ASSERT_GE(index, 1);
    EXPECT_EQ(tabs->tabText(index), QStringLiteral("Tunnels"));
    EXPECT_FALSE(tabs->tabIcon(index).isNull());
    EXPECT_EQ(tabs->indexOf(window.settingsPage()), index + 1);
    EXPECT_EQ(window.toolbar()->actions().last(), window.startTunnelsAction());
    EXPECT_EQ(window.startTunnelsAction()->text(), QStringLiteral("Tunnel starten"));

    tabs->setCurrentWidget(window.tunnelsPage());
    TunnelView *page = window.tunnelView();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->profile().id, first.id);
    ASSERT_EQ(page->rows().size(), 1);
    EXPECT_EQ(page->rows().first()->nameLabel()->text(), QStringLiteral("Regel 8080"));

    list->setSelectedProfileID(second.id);
    // A change of profile reuses the page and only swaps its profile and rows.
    EXPECT_EQ(window.tunnelView(), page);
    EXPECT_EQ(page->profile().id, second.id);
    EXPECT_TRUE(page->rows().isEmpty());
    // The tab view goes with the selection, and so does its page.
    list->setSelectedProfileID(std::nullopt);
    // With no selection there is no tab view, so there is no tunnel page either; a new one comes
    // with the next selection.
    EXPECT_FALSE(window.tunnelView());
    list->setSelectedProfileID(first.id);
    ASSERT_TRUE(window.tunnelView());
    EXPECT_EQ(window.tunnelView()->profile().id, first.id);
}

// "Tunnel starten" needs a valid profile and at least one enabled rule whose ports are in range
// and whose target host is not blank. Each case becomes its own profile, selected in turn.
TEST(MainViewTunnels, TunnelStartenNeedsAValidProfileWithOneStartableRule)
{
    const struct {
        const char *what;
        QList<TunnelRule> rules;
        bool profileIsValid;
        bool enabled;
    } cases[] = {
        {"no rules", {}, true, false},
        {"every rule disabled",
         {rule(8080, 80, QStringLiteral("127.0.0.1"), false), rule(8081, 80, QStringLiteral("web"), false)},
         true,
         false},
        {"the only enabled rule has local port 0",
         {rule(0, 80, QStringLiteral("127.0.0.1")), rule(8081, 80, QStringLiteral("web"), false)},
         true,
         false},
        {"the only enabled rule has local port 70000", {rule(70000, 80, QStringLiteral("127.0.0.1"))}, true, false},
        {"the only enabled rule has target port 0", {rule(8080, 0, QStringLiteral("127.0.0.1"))}, true, false},
        {"the only enabled rule has a target host of blanks", {rule(8080, 80, QStringLiteral(" \n "))}, true, false},
        {"one enabled rule 8080 to 127.0.0.1:80", {rule(8080, 80, QStringLiteral("127.0.0.1"))}, true, true},
        {"a later rule is startable",
         {rule(0, 80, QStringLiteral("127.0.0.1")), rule(8081, 80, QStringLiteral("web"))},
         true,
         true},
        {"an invalid profile", {rule(8080, 80, QStringLiteral("127.0.0.1"))}, false, false},
    };
    // An invalid profile is made by setting its port to 0. Its rules stay as listed.
    QList<SSHProfile> seeded;
    for (const auto &c : cases) {
        SSHProfile profile = withRules(QString::fromUtf8(c.what), c.rules);
        if (!c.profileIsValid)
            profile.port = 0;
        seeded.append(profile);
    }
    ProfileFixture profiles;
    profiles.seed(seeded);
    const std::unique_ptr<ProfileListViewModel> list = profiles.makeList();
    MainView window(list.get());
    window.show();

    for (qsizetype index = 0; index < seeded.size(); ++index) {
        SCOPED_TRACE(cases[index].what);
        list->setSelectedProfileID(seeded.at(index).id);
        EXPECT_EQ(window.startTunnelsAction()->isEnabled(), cases[index].enabled);
        // The fact counts rules only. In the invalid-profile case the rule is startable, so the
        // fact is true (false or true) while the action stays disabled.
        EXPECT_EQ(window.toolbarFacts().selectedProfileHasStartableTunnelRule,
                  cases[index].enabled || !cases[index].profileIsValid);
    }
    // A saved edit that makes a rule startable enables the button at once.
    SSHProfile fixed = seeded.first();
    list->setSelectedProfileID(fixed.id);
    fixed.tunnelRules = {rule(8080, 80, QStringLiteral("127.0.0.1"))};
    list->save(fixed, std::nullopt, std::nullopt);
    EXPECT_TRUE(window.startTunnelsAction()->isEnabled());
    // Clearing the selection disables the action again.
    list->setSelectedProfileID(std::nullopt);
    EXPECT_FALSE(window.startTunnelsAction()->isEnabled());
}
