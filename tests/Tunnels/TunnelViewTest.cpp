// The tunnel page over the view model and a service that answers as each test says: what the header and each row
// show for every state, what their buttons call, the browser button's address, and the reset when another profile
// is shown.
#include "Korvane/Tunnels/Views/TunnelView.h"

#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/Platform/Widgets/StatusDot.h"
#include "Korvane/Tunnels/Views/TunnelPagePresentation.h"
#include "Korvane/Tunnels/Views/TunnelRuleRuntimeRow.h"
#include "TunnelModelTestSupport.h"
#include "support/ToolTipText.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <gtest/gtest.h>

using namespace TunnelModelTest;
using namespace TunnelPagePresentation;
using Status = TunnelRuntimeStatus;

namespace {

// Stands in for the desktop's browser: records every address handed to it.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    // Registering this object for both schemes makes QDesktopServices::openUrl call the slot named
    // "open" instead of launching a real browser, so the string must match the slot declared
    // below.
    BrowserStandIn()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }
    // Unregistering in the destructor keeps the handlers from outliving the object, so scoping an
    // instance in a block limits the interception to that block.
    ~BrowserStandIn() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Addresses in the order the page asked for them, so a test can check both how many were
    // opened and which.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// Rows colour their labels through the WindowText role, so this is the value compared against
// tintColor for the same palette.
QColor textColour(const QWidget *label)
{
    return label->palette().color(QPalette::WindowText);
}

// ModelFixture is a base, so its model is built before the page member and &model is valid in the
// initializer.
struct PageFixture : ModelFixture {
    explicit PageFixture(const SSHProfile &profile)
        : page(&model, profile)
    {
        // Showing the page matters: isVisible() is false for every widget whose window was never
        // shown, so without it each visibility check would fail or pass for the wrong reason.
        page.resize(900, 500);
        page.show();
    }
    // Looks rows up by the rule's id, so a test can name a rule and get the row the page built for
    // it.
    TunnelRuleRuntimeRow *row(const TunnelRule &rule) const { return page.row(rule.id); }

    TunnelView page;
};

} // namespace

// Only failed turns the message red; the two transitional states share the orange dot, and stopped
// and running differ only in the dot.
TEST(TunnelPagePresentation, EveryStatusHasItsTextAndColours)
{
    const struct {
        Status status;
        QString text;
        StatusTint dot;
        StatusTint message;
    } cases[] = {
        {Status::stopped, QStringLiteral("Gestoppt"), StatusTint::secondary, StatusTint::secondary},
        {Status::starting, QStringLiteral("Startet"), StatusTint::orange, StatusTint::secondary},
        {Status::running, QStringLiteral("Aktiv"), StatusTint::green, StatusTint::secondary},
        {Status::stopping, QStringLiteral("Stoppt"), StatusTint::orange, StatusTint::secondary},
        {Status::failed, QStringLiteral("Fehler"), StatusTint::red, StatusTint::red},
    };
    // SCOPED_TRACE puts the expected text into any failure message, so a failing case shows which
    // status it was.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(statusText(c.status), c.text);
        EXPECT_EQ(statusTint(c.status), c.dot);
        EXPECT_EQ(messageTint(c.status), c.message);
    }
    EXPECT_EQ(ruleEnabledText(true), QStringLiteral("Regel aktiv"));
    EXPECT_EQ(ruleEnabledTint(true), StatusTint::green);
    EXPECT_EQ(ruleEnabledText(false), QStringLiteral("Regel inaktiv"));
    EXPECT_EQ(ruleEnabledTint(false), StatusTint::secondary);

    // Any id works here: showsMessage is decided by status and text, and a failed state with no
    // text or an empty text shows no line.
    const QUuid id = QUuid::createUuid();
    EXPECT_FALSE(showsMessage({id, Status::failed, std::nullopt}));
    EXPECT_FALSE(showsMessage({id, Status::failed, QString()}));
    EXPECT_TRUE(showsMessage({id, Status::running, QStringLiteral("Lauscht auf 127.0.0.1:80")}));
}

// 4430 is there to show that https depends on the exact port, not on a port that merely starts
// with 443.
TEST(TunnelPagePresentation, TheBrowserButtonOpensAndNamesHttpsOnlyOn443And8443)
{
    const struct {
        qint64 port;
        QString address;
    } cases[] = {
        {80, QStringLiteral("http://127.0.0.1:80")},     {8080, QStringLiteral("http://127.0.0.1:8080")},
        {443, QStringLiteral("https://127.0.0.1:443")},  {8443, QStringLiteral("https://127.0.0.1:8443")},
        {4430, QStringLiteral("http://127.0.0.1:4430")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(browserAddress(c.port), c.address);
        // ASSERT_TRUE ends the whole test before the next line dereferences an empty result.
        ASSERT_TRUE(browserURL(c.port));
        EXPECT_EQ(browserURL(c.port)->toString(), c.address);
        // The help text names the address the button opens.
        EXPECT_EQ(browserHelpText(c.port),
                  QStringLiteral("öffnet ") + c.address + QStringLiteral(" im Standardbrowser"));
    }
    // 70000 is above the largest TCP port, 65535, so no URL is built for it.
    EXPECT_FALSE(browserURL(70000));
}

TEST(TunnelView, AProfileWithoutRulesShowsTheEmptyStateAndDisablesBothHeaderButtons)
{
    const SSHProfile profile = profileFor();
    PageFixture fixture(profile);
    TunnelView &page = fixture.page;
    EXPECT_EQ(page.titleLabel()->text(), QStringLiteral("Tunnels"));
    EXPECT_EQ(page.summaryLabel()->text(), profile.connectionSummary());
    EXPECT_FALSE(page.errorLabel()->isVisible());
    EXPECT_EQ(page.startAllButton()->text(), QStringLiteral("Aktive starten"));
    EXPECT_EQ(page.stopAllButton()->text(), QStringLiteral("Alle stoppen"));
    EXPECT_FALSE(page.startAllButton()->isEnabled());
    EXPECT_FALSE(page.stopAllButton()->isEnabled());
    EXPECT_TRUE(page.emptyState()->isVisible());
    EXPECT_EQ(page.emptyState()->title(), QStringLiteral("Keine Tunnel-Regeln"));
    EXPECT_EQ(page.emptyState()->description(),
              QStringLiteral("Regeln werden in den Profileinstellungen gespeichert."));
    EXPECT_TRUE(page.rows().isEmpty());
}

// Each of the three rules fails for its own reason: enabled flag off, listen port 0, and a target
// of only spaces; judging by the endpoint text below, ruleNamed takes name, local port, remote
// port, target and enabled flag in that order.
TEST(TunnelView, RulesThatCannotStartDisableTheirStartAndAktiveStarten)
{
    SSHProfile profile = profileFor();
    const TunnelRule disabled = ruleNamed(QStringLiteral("Aus"), 8080, 80, QStringLiteral("web"), false);
    const TunnelRule badPort = ruleNamed(QStringLiteral("Port 0"), 0);
    const TunnelRule blankTarget = ruleNamed(QStringLiteral("Leer"), 8081, 80, QStringLiteral("  "));
    const TunnelRule good = ruleNamed(QStringLiteral("Gut"), 8082);
    // The startable rule is kept out at first, so the header button is checked with no startable
    // rule at all.
    profile.tunnelRules = {disabled, badPort, blankTarget};
    PageFixture fixture(profile);
    TunnelView &page = fixture.page;

    ASSERT_EQ(page.rows().size(), 3);
    EXPECT_FALSE(page.emptyState()->isVisible());
    // None of the rules has run, so every row reads "Gestoppt" and neither of its buttons is
    // enabled.
    for (TunnelRuleRuntimeRow *row : page.rows()) {
        SCOPED_TRACE(row->rule().name.toStdString());
        EXPECT_FALSE(row->startButton()->isEnabled());
        EXPECT_FALSE(row->stopButton()->isEnabled());
        EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Gestoppt"));
    }
    EXPECT_FALSE(page.startAllButton()->isEnabled());
    // A disabled rule is listed, with what it would forward.
    EXPECT_EQ(fixture.row(disabled)->nameLabel()->text(), QStringLiteral("Aus"));
    EXPECT_EQ(fixture.row(disabled)->endpointLabel()->text(), QStringLiteral("localhost:8080 -> web:80"));
    EXPECT_EQ(fixture.row(disabled)->enabledLabel()->text(), QStringLiteral("Regel inaktiv"));
    EXPECT_EQ(textColour(fixture.row(disabled)->enabledLabel()), tintColor(StatusTint::secondary, page.palette()));
    // The port-0 rule still says "Regel aktiv": this label follows the enabled flag alone, not
    // whether the rule can start.
    EXPECT_EQ(fixture.row(badPort)->enabledLabel()->text(), QStringLiteral("Regel aktiv"));
    EXPECT_EQ(textColour(fixture.row(badPort)->enabledLabel()), tintColor(StatusTint::green, page.palette()));

    // One startable rule enables both; an incomplete profile disables them again.
    profile.tunnelRules.append(good);
    // setProfile with the same profile rebuilds the rows, now four, and recomputes which of them
    // can start.
    page.setProfile(profile);
    ASSERT_EQ(page.rows().size(), 4);
    EXPECT_TRUE(fixture.row(good)->startButton()->isEnabled());
    EXPECT_TRUE(page.startAllButton()->isEnabled());
    // A username of only a space makes the profile incomplete, which disables even the startable
    // rule and the header button.
    profile.username = QStringLiteral(" ");
    page.setProfile(profile);
    EXPECT_FALSE(fixture.row(good)->startButton()->isEnabled());
    EXPECT_FALSE(page.startAllButton()->isEnabled());
}

TEST(TunnelView, ARowShowsEveryStateOfItsRule)
{
    SSHProfile profile = profileFor();
    // The markup characters in the name check that it is shown literally, not read as rich text.
    const TunnelRule web = ruleNamed(QStringLiteral("Web <b>&</b>"), 8443, 443, QStringLiteral("intranet"));
    profile.tunnelRules = {web};
    PageFixture fixture(profile);
    TunnelView &page = fixture.page;
    TunnelRuleRuntimeRow *row = fixture.row(web);
    ASSERT_TRUE(row);
    // Colours are compared against the row's own palette, the one its widgets are tinted from.
    const QPalette palette = row->palette();
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("Web <b>&</b>"));
    EXPECT_EQ(row->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->startButton()->text(), QStringLiteral("Starten"));
    EXPECT_EQ(row->stopButton()->text(), QStringLiteral("Stoppen"));
    EXPECT_EQ(row->statusDot()->color(), tintColor(StatusTint::secondary, palette));
    EXPECT_FALSE(row->messageLabel()->isVisible());
    EXPECT_FALSE(row->browserButton()->isVisible());

    // Starting: both buttons off while the service works.
    OneShot<bool> started;
    fixture.service.startGates.insert(web.id, started);
    row->startButton()->click();
    // Checks begin only once the model marks the rule busy, because the click starts the work
    // asynchronously.
    ASSERT_TRUE(waitUntil([&] { return fixture.model.busyRuleIDs().contains(web.id); }));
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Startet"));
    EXPECT_EQ(row->statusDot()->color(), tintColor(StatusTint::orange, palette));
    EXPECT_FALSE(row->startButton()->isEnabled());
    EXPECT_FALSE(row->stopButton()->isEnabled());
    EXPECT_FALSE(page.startAllButton()->isEnabled());
    EXPECT_FALSE(page.stopAllButton()->isEnabled());

    // Running: the listen text in the secondary colour, the browser button, "Stoppen" and "Alle stoppen".
    started.resume(true);
    ASSERT_TRUE(waitUntil([&] { return fixture.model.busyRuleIDs().isEmpty(); }));
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Aktiv"));
    EXPECT_EQ(row->statusDot()->color(), tintColor(StatusTint::green, palette));
    EXPECT_TRUE(row->messageLabel()->isVisible());
    // The listen text uses the rule's local port, 8443 here, not its remote port 443.
    EXPECT_EQ(row->messageLabel()->text(), QStringLiteral("Lauscht auf 127.0.0.1:8443"));
    EXPECT_EQ(textColour(row->messageLabel()), tintColor(StatusTint::secondary, palette));
    EXPECT_TRUE(row->browserButton()->isVisible());
    EXPECT_EQ(row->browserButton()->text(), QStringLiteral("Im Browser öffnen"));
    // Since 8443 is one of the two https ports, the tool tip names an https address.
    EXPECT_EQ(toolTipText(row->browserButton()->toolTip()),
              QStringLiteral("öffnet https://127.0.0.1:8443 im Standardbrowser"));
    EXPECT_FALSE(row->startButton()->isEnabled());
    EXPECT_TRUE(row->stopButton()->isEnabled());
    EXPECT_FALSE(page.startAllButton()->isEnabled());
    EXPECT_TRUE(page.stopAllButton()->isEnabled());
    {
        BrowserStandIn browser;
        row->browserButton()->click();
        EXPECT_EQ(browser.opened, QList<QUrl>({QUrl(QStringLiteral("https://127.0.0.1:8443"))}));
    }

    // Stopping, and a stop that fails: the red dot, "Fehler" and the message in red on one line.
    OneShot<bool> stopped;
    fixture.service.stopGates.insert(web.id, stopped);
    // The raw failure text has a line break, yet the row and the page's error label both show the
    // single fixed sentence checked below.
    fixture.service.stopFailures.insert(web.id, std::make_exception_ptr(std::runtime_error("close:\nBroken pipe")));
    row->stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fixture.model.busyRuleIDs().contains(web.id); }));
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Stoppt"));
    EXPECT_EQ(row->statusDot()->color(), tintColor(StatusTint::orange, palette));
    // While stopping, the browser button is hidden again even though the tunnel has not finished
    // closing.
    EXPECT_FALSE(row->browserButton()->isVisible());
    EXPECT_FALSE(row->stopButton()->isEnabled());
    stopped.resume(true);
    ASSERT_TRUE(waitUntil([&] { return fixture.model.busyRuleIDs().isEmpty(); }));
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Fehler"));
    EXPECT_EQ(row->statusDot()->color(), tintColor(StatusTint::red, palette));
    EXPECT_EQ(row->messageLabel()->text(), QStringLiteral("Die Verbindung wurde abgebrochen."));
    EXPECT_EQ(textColour(row->messageLabel()), tintColor(StatusTint::red, palette));
    EXPECT_TRUE(page.errorLabel()->isVisible());
    EXPECT_EQ(page.errorLabel()->text(), QStringLiteral("Die Verbindung wurde abgebrochen."));
    EXPECT_EQ(textColour(page.errorLabel()), tintColor(StatusTint::red, palette));
    // After the failed stop, start is offered again and stop is not, both on the row and in the
    // header.
    EXPECT_TRUE(row->startButton()->isEnabled());
    EXPECT_FALSE(row->stopButton()->isEnabled());
    EXPECT_TRUE(page.startAllButton()->isEnabled());
}

// The page must open an address that reaches the IPv4 listener even when another socket holds the
// same port on the IPv6 loopback.
TEST(TunnelView, TheBrowserButtonReachesTheTunnelWhileAnotherSocketHoldsTheIPv6LoopbackPort)
{
    // The tunnel listens on 127.0.0.1 only; someone else has [::1] at the same port.
    QTcpServer tunnel;
    // With no port given, listen picks a free one, which serverPort then reports for the rule to
    // use.
    ASSERT_TRUE(tunnel.listen(QHostAddress::LocalHost));
    const quint16 port = tunnel.serverPort();
    // Without IPv6 on the loopback nobody can take [::1]; the address the button opens is checked all the same.
    QTcpServer impostor;
    // If the IPv6 loopback is not available, listen fails, ipv6 stays false and only the address
    // checks below are run.
    const bool ipv6 = impostor.listen(QHostAddress::LocalHostIPv6, port);

    SSHProfile profile = profileFor();
    // The rule's local port is the QTcpServer's port, so the server above plays the tunnel's
    // listening end.
    const TunnelRule web = ruleNamed(QStringLiteral("Web"), port);
    profile.tunnelRules = {web};
    PageFixture fixture(profile);
    fixture.row(web)->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fixture.model.runtimeState(web).status == Status::running; }));
    BrowserStandIn browser;
    fixture.row(web)->browserButton()->click();
    ASSERT_EQ(browser.opened.size(), 1);
    const QUrl opened = browser.opened.first();

    // The address itself is the tunnel's, so no resolver can put ::1 first, and the help text names it.
    EXPECT_EQ(QHostAddress(opened.host()), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(toolTipText(fixture.row(web)->browserButton()->toolTip()),
              QStringLiteral("öffnet ") + opened.toString() + QStringLiteral(" im Standardbrowser"));
    // Without the IPv6 listener there is nothing to tell the two sockets apart, so the connection
    // check is skipped.
    if (!ipv6)
        return;
    QTcpSocket browserSide;
    browserSide.connectToHost(opened.host(), quint16(opened.port()));
    // Waiting for either server to see a connection, then checking which one, shows the connection
    // did not land on the impostor.
    ASSERT_TRUE(waitUntil([&] { return tunnel.hasPendingConnections() || impostor.hasPendingConnections(); }));
    EXPECT_TRUE(tunnel.hasPendingConnections());
    EXPECT_FALSE(impostor.hasPendingConnections());
}

TEST(TunnelView, AnEmptyMessageShowsNoLineWhileAnEmptyErrorTextStillShowsTheCaption)
{
    SSHProfile profile = profileFor();
    const TunnelRule web = ruleNamed(QStringLiteral("Web"), 8080);
    profile.tunnelRules = {web};
    PageFixture fixture(profile);
    // A start failure with an empty text checks how the page handles a failure that has nothing to
    // say.
    fixture.service.startFailures.insert(web.id, std::make_exception_ptr(std::runtime_error("")));
    fixture.row(web)->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fixture.model.runtimeState(web).status == Status::failed; }));
    EXPECT_EQ(fixture.model.runtimeState(web).message, QString());
    EXPECT_EQ(fixture.row(web)->statusLabel()->text(), QStringLiteral("Fehler"));
    // The state holds an empty message, so the row shows no message line even though the status is
    // failed.
    EXPECT_FALSE(fixture.row(web)->messageLabel()->isVisible());
    EXPECT_EQ(fixture.model.lastErrorMessage(), QString());
    // The page's error label is still shown although lastErrorMessage is empty, so the failure
    // stays visible in the header.
    EXPECT_TRUE(fixture.page.errorLabel()->isVisible());
}

TEST(TunnelView, TheHeaderButtonsStartAndStopTheShownProfilesRules)
{
    SSHProfile profile = profileFor();
    const TunnelRule first = ruleNamed(QStringLiteral("Eins"), 8081);
    const TunnelRule second = ruleNamed(QStringLiteral("Zwei"), 8082);
    profile.tunnelRules = {first, second};
    PageFixture fixture(profile);
    TunnelView &page = fixture.page;

    page.startAllButton()->click();
    ASSERT_TRUE(
        waitUntil([&] { return fixture.service.startCalls.size() == 2 && fixture.model.busyRuleIDs().isEmpty(); }));
    // Starting both rules from the header verified the host only once, not once per rule.
    EXPECT_EQ(fixture.trust->verifications, 1);
    EXPECT_EQ(fixture.row(first)->statusLabel()->text(), QStringLiteral("Aktiv"));
    EXPECT_EQ(fixture.row(second)->statusLabel()->text(), QStringLiteral("Aktiv"));

    fixture.row(first)->stopButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fixture.row(first)->statusLabel()->text() == QStringLiteral("Gestoppt"); }));
    // The header stop stays enabled while the second rule is still running.
    EXPECT_TRUE(page.stopAllButton()->isEnabled());
    page.stopAllButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fixture.row(second)->statusLabel()->text() == QStringLiteral("Gestoppt"); }));
    // Exactly one stop per rule, in click order: the header button did not stop the rule that was
    // already stopped.
    EXPECT_EQ(fixture.service.stopCalls, QList<QUuid>({first.id, second.id}));
    // With nothing running, the header stop button is disabled again.
    EXPECT_FALSE(page.stopAllButton()->isEnabled());
}

TEST(TunnelView, AnotherProfileStopsAndForgetsEverythingEditsOfTheSameProfileDoNot)
{
    SSHProfile shown = profileFor();
    const TunnelRule web = ruleNamed(QStringLiteral("Web"), 8080);
    shown.tunnelRules = {web};
    PageFixture fixture(shown);
    // Building the page does not itself stop anything.
    EXPECT_EQ(fixture.service.stopAllCalls, 0);
    fixture.row(web)->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fixture.model.runtimeState(web).status == Status::running; }));

    // Saved edits of the shown profile, a new rule among them.
    SSHProfile edited = shown;
    edited.name = QStringLiteral("Umbenannt");
    const TunnelRule added = ruleNamed(QStringLiteral("Neu"), 9090);
    edited.tunnelRules.append(added);
    fixture.page.setProfile(edited);
    EXPECT_EQ(fixture.service.stopAllCalls, 0);
    ASSERT_EQ(fixture.page.rows().size(), 2);
    EXPECT_EQ(fixture.row(web)->statusLabel()->text(), QStringLiteral("Aktiv"));

    SSHProfile other = profileFor(QStringLiteral("other.example.org"));
    other.tunnelRules = {ruleNamed(QStringLiteral("Anderes"), 7070)};
    fixture.page.setProfile(other);
    // Showing another profile stops everything through the service and empties the model's runtime
    // states.
    ASSERT_TRUE(waitUntil([&] { return fixture.model.runtimeStates().isEmpty(); }));
    EXPECT_EQ(fixture.service.stopAllCalls, 1);
    ASSERT_EQ(fixture.page.rows().size(), 1);
    EXPECT_EQ(fixture.page.rows().first()->nameLabel()->text(), QStringLiteral("Anderes"));
    EXPECT_EQ(fixture.page.summaryLabel()->text(), other.connectionSummary());

    // Back to the first profile: that is another change again.
    fixture.page.setProfile(edited);
    EXPECT_EQ(fixture.service.stopAllCalls, 2);
    EXPECT_EQ(fixture.row(web)->statusLabel()->text(), QStringLiteral("Gestoppt"));
}

#include "TunnelViewTest.moc"
