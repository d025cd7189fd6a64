/*
 * GUI tests for TerminalView, the page that shows one SSH profile's sessions from a SessionModel's
 * view model. Each test opens sessions of one or more profiles, wraps a view in Page, clicks its
 * header and tab buttons with QTest, and checks which header, tabs, shown session, host view and
 * status banner result. Effects that happen later, such as a process starting, a connection
 * completing or a session being removed, are awaited with waitUntil and a 5000 ms bound. Several
 * tests put the model's selection on another profile to check that a page acts only on its own
 * profile's sessions.
 */
#include "Korvane/Terminal/TerminalView.h"

#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Terminal/ActiveTerminalHeader.h"
#include "Korvane/Terminal/ConsoleStatusBanner.h"
#include "Korvane/Terminal/IdleTerminalHeader.h"
#include "Korvane/Terminal/PreservedScrollbackOverlay.h"
#include "Korvane/Terminal/TerminalHostView.h"
#include "Korvane/Terminal/TerminalScrollbar.h"
#include "Korvane/Terminal/TerminalSessionTab.h"
#include "TerminalPageTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace TerminalPageTest;

namespace {

// Binds a TerminalView to the model's view model for one profile. The view is resized and shown at
// once because the visibility and geometry checks below need a shown widget; isVisible stays false
// for a widget that was never shown.
struct Page {
    explicit Page(SessionModel &model, const SSHProfile &profile)
        : view(&model.viewModel(), profile)
    {
        view.resize(900, 600);
        view.show();
    }
    TerminalView view;
};

// Searches every descendant QLabel for an exact text match. A label with the right text counts
// only if it is visible relative to `widget`, so a hidden placeholder label yields false.
bool labelsContain(QWidget *widget, const QString &text)
{
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(widget))
            return true;
    }
    return false;
}

} // namespace

TEST(TerminalView, AProfileWithoutSessionsShowsTheIdleHeaderAndThePlaceholder)
{
    SessionModel model;
    const SSHProfile mine = model.profile(QStringLiteral("Mein Server"));
    const SSHProfile other = model.profile(QStringLiteral("Anderer"));
    // A session of a different profile exists, so the page must stay idle, because it ignores
    // sessions of other profiles.
    ASSERT_TRUE(model.open(other));

    Page page(model, mine);
    EXPECT_EQ(page.view.header(), page.view.idleHeader());
    EXPECT_TRUE(page.view.isShowingEmptyState());
    EXPECT_TRUE(labelsContain(&page.view, QStringLiteral("Kein aktives Terminal")));
    EXPECT_TRUE(labelsContain(&page.view, QStringLiteral("Öffne eine SSH-Sitzung für das ausgewählte Profil.")));
    EXPECT_EQ(page.view.idleHeader()->titleLabel()->text(), QStringLiteral("Mein Server"));
    EXPECT_EQ(page.view.idleHeader()->subtitleLabel()->text(), QStringLiteral("Getrennt"));
    EXPECT_TRUE(page.view.idleHeader()->reconnectButton()->isEnabled());
    EXPECT_TRUE(page.view.idleHeader()->newSessionButton()->isEnabled());
    // With no session to end, only disconnect is disabled; reconnect and new session both stay
    // enabled.
    EXPECT_FALSE(page.view.idleHeader()->disconnectButton()->isEnabled());
    EXPECT_EQ(page.view.shownSession(), nullptr);

    // "Reconnect" here opens a session of this profile and leaves the other profile's selected session alone.
    TerminalSession *others = model.viewModel().sessions().front();
    QTest::mouseClick(page.view.idleHeader()->reconnectButton(), Qt::LeftButton);
    // The session is added later, so the test waits for it. The count of 2 is the other profile's
    // session plus the one opened here.
    ASSERT_TRUE(waitUntil([&] { return model.viewModel().sessions().size() == 2; }, 5000));
    EXPECT_EQ(model.viewModel().sessions().front(), others);
    EXPECT_EQ(model.viewModel().sessions().back()->profileID(), mine.id);
    EXPECT_EQ(page.view.header(), page.view.activeHeader());
    EXPECT_FALSE(page.view.isShowingEmptyState());
    // One tab, although the model holds two sessions: tabs list only this profile's sessions.
    EXPECT_EQ(page.view.tabs().size(), 1);
}

TEST(TerminalView, AnInvalidProfileCannotConnect)
{
    SessionModel model;
    SSHProfile profile = model.profile(QStringLiteral("Kaputt"));
    // 70000 is past the highest TCP port, 65535, so the profile is invalid and neither connect
    // button is enabled.
    profile.port = 70000;
    Page page(model, profile);
    EXPECT_FALSE(page.view.idleHeader()->reconnectButton()->isEnabled());
    EXPECT_FALSE(page.view.idleHeader()->newSessionButton()->isEnabled());

    profile.port = 22;
    profile.host.clear();
    // setProfile checks the buttons again; a valid port with an empty host still disables
    // reconnect.
    page.view.setProfile(profile);
    EXPECT_FALSE(page.view.idleHeader()->reconnectButton()->isEnabled());
}

TEST(TerminalView, ShowsTheSelectedSessionOfItsProfileElseTheLastAdded)
{
    SessionModel model;
    const SSHProfile mine = model.profile(QStringLiteral("Mein Server"));
    const SSHProfile other = model.profile(QStringLiteral("Anderer"));
    // Opening in the order mine, other, mine interleaves the profiles. The tabs keep the model's
    // order, filtered to this profile: first, then second.
    TerminalSession *first = model.open(mine);
    TerminalSession *foreign = model.open(other);
    TerminalSession *second = model.open(mine);
    ASSERT_TRUE(first && foreign && second);

    Page page(model, mine);
    ASSERT_EQ(page.view.tabs().size(), 2);
    EXPECT_EQ(page.view.tabs()[0]->terminalSession(), first);
    EXPECT_EQ(page.view.tabs()[1]->terminalSession(), second);
    // Tabs of one profile carry the profile's name.
    EXPECT_EQ(page.view.tabs()[0]->selectButton()->text(), QStringLiteral("Mein Server"));
    EXPECT_EQ(page.view.tabs()[1]->selectButton()->text(), QStringLiteral("Mein Server"));

    // The selection is on this profile's second session.
    EXPECT_EQ(page.view.shownSession(), second);
    EXPECT_TRUE(page.view.tabs()[1]->isSelected());
    EXPECT_FALSE(page.view.tabs()[0]->isSelected());

    // Selection on another profile: the last added is shown, and no tab is drawn as selected.
    model.viewModel().setSelectedSessionID(foreign->id());
    // The selection now lies on another profile, so the view falls back to the last added session
    // of its own profile, which is `second`.
    EXPECT_EQ(page.view.shownSession(), second);
    EXPECT_FALSE(page.view.tabs()[0]->isSelected());
    EXPECT_FALSE(page.view.tabs()[1]->isSelected());
    EXPECT_EQ(page.view.activeHeader()->selectedSession(), second);

    // A click on a tab selects it.
    QTest::mouseClick(page.view.tabs()[0]->selectButton(), Qt::LeftButton);
    EXPECT_EQ(model.viewModel().selectedSessionID(), first->id());
    EXPECT_EQ(page.view.shownSession(), first);
    EXPECT_TRUE(page.view.tabs()[0]->isSelected());
    // The host view and the banner both follow the shown session.
    EXPECT_EQ(page.view.hostView()->session(), first);
    EXPECT_EQ(page.view.statusBanner()->session(), first);
}

TEST(TerminalView, SwitchingTabsKeepsEachSessionsViewAndProcess)
{
    SessionModel model;
    const SSHProfile mine = model.profile(QStringLiteral("Mein Server"));
    TerminalSession *first = model.open(mine);
    Page page(model, mine);
    // Waits for the fake ssh process to run and print its ready line before extra text is fed to
    // its screen.
    ASSERT_TRUE(waitUntil([&] { return first->terminalView()->isProcessRunning(); }, 5000));
    AutoscrollingTerminalView *firstView = first->terminalView();
    ASSERT_TRUE(
        waitUntil([&] { return firstView->normalScreenText().contains(QStringLiteral("fake-ssh ready")); }, 5000))
        << firstView->normalScreenText().toStdString();
    // Something only this shell has seen: its screen must survive the switches.
    firstView->feedText(QStringLiteral("\r\nmarker-of-the-first-shell"));

    TerminalSession *second = model.open(mine);
    ASSERT_TRUE(second);
    // Opening a session while the page is shown makes it the shown one straight away.
    EXPECT_EQ(page.view.shownSession(), second);
    ASSERT_TRUE(waitUntil([&] { return second->terminalView()->isProcessRunning(); }, 5000));
    EXPECT_TRUE(firstView->isProcessRunning());

    // Three rounds of switching. Each switch must put the same AutoscrollingTerminalView back into
    // the host view rather than build a new one.
    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(page.view.tabs()[0]->selectButton(), Qt::LeftButton);
        EXPECT_EQ(page.view.hostView()->session(), first);
        EXPECT_EQ(first->terminalView(), firstView);
        EXPECT_EQ(firstView->parentWidget(), page.view.hostView());
        QTest::mouseClick(page.view.tabs()[1]->selectButton(), Qt::LeftButton);
        EXPECT_EQ(page.view.hostView()->session(), second);
    }
    // Lets queued events run, so that any teardown deferred by the switches would take effect
    // before the processes are checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(firstView->isProcessRunning());
    EXPECT_TRUE(second->terminalView()->isProcessRunning());
    EXPECT_TRUE(firstView->normalScreenText().contains(QStringLiteral("marker-of-the-first-shell")));
    EXPECT_EQ(first->terminalView(), firstView);

    // A page rebuilt from scratch (as when the window shows another profile and comes back) reuses the view too.
    {
        Page again(model, mine);
        // The last click selected tabs[1], so a fresh page shows `second`.
        EXPECT_EQ(again.view.hostView()->session(), second);
    }
    // Destroying that second page leaves both sessions' processes running.
    EXPECT_TRUE(firstView->isProcessRunning());
    EXPECT_TRUE(second->terminalView()->isProcessRunning());
}

TEST(TerminalView, TerminalAreaLayersAndBanner)
{
    SessionModel model;
    const SSHProfile mine = model.profile(QStringLiteral("Mein Server"));
    TerminalSession *session = model.open(mine);
    Page page(model, mine);
    // 200 px is below the terminal area's fixed minimum of 320, so the minimum size hint must
    // still report at least 320.
    page.view.resize(900, 200); // too small: the terminal area still asks for 320
    EXPECT_GE(page.view.minimumSizeHint().height(), 320);
    EXPECT_EQ(page.view.terminalArea()->minimumHeight(), 320);
    page.view.resize(900, 700);
    QCoreApplication::processEvents();

    // The area's rect is in its own coordinates. Matching geometries mean the host view and the
    // overlay fill it exactly, and the scrollbar spans its full height at its right edge.
    const QRect area = page.view.terminalArea()->rect();
    EXPECT_EQ(page.view.hostView()->geometry(), area);
    EXPECT_EQ(page.view.preservedOverlay()->geometry(), area);
    EXPECT_EQ(page.view.scrollbar()->geometry().right(), area.right());
    EXPECT_EQ(page.view.scrollbar()->height(), area.height());

    // Once started, the banner tells the command that runs; after a second of life the session counts as
    // connected and the banner goes away.
    ConsoleStatusBanner *banner = page.view.statusBanner();
    // A console hint appears once the launch has begun; until then the banner has nothing to show.
    ASSERT_TRUE(waitUntil([&] { return session->consoleHint().has_value(); }, 5000));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->statusText().startsWith(QStringLiteral("Starte: ")));
    EXPECT_EQ(banner->geometry().bottom(), area.bottom());
    EXPECT_EQ(banner->width(), area.width());
    // The command line stays hidden until the chevron is clicked.
    EXPECT_FALSE(banner->commandLabel()->isVisible());
    QTest::mouseClick(banner->chevronButton(), Qt::LeftButton);
    EXPECT_TRUE(banner->showCommand());
    EXPECT_TRUE(banner->commandLabel()->isVisible());
    EXPECT_EQ(banner->commandLabel()->text(), session->launchConfiguration().displayCommand);
    // After a layout pass, the taller banner still ends at the area's bottom, so it grows upward.
    QCoreApplication::processEvents();
    EXPECT_EQ(banner->geometry().bottom(), area.bottom());

    ASSERT_TRUE(waitUntil([&] { return session->status() == SSHConnectionStatus::connected(); }, 5000));
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(page.view.activeHeader()->disconnectButton()->isEnabled());
    // The subtitle is built as host, "Verbunden" and the terminal size, joined by middle dots.
    EXPECT_EQ(page.view.activeHeader()->subtitleLabel()->text(),
              session->displayHost() + QStringLiteral(" \u00B7 Verbunden \u00B7 ") + session->terminalSize());
}

TEST(TerminalView, ReconnectAndDisconnectActOnTheShownSession)
{
    SessionModel model;
    const SSHProfile mine = model.profile(QStringLiteral("Mein Server"));
    const SSHProfile other = model.profile(QStringLiteral("Anderer"));
    TerminalSession *shown = model.open(mine);
    TerminalSession *foreign = model.open(other);
    Page page(model, mine);
    Page otherPage(model, other); // starts the foreign session
    ASSERT_TRUE(waitUntil([&] { return shown->isActive() && shown->hasStartedProcess(); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return foreign->hasStartedProcess(); }, 5000));
    // Both sessions are running, and the model's selection lies on the other profile.
    ASSERT_EQ(model.viewModel().selectedSession(), foreign);
    EXPECT_EQ(page.view.shownSession(), shown);

    // "Trennen" on this page ends this page's session, not the selected one of the other profile.
    QTest::mouseClick(page.view.activeHeader()->disconnectButton(), Qt::LeftButton);
    // Disconnect does not end the session at once; it moves it into disconnecting.
    EXPECT_EQ(shown->status(), SSHConnectionStatus::disconnecting());
    EXPECT_TRUE(foreign->isActive());
    // While the session is disconnecting, disconnect is disabled again.
    EXPECT_FALSE(page.view.activeHeader()->disconnectButton()->isEnabled());

    // "Reconnect" replaces this page's session in place; the other profile's session stays.
    const QUuid shownID = shown->id();
    QTest::mouseClick(page.view.activeHeader()->reconnectButton(), Qt::LeftButton);
    // Reconnect removes the old session ID from the model. The replacement is inserted at the same
    // index, 0, so the foreign session stays at index 1.
    ASSERT_TRUE(waitUntil([&] { return !model.viewModel().session(shownID); }, 5000));
    ASSERT_EQ(model.viewModel().sessions().size(), 2);
    EXPECT_EQ(model.viewModel().sessions()[0]->profileID(), mine.id);
    EXPECT_EQ(model.viewModel().sessions()[1], foreign);
    EXPECT_EQ(page.view.shownSession(), model.viewModel().sessions()[0]);
    EXPECT_EQ(otherPage.view.shownSession(), foreign);
}

TEST(TerminalView, ClosingTheLastEndedTabBringsBackThePlaceholder)
{
    SessionModel model;
    const SSHProfile mine = model.profile(QStringLiteral("Mein Server"));
    TerminalSession *session = model.open(mine);
    Page page(model, mine);
    ASSERT_TRUE(waitUntil(
        [&] { return session->terminalView()->normalScreenText().contains(QStringLiteral("fake-ssh ready")); }, 5000));
    // "exit 3" makes the shell exit with a nonzero code, which the session reports as a failed
    // status.
    session->terminalView()->send("exit 3\r");
    ASSERT_TRUE(waitUntil([&] { return session->status().kind() == SSHConnectionStatus::Kind::failed; }, 5000));

    // A failure: red dot, the failure in the banner with the warning symbol, the session's text in the header.
    EXPECT_EQ(page.view.activeHeader()->statusDot()->color(), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(page.view.tabs()[0]->dotColor(), QColor(0xFF, 0x3B, 0x30));
    EXPECT_TRUE(page.view.statusBanner()->isVisible());
    EXPECT_EQ(page.view.statusBanner()->statusIconName(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(page.view.statusBanner()->statusText(), session->status().message());
    // The header's error label is checked only when the session carries an error message; that
    // message is optional.
    if (session->lastErrorMessage()) {
        EXPECT_EQ(page.view.activeHeader()->errorLabel()->text(), *session->lastErrorMessage());
    }

    // Closing the ended tab removes its session from the model. With no session left, the
    // placeholder and idle header return, and no host view remains.
    QTest::mouseClick(page.view.tabs()[0]->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(model.viewModel().sessions().isEmpty());
    EXPECT_TRUE(page.view.isShowingEmptyState());
    EXPECT_EQ(page.view.header(), page.view.idleHeader());
    EXPECT_EQ(page.view.hostView(), nullptr);
}

TEST(TerminalView, ManyTabsScrollInsteadOfWrapping)
{
    SessionModel model;
    // The long name forces each tab to its widest, so that eight tabs overflow a 600 px view.
    const SSHProfile mine = model.profile(QStringLiteral("Ein Profil mit einem recht langen Namen für die Tabs"));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(model.open(mine));
    Page page(model, mine);
    page.view.resize(600, 600);
    QCoreApplication::processEvents();
    const auto tabs = page.view.tabs();
    ASSERT_EQ(tabs.size(), 8);
    // Every tab at the same y means a single row: the tabs do not wrap onto a second line.
    for (TerminalSessionTab *tab : tabs)
        EXPECT_EQ(tab->y(), tabs[0]->y());
    // The button's text measures no wider than maximumNameWidth, so a name this long has to be
    // shortened.
    EXPECT_LE(tabs[0]->selectButton()->fontMetrics().horizontalAdvance(tabs[0]->selectButton()->text()),
              TerminalSessionTab::maximumNameWidth);
    // The last tab ends past the view's right edge, so the strip overflows and scrolls instead of
    // squeezing the tabs.
    EXPECT_GT(tabs.back()->geometry().right(), page.view.width());
}
