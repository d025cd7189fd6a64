/*
 * Tests the terminal page's header widgets (the console status banner, the active and idle header
 * rows and the session tab) against a real TerminalSession that runs the fake ssh from the shared
 * test support. Most tests build a LooseSession: a session model and one unstarted session of the
 * "Werkstatt" profile. They attach widgets to it, drive the session through start, connect,
 * disconnect or failure with waitUntil, and check the colours, texts, enabled states, tooltips and
 * geometry that follow. Elided labels are checked through shownText and tooltips through
 * toolTipText, so each check is made against the text as displayed.
 */
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Terminal/ActiveTerminalHeader.h"
#include "Korvane/Terminal/ConsoleStatusBanner.h"
#include "Korvane/Terminal/IdleTerminalHeader.h"
#include "Korvane/Terminal/TerminalSessionTab.h"
#include "TerminalPageTestSupport.h"
#include "support/ToolTipText.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace TerminalPageTest;

namespace {

// These match the orange and green of StatusTint in the presentation test, so the status dots can
// be compared exactly.
const QColor orange(0xFF, 0x95, 0x00);
const QColor green(0x28, 0xCD, 0x41);

// A session of the fake ssh that nothing has started yet.
struct LooseSession {
    // The session is only built here, not started; its status stays at connecting until a test
    // calls startIfNeeded.
    LooseSession()
        : session(model.profile(QStringLiteral("Werkstatt")), configuration())
    {}
    // Static so that tests building their own TerminalSession reuse the same launch setup;
    // displayCommand is the text the banner's start hint and command label show.
    static SSHLaunchConfiguration configuration()
    {
        SSHLaunchConfiguration configuration;
        configuration.executablePath = QStringLiteral(KORVANE_FAKE_SSH);
        configuration.displayCommand = QStringLiteral("/usr/bin/ssh -p 22 anna@example.org");
        return configuration;
    }
    // Must stay declared before session, because members are built in declaration order and the
    // session's initializer calls model.profile().
    SessionModel model;
    TerminalSession session;
};

} // namespace

// One session is followed through its whole life while the banner and an active header watch it.
TEST(TerminalPageHeaders, BannerFollowsTheSessionFromConnectingToARequestedEnd)
{
    LooseSession loose;
    TerminalSession &session = loose.session;
    ConsoleStatusBanner banner;
    banner.setSession(&session);
    banner.show();

    // Just created: connecting, no hint yet.
    EXPECT_TRUE(banner.isVisible());
    // A fresh session is connecting, so the banner shows the connecting icon and text from the
    // presentation table.
    EXPECT_EQ(banner.statusIconName(), QStringLiteral("arrow.triangle.2.circlepath"));
    EXPECT_EQ(banner.statusText(), QStringLiteral("Verbinde \u2026"));

    // Starting sets a console hint, and a hint replaces the status text: "Starte: " followed by
    // displayCommand.
    session.startIfNeeded();
    EXPECT_EQ(banner.statusText(), QStringLiteral("Starte: /usr/bin/ssh -p 22 anna@example.org"));
    EXPECT_EQ(banner.textLabel()->text(), banner.statusText());

    ActiveTerminalHeader header;
    header.setProfile(loose.model.profile(QStringLiteral("Werkstatt")));
    header.setSelectedSession(&session);
    // Connecting gives an orange dot, and disconnecting is already allowed.
    EXPECT_EQ(header.statusDot()->color(), orange);
    EXPECT_TRUE(header.disconnectButton()->isEnabled());

    // ASSERT rather than EXPECT, so a 5000 ms timeout ends the test instead of checking the later
    // states against a session that never connected.
    ASSERT_TRUE(waitUntil([&] { return session.status() == SSHConnectionStatus::connected(); }, 5000));
    EXPECT_FALSE(banner.isVisible()); // a start hint without an error shows no banner
    EXPECT_EQ(header.statusDot()->color(), green);
    EXPECT_EQ(header.titleLabel()->text(), session.title());

    // The button is disabled right after the request, while the status is disconnecting and before
    // the process ends, since disconnecting forbids another disconnect.
    session.disconnect();
    EXPECT_FALSE(header.disconnectButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return session.status() == SSHConnectionStatus::disconnected(); }, 5000));
    EXPECT_TRUE(banner.isVisible());
    EXPECT_EQ(banner.statusIconName(), QStringLiteral("xmark.circle.fill"));
    // After the end, the banner shows the session's console hint rather than the table's
    // "Verbindung beendet.".
    ASSERT_TRUE(session.consoleHint().has_value());
    EXPECT_EQ(banner.statusText(), *session.consoleHint());
    EXPECT_FALSE(header.disconnectButton()->isEnabled());
    // The disconnected dot is the secondary tint: WindowText with a lowered alpha, so only the rgb
    // parts are compared.
    EXPECT_EQ(header.statusDot()->color().rgb(), header.palette().color(QPalette::WindowText).rgb());
}

// Whether the command is unfolded belongs to the banner, not to the session it shows.
TEST(TerminalPageHeaders, TheBannersUnfoldedCommandStaysAcrossSessions)
{
    LooseSession first;
    LooseSession second;
    ConsoleStatusBanner banner;
    banner.setSession(&first.session);
    banner.show();
    EXPECT_FALSE(banner.showCommand());
    QTest::mouseClick(banner.chevronButton(), Qt::LeftButton);
    EXPECT_TRUE(banner.commandLabel()->isVisible());
    EXPECT_EQ(banner.commandLabel()->text(), QStringLiteral("/usr/bin/ssh -p 22 anna@example.org"));
    // The command can be selected with the mouse so it can be copied.
    EXPECT_TRUE(banner.commandLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    banner.setSession(&second.session);
    // Switching sessions keeps the unfolded state; only the chevron toggles it back.
    EXPECT_TRUE(banner.showCommand());
    EXPECT_TRUE(banner.commandLabel()->isVisible());
    QTest::mouseClick(banner.chevronButton(), Qt::LeftButton);
    EXPECT_FALSE(banner.commandLabel()->isVisible());
}

// While the view model connects, the idle header disables all three buttons, but the active header
// keeps disconnect enabled for its selected session.
TEST(TerminalPageHeaders, ButtonsWhileTheViewModelConnects)
{
    LooseSession loose;
    const SSHProfile profile = loose.model.profile(QStringLiteral("Werkstatt"));

    IdleTerminalHeader idle;
    idle.setProfile(profile);
    idle.show();
    EXPECT_FALSE(idle.busyIndicator()->isVisible());
    // setConnecting drives the dot, subtitle and busy indicator together, matching
    // idleDotTint(true) and idleSubtitle(true).
    idle.setConnecting(true);
    EXPECT_EQ(idle.statusDot()->color(), orange);
    EXPECT_EQ(idle.subtitleLabel()->text(), QStringLiteral("Verbinde \u2026"));
    EXPECT_TRUE(idle.busyIndicator()->isVisible());
    EXPECT_FALSE(idle.reconnectButton()->isEnabled());
    EXPECT_FALSE(idle.newSessionButton()->isEnabled());
    EXPECT_FALSE(idle.disconnectButton()->isEnabled());
    // Disabled buttons keep their place.
    EXPECT_TRUE(idle.reconnectButton()->isVisible());

    ActiveTerminalHeader active;
    active.setProfile(profile);
    active.setSelectedSession(&loose.session); // connecting: active
    // The connecting flag blocks reconnect and new session (canStartConnection), while disconnect
    // still follows the selected session's status.
    active.setConnecting(true);
    EXPECT_FALSE(active.reconnectButton()->isEnabled());
    EXPECT_FALSE(active.newSessionButton()->isEnabled());
    EXPECT_TRUE(active.disconnectButton()->isEnabled());
    active.setConnecting(false);
    EXPECT_TRUE(active.reconnectButton()->isEnabled());

    // The spies watch the signals of TerminalHeaderRow, so they apply to this active header
    // through its base type.
    QSignalSpy reconnects(&active, &TerminalHeaderRow::reconnectRequested);
    QSignalSpy newSessions(&active, &TerminalHeaderRow::newSessionRequested);
    QSignalSpy disconnects(&active, &TerminalHeaderRow::disconnectRequested);
    active.show();
    QTest::mouseClick(active.reconnectButton(), Qt::LeftButton);
    QTest::mouseClick(active.newSessionButton(), Qt::LeftButton);
    QTest::mouseClick(active.disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(reconnects.size(), 1);
    EXPECT_EQ(newSessions.size(), 1);
    EXPECT_EQ(disconnects.size(), 1);
    // The button labels are fixed texts, checked after the clicks.
    EXPECT_EQ(active.reconnectButton()->text(), QStringLiteral("Reconnect"));
    EXPECT_EQ(active.newSessionButton()->text(), QStringLiteral("Neue Session"));
    EXPECT_EQ(active.disconnectButton()->text(), QStringLiteral("Trennen"));
}

TEST(TerminalPageHeaders, TheViewModelsErrorTextWinsOverTheSessions)
{
    LooseSession loose;
    TerminalSession &session = loose.session;
    session.startIfNeeded();
    ASSERT_TRUE(waitUntil(
        [&] { return session.terminalView()->normalScreenText().contains(QStringLiteral("fake-ssh ready")); }, 5000));
    // The fake ssh leaves with status 255, which the session turns into a failed status with an
    // error message.
    session.terminalView()->send("exit 255\r");
    ASSERT_TRUE(waitUntil([&] { return session.status().kind() == SSHConnectionStatus::Kind::failed; }, 5000));
    ASSERT_TRUE(session.lastErrorMessage().has_value());

    ActiveTerminalHeader header;
    header.setProfile(loose.model.profile(QStringLiteral("Werkstatt")));
    header.setSelectedSession(&session);
    header.show();
    // Without an error of its own, the header shows the session's last error.
    EXPECT_TRUE(header.errorLabel()->isVisible());
    EXPECT_EQ(header.errorLabel()->text(), *session.lastErrorMessage());
    // An error set on the header wins over the session's, as activeHeaderError prefers the model's
    // text.
    header.setLastErrorMessage(QStringLiteral("Host-Key wurde nicht akzeptiert."));
    EXPECT_EQ(header.errorLabel()->text(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
    // The error text uses the red tint's fixed colour.
    EXPECT_EQ(header.errorLabel()->palette().color(QPalette::WindowText), QColor(0xFF, 0x3B, 0x30));
}

// A name too long for a tab is elided to one line and kept whole in the tooltip.
TEST(TerminalPageHeaders, ATabShowsTheProfileNameOnOneShortLine)
{
    SessionModel model;
    SSHProfile profile =
        model.profile(QStringLiteral("Kunden & Partner – ein sehr langer Profilname, der nicht passt"));
    TerminalSession session(profile, LooseSession::configuration());
    TerminalSessionTab tab(&session);
    tab.show();
    const QString shown = tab.selectButton()->text();
    // The & in the name is doubled so the button shows it as a character instead of making a
    // mnemonic from it.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Kunden && Partner"))); // no mnemonic from the name
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    QString unescaped = shown;
    // The doubled && is turned back into one & before measuring, since it is drawn as a single
    // character.
    unescaped.replace(QStringLiteral("&&"), QStringLiteral("&"));
    EXPECT_LE(tab.selectButton()->fontMetrics().horizontalAdvance(unescaped), TerminalSessionTab::maximumNameWidth);
    EXPECT_EQ(toolTipText(tab.selectButton()->toolTip()), profile.name);
    // An unstarted session is connecting, so its tab dot is orange.
    EXPECT_EQ(tab.dotColor(), orange);

    QSignalSpy selects(&tab, &TerminalSessionTab::selectRequested);
    QSignalSpy closes(&tab, &TerminalSessionTab::closeRequested);
    QTest::mouseClick(tab.selectButton(), Qt::LeftButton);
    QTest::mouseClick(tab.closeButton(), Qt::LeftButton);
    EXPECT_EQ(selects.size(), 1);
    EXPECT_EQ(closes.size(), 1);
}

// Text from outside, holding markup, must appear in tooltips as the characters it contains.
TEST(TerminalPageHeaders, TooltipsShowOutsideTextAsItsCharacters)
{
    const QString hostile = QStringLiteral("<b>x</b><img src=\"/usr/share/pixmaps/debian-logo.png\"> & mehr Text, der "
                                           "in keine schmale Kopfzeile passt");
    SessionModel model;
    TerminalSession session(model.profile(hostile), LooseSession::configuration());
    // A remote program sets the window title.
    session.terminalView()->feed(QByteArray("\x1b]0;") + hostile.toUtf8() + QByteArray("\x07"));
    ASSERT_EQ(session.title(), hostile);

    ActiveTerminalHeader active;
    active.setProfile(model.profile(hostile));
    active.setSelectedSession(&session);
    IdleTerminalHeader idle;
    idle.setProfile(model.profile(hostile));
    TerminalSessionTab tab(&session);
    for (QWidget *widget : {static_cast<QWidget *>(&active), static_cast<QWidget *>(&idle)}) {
        // 420 wide leaves too little room for the title, so the labels must elide it.
        widget->resize(420, widget->sizeHint().height());
        widget->show();
    }
    tab.show();
    // Lets the pending layout and resize events run so the labels elide before they are checked.
    QCoreApplication::processEvents();

    for (ElidedLabel *cut : {active.titleLabel(), idle.titleLabel()}) {
        // ASSERT_NE makes sure the title really was cut, so the tooltip is the only place the full
        // text can show.
        ASSERT_NE(cut->shownText(), hostile);
        EXPECT_EQ(toolTipText(cut->toolTip()), hostile);
    }
    EXPECT_EQ(toolTipText(tab.selectButton()->toolTip()), hostile);
}

// The title and subtitle keep their full width, and the error label takes whatever remains before
// the buttons.
TEST(TerminalPageHeaders, TheTitleTakesWhatItNeedsAndTheErrorTextTheRest)
{
    LooseSession loose;
    const QString error =
        QStringLiteral("Der Hostname ist ungültig. Er darf keine Leerzeichen, keine Steuerzeichen und "
                       "keines der Zeichen , * ? ! [ ] # enthalten und nicht mit „-“ beginnen.");
    IdleTerminalHeader header;
    header.setProfile(loose.model.profile(QStringLiteral("Werkstatt")));
    header.show();
    // The row's width without an error, and with room for the whole error text beside it.
    const int needed = header.sizeHint().width() + 12 + header.errorLabel()->fontMetrics().horizontalAdvance(error) + 4;
    header.setLastErrorMessage(error);
    // Checks an exact fit, 200 too narrow and 300 to spare.
    for (const int width : {needed, needed - 200, needed + 300}) {
        SCOPED_TRACE(width);
        header.resize(width, header.sizeHint().height());
        QCoreApplication::processEvents();
        // At every width the title and subtitle stay whole; only the error text gives way.
        EXPECT_EQ(header.titleLabel()->shownText(), QStringLiteral("Werkstatt"));
        EXPECT_EQ(header.subtitleLabel()->shownText(), QStringLiteral("Getrennt"));
        // The error text ends at the buttons and reaches back to the title block.
        const QRect errorRect = header.errorLabel()->geometry();
        // QRect::right() is inclusive, hence the +1 before adding the 12 of spacing.
        EXPECT_EQ(errorRect.right() + 1 + 12, header.reconnectButton()->geometry().left());
        // The error's left edge lies at most 13 past the wider of the title and subtitle, so it
        // fills the space back to the title block.
        EXPECT_LE(errorRect.left(),
                  std::max(header.titleLabel()->geometry().right(), header.subtitleLabel()->geometry().right()) + 13);
        // The error text is elided only when the row is narrower than needed.
        if (width >= needed)
            EXPECT_EQ(header.errorLabel()->shownText(), error);
        else
            EXPECT_NE(header.errorLabel()->shownText(), error);
    }
}
