/*
 * Drives the main window through its ProfileListViewModel and checks how the window follows each
 * change: toolbar actions, the placeholder or tab pages in the detail stack, the profile editor,
 * alerts and sessions. The fixture points KORVANE_SSH_KEYSCAN at a fake scanner that prints one
 * key per host, built from the host's name, so different hosts offer different keys. Host-key
 * tests start a confirmation through connectionOutcome and wait for the window's modal question.
 * They answer it by button, key, closing or a selection change, then compare the outcome string
 * and the records KnownHostsService reads back.
 */
#include "Korvane/App/MainView.h"

#include "AppTestSupport.h"
#include "Korvane/App/IntegerField.h"
#include "Korvane/App/ProfileEditorView.h"
#include "Korvane/App/SidebarListModel.h"
#include "Korvane/App/SidebarView.h"
#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTexts.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "Korvane/Terminal/SSHSessionViewModel.h"
#include "Korvane/Terminal/TerminalSession.h"
#include "Profiles/HostKeyTestSupport.h"
#include "SFTP/Views/FilePaneTestSupport.h"
#include "support/MessageBoxButtons.h"

#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

using namespace AppTest;
using Verdict = HostKeyConfirmationCoordinator::Verdict;

namespace {

// Every host offers a key of its own, derived from its name.
const QString keyPerHost =
    QStringLiteral("printf '%s ssh-ed25519 %s\\n' \"$host\" \"$(printf 'key of %s' \"$host\" | base64 -w0)\"");

// What a connection of the window makes of the verdict, as the feature view models report it.
QCoro::Task<QString> connectionOutcome(HostKeyConfirmationCoordinator *coordinator, SSHProfile profile)
{
    // Maps the three verdict kinds to one comparable string: "verified", the shared not-accepted
    // text, or the user-facing message built from the verdict's error.
    const Verdict verdict = co_await coordinator->confirm(std::move(profile));
    switch (verdict.kind()) {
    case Verdict::Kind::verified:
        co_return QStringLiteral("verified");
    case Verdict::Kind::cancelled:
        co_return HostKeyTexts::notAccepted();
    case Verdict::Kind::failed:
        co_return userFacingMessage(verdict.error());
    }
    // The switch has no default. This co_return gives an empty string for any value outside the
    // three enumerators and keeps the coroutine from running off its end.
    co_return QString();
}

// Per-test window over seeded profiles, with the fake key scanner in place. open must run before
// any test touches m_view or m_list.
class MainViewTest : public ::testing::Test {
protected:
    // The variable is process-wide and still set after the test. Each fixture overwrites it with
    // its own scanner's path; m_scanner already exists here because members are built before the
    // constructor body.
    MainViewTest() { qputenv("KORVANE_SSH_KEYSCAN", QFile::encodeName(m_scanner.path())); }

    // The window over the seeded profiles, shown.
    void open(const QList<SSHProfile> &profiles)
    {
        // Seeding comes before makeList, and the view is built over the finished list, so both
        // start with these profiles. The tests that never call select rely on the first profile
        // already being selected.
        m_profiles.seed(profiles);
        m_list = m_profiles.makeList();
        m_view = std::make_unique<MainView>(m_list.get());
        m_view->show();
    }

    // Selection goes through the view model rather than the sidebar, so each check is about how
    // the window reacts to a model change.
    void select(const SSHProfile &profile) { m_list->setSelectedProfileID(profile.id); }

    // Polls until the alert exists and is visible. hostKeyAlert is null until a question is
    // pending, which is why it is tested before isVisible.
    bool waitForHostKeyAlert() const
    {
        return waitUntil([this] { return m_view->hostKeyAlert() && m_view->hostKeyAlert()->isVisible(); });
    }

    // The view is declared last and destroyed first. It holds a raw pointer to m_list, which must
    // outlive it.
    HostKeyTest::FakeScanner m_scanner{keyPerHost};
    ProfileFixture m_profiles;
    std::unique_ptr<ProfileListViewModel> m_list;
    std::unique_ptr<MainView> m_view;
};

} // namespace

// With no profiles the window shows the placeholder and enables only "Neue Verbindung". Triggering
// it creates, selects and opens "Neues Profil" on the Terminal page.
TEST_F(MainViewTest, WithoutProfilesThePlaceholderShowsAndNewConnectionOpensTheTerminalPage)
{
    open({});
    EXPECT_EQ(m_view->minimumSize(), QSize(1080, 680));
    EXPECT_GE(m_view->width(), 1080);
    EXPECT_GE(m_view->height(), 680);
    EXPECT_GE(m_view->sidebar()->minimumWidth(), 240);
    EXPECT_EQ(m_view->detail()->currentWidget(), m_view->placeholder());
    EXPECT_EQ(m_view->placeholder()->title(), QStringLiteral("Kein Profil ausgewählt"));
    EXPECT_EQ(m_view->placeholder()->description(),
              QStringLiteral("Erstelle ein Profil oder wähle links eine gespeicherte Verbindung."));

    const QList<QAction *> actions = m_view->toolbar()->actions();
    // The toolbar's order is fixed at five actions: new, disconnect, connect, SFTP and tunnels.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Neue Verbindung"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Trennen"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Verbinden"));
    EXPECT_EQ(actions[3]->text(), QStringLiteral("SFTP verbinden"));
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Tunnel starten"));
    EXPECT_TRUE(m_view->newConnectionAction()->isEnabled());
    EXPECT_FALSE(m_view->disconnectAction()->isEnabled());
    EXPECT_FALSE(m_view->connectAction()->isEnabled());
    EXPECT_FALSE(m_view->sftpConnectAction()->isEnabled());
    EXPECT_FALSE(m_view->startTunnelsAction()->isEnabled());

    m_view->newConnectionAction()->trigger();
    ASSERT_EQ(m_list->profiles().size(), 1);
    EXPECT_EQ(m_list->profiles().first().name, QStringLiteral("Neues Profil"));
    EXPECT_EQ(m_list->selectedProfileID(), m_list->profiles().first().id);
    EXPECT_NE(m_view->detail()->currentWidget(), m_view->placeholder());
    ASSERT_EQ(m_view->tabs()->count(), 4);
    EXPECT_EQ(m_view->tabs()->tabText(0), QStringLiteral("Terminal"));
    EXPECT_EQ(m_view->tabs()->tabText(1), QStringLiteral("SFTP"));
    EXPECT_EQ(m_view->tabs()->tabText(2), QStringLiteral("Tunnels"));
    EXPECT_EQ(m_view->tabs()->tabText(3), QStringLiteral("Profileinstellungen"));
    EXPECT_EQ(m_view->tabs()->currentWidget(), m_view->terminalPage());
    ASSERT_TRUE(m_view->profileEditor());
    EXPECT_EQ(m_view->profileEditor()->profile().id, m_list->profiles().first().id);
    // A new profile has no host yet.
    EXPECT_FALSE(m_view->connectAction()->isEnabled());
    EXPECT_FALSE(m_view->sftpConnectAction()->isEnabled());
}

// Each invalid field on its own disables "Verbinden", while "Neue Verbindung" stays enabled and
// "Trennen" disabled, because no session exists.
TEST_F(MainViewTest, VerbindenIsEnabledOnlyForAValidSelectedProfile)
{
    SSHProfile valid = validProfile(QStringLiteral("Gültig"));
    SSHProfile noHost = validProfile(QStringLiteral("Ohne Host"));
    // A host made only of blanks counts as missing, so the validity check looks past whitespace.
    noHost.host = QStringLiteral("  ");
    SSHProfile noUser = validProfile(QStringLiteral("Ohne Benutzer"));
    noUser.username.clear();
    SSHProfile portZero = validProfile(QStringLiteral("Port 0"));
    // Port 0 and port 70000 lie just outside the TCP port range.
    portZero.port = 0;
    SSHProfile portTooLarge = validProfile(QStringLiteral("Port 70000"));
    portTooLarge.port = 70000;
    open({valid, noHost, noUser, portZero, portTooLarge});

    for (const SSHProfile &profile : {noHost, noUser, portZero, portTooLarge}) {
        SCOPED_TRACE(profile.name.toStdString());
        select(profile);
        EXPECT_FALSE(m_view->connectAction()->isEnabled());
        EXPECT_TRUE(m_view->newConnectionAction()->isEnabled());
        EXPECT_FALSE(m_view->disconnectAction()->isEnabled());
    }
    select(valid);
    EXPECT_TRUE(m_view->connectAction()->isEnabled());
    // toolbarFacts exposes the inputs behind the action states, so a test can check them apart
    // from the actions.
    EXPECT_EQ(m_view->toolbarFacts().hasSelectedProfile, true);

    // Fixing a profile through the list enables the button for it.
    select(portZero);
    portZero.port = 22;
    // The save goes through the list while portZero is selected, and no new selection follows. The
    // window has to update "Verbinden" from the change to the profile itself.
    m_list->save(portZero, std::nullopt, std::nullopt);
    EXPECT_TRUE(m_view->connectAction()->isEnabled());

    // An id that matches no profile is treated like no selection: the placeholder returns and
    // "Verbinden" is disabled.
    m_list->setSelectedProfileID(QUuid::createUuid());
    EXPECT_FALSE(m_view->connectAction()->isEnabled());
    EXPECT_EQ(m_view->detail()->currentWidget(), m_view->placeholder());
}

// An open host-key question is bound to the shown profile. Selecting another profile, or none,
// answers it as cancelled and removes the alert.
TEST_F(MainViewTest, SelectingAnotherProfileClosesTheHostKeyQuestionAndTheConnectionIsNotAccepted)
{
    const SSHProfile first = validProfile(QStringLiteral("Erster"), QStringLiteral("alpha"));
    const SSHProfile second = validProfile(QStringLiteral("Zweiter"), QStringLiteral("beta"));
    open({first, second});

    // Started keeps the running coroutine, so the test can check isDone and read the result while
    // the question is still open.
    const HostKeyTest::Started<QString> connection(connectionOutcome(m_view->hostKeyCoordinator(), first));
    ASSERT_TRUE(waitForHostKeyAlert());
    QMessageBox *alert = m_view->hostKeyAlert();
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Host-Key akzeptieren?"));
    EXPECT_EQ(alert->informativeText(), m_view->hostKeyCoordinator()->pendingPrompt()->message());
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("alpha:22 ist noch nicht bekannt.")));
    EXPECT_TRUE(buttonWithText(alert, QStringLiteral("Akzeptieren")));
    EXPECT_TRUE(buttonWithText(alert, QStringLiteral("Abbrechen")));
    // The connection stays suspended for as long as the question is open.
    EXPECT_FALSE(connection.isDone());

    // A QPointer turns null once its QMessageBox is deleted. The wait below therefore proves the
    // box is destroyed, not just hidden, even if that happens on a later event.
    const QPointer<QMessageBox> shown(alert);
    select(second);
    EXPECT_FALSE(m_view->hostKeyAlert());
    EXPECT_FALSE(m_view->hostKeyCoordinator()->pendingPrompt());
    ASSERT_TRUE(connection.isDone());
    EXPECT_EQ(connection.result(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
    ASSERT_TRUE(waitUntil([&] { return !shown; }));
    // A fresh service reads the saved records, so zero shows that the cancelled key was never
    // stored.
    EXPECT_EQ(KnownHostsService().loadRecords().size(), 0);

    // Going to no selection at all cancels as well.
    const HostKeyTest::Started<QString> again(connectionOutcome(m_view->hostKeyCoordinator(), second));
    ASSERT_TRUE(waitForHostKeyAlert());
    m_list->setSelectedProfileID(std::nullopt);
    ASSERT_TRUE(again.isDone());
    EXPECT_EQ(again.result(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
    EXPECT_FALSE(m_view->hostKeyAlert());
}

// Of all the ways to answer a new key, only "Akzeptieren" and Return trust it. Each trusted key
// adds exactly one record.
TEST_F(MainViewTest, AkzeptierenTrustsTheKeyAndAbbrechenOrEscapeDeclines)
{
    const SSHProfile alpha = validProfile(QStringLiteral("Alpha"), QStringLiteral("alpha"));
    open({alpha});

    const HostKeyTest::Started<QString> accepted(connectionOutcome(m_view->hostKeyCoordinator(), alpha));
    ASSERT_TRUE(waitForHostKeyAlert());
    buttonWithText(m_view->hostKeyAlert(), QStringLiteral("Akzeptieren"))->click();
    ASSERT_TRUE(accepted.isDone());
    EXPECT_EQ(accepted.result(), QStringLiteral("verified"));
    EXPECT_FALSE(m_view->hostKeyAlert());
    EXPECT_FALSE(m_view->hostKeyCoordinator()->pendingPrompt());
    // The count is read from a new KnownHostsService, so it checks what was saved, not state held
    // by the window.
    ASSERT_EQ(KnownHostsService().loadRecords().size(), 1);
    EXPECT_EQ(KnownHostsService().loadRecords().first().host, QStringLiteral("alpha"));

    SSHProfile beta = validProfile(QStringLiteral("Beta"), QStringLiteral("beta"));
    // beta is not one of the listed profiles; the coordinator takes the profile directly, so the
    // question does not depend on the list.
    const HostKeyTest::Started<QString> cancelled(connectionOutcome(m_view->hostKeyCoordinator(), beta));
    ASSERT_TRUE(waitForHostKeyAlert());
    buttonWithText(m_view->hostKeyAlert(), QStringLiteral("Abbrechen"))->click();
    ASSERT_TRUE(cancelled.isDone());
    EXPECT_EQ(cancelled.result(), QStringLiteral("Host-Key wurde nicht akzeptiert."));

    const HostKeyTest::Started<QString> escaped(connectionOutcome(m_view->hostKeyCoordinator(), beta));
    ASSERT_TRUE(waitForHostKeyAlert());
    // Escape, the "Abbrechen" button and closing the box all end as cancelled, and the record
    // count stays at 1.
    QTest::keyClick(m_view->hostKeyAlert(), Qt::Key_Escape);
    ASSERT_TRUE(escaped.isDone());
    EXPECT_EQ(escaped.result(), QStringLiteral("Host-Key wurde nicht akzeptiert."));

    const HostKeyTest::Started<QString> closed(connectionOutcome(m_view->hostKeyCoordinator(), beta));
    ASSERT_TRUE(waitForHostKeyAlert());
    m_view->hostKeyAlert()->close();
    ASSERT_TRUE(closed.isDone());
    EXPECT_EQ(closed.result(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
    EXPECT_EQ(KnownHostsService().loadRecords().size(), 1);

    // For a key not seen before, Return accepts.
    const HostKeyTest::Started<QString> returned(connectionOutcome(m_view->hostKeyCoordinator(), beta));
    ASSERT_TRUE(waitForHostKeyAlert());
    // For an unknown key the default button is "Akzeptieren", which is why Return accepts it
    // below.
    EXPECT_EQ(m_view->hostKeyAlert()->defaultButton(),
              buttonWithText(m_view->hostKeyAlert(), QStringLiteral("Akzeptieren")));
    QTest::keyClick(m_view->hostKeyAlert(), Qt::Key_Return);
    ASSERT_TRUE(returned.isDone());
    EXPECT_EQ(returned.result(), QStringLiteral("verified"));
    // Two records now: alpha from the first answer and beta from this one.
    EXPECT_EQ(KnownHostsService().loadRecords().size(), 2);
}

// A stored fingerprint that differs from the scanned key changes the title, and no key press can
// accept the new key.
TEST_F(MainViewTest, AChangedHostKeyIsAskedWithItsOwnTitle)
{
    // The stored fingerprint for alpha on port 22 cannot match the key the fake scanner derives
    // from "alpha", so the scan reports a changed key.
    KnownHostsService().save({HostKeyTest::record(QStringLiteral("alpha"), 22, QStringLiteral("SHA256:früher"))});
    const SSHProfile alpha = validProfile(QStringLiteral("Alpha"), QStringLiteral("alpha"));
    open({alpha});

    const HostKeyTest::Started<QString> connection(connectionOutcome(m_view->hostKeyCoordinator(), alpha));
    ASSERT_TRUE(waitForHostKeyAlert());
    EXPECT_EQ(m_view->hostKeyAlert()->text(), QStringLiteral("Host-Key hat sich geändert"));
    EXPECT_TRUE(m_view->hostKeyAlert()->informativeText().contains(QStringLiteral("Gespeichert: SHA256:früher")));
    buttonWithText(m_view->hostKeyAlert(), QStringLiteral("Abbrechen"))->click();
    EXPECT_EQ(connection.result(), QStringLiteral("Host-Key wurde nicht akzeptiert."));

    // Neither Return nor Escape accepts a changed key: "Abbrechen" is the default, the stored key stays.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // The enum's numeric value goes into the trace, so a failure shows which of the three keys
        // was pressed.
        SCOPED_TRACE(key);
        const HostKeyTest::Started<QString> again(connectionOutcome(m_view->hostKeyCoordinator(), alpha));
        ASSERT_TRUE(waitForHostKeyAlert());
        QMessageBox *alert = m_view->hostKeyAlert();
        EXPECT_EQ(alert->defaultButton(), buttonWithText(alert, QStringLiteral("Abbrechen")));
        QTest::keyClick(alert, key);
        ASSERT_TRUE(again.isDone());
        EXPECT_EQ(again.result(), QStringLiteral("Host-Key wurde nicht akzeptiert."));
        // Still one record, holding the old fingerprint: a declined change leaves the stored key
        // untouched.
        ASSERT_EQ(KnownHostsService().loadRecords().size(), 1);
        EXPECT_EQ(KnownHostsService().loadRecords().first().fingerprint, QStringLiteral("SHA256:früher"));
    }
}

// "Trennen" acts only on a session of the profile being shown, and that session is shown again
// when its profile is selected once more.
TEST_F(MainViewTest, TrennenActsOnlyOnASessionOfTheShownProfile)
{
    // KORVANE_SSH is set before the connect action fires, so the session starts the fake ssh
    // instead of a real client.
    qputenv("KORVANE_SSH", KORVANE_FAKE_SSH);
    const SSHProfile first = validProfile(QStringLiteral("Erster"), QStringLiteral("alpha"));
    const SSHProfile second = validProfile(QStringLiteral("Zweiter"), QStringLiteral("beta"));
    open({first, second});
    select(first);
    // The host is still unknown, so the connection first asks about its key; accepting it lets the
    // session start.
    m_view->connectAction()->trigger();
    ASSERT_TRUE(waitForHostKeyAlert());
    buttonWithText(m_view->hostKeyAlert(), QStringLiteral("Akzeptieren"))->click();
    SSHSessionViewModel *sessions = m_view->sessionViewModel();
    ASSERT_TRUE(waitUntil([&] { return sessions->sessions().size() == 1; }));
    TerminalSession *running = sessions->sessions().first();
    // isActive is checked only once the fake process has started.
    ASSERT_TRUE(waitUntil([&] { return running->hasStartedProcess(); }));
    ASSERT_TRUE(running->isActive());
    EXPECT_EQ(m_view->shownSession(), running);
    EXPECT_TRUE(m_view->disconnectAction()->isEnabled());

    // The other profile has no session: nothing is selected and nothing can be disconnected there.
    select(second);
    EXPECT_EQ(sessions->selectedSessionID(), std::nullopt);
    EXPECT_FALSE(m_view->shownSession());
    EXPECT_FALSE(m_view->disconnectAction()->isEnabled());
    // Calling the method directly, with no session shown, must leave the other profile's session
    // running.
    m_view->disconnectShownSession();
    EXPECT_TRUE(running->isActive());

    // Back on the first profile its last session is selected again, and "Trennen" ends it.
    select(first);
    EXPECT_EQ(sessions->selectedSessionID(), running->id());
    ASSERT_TRUE(m_view->disconnectAction()->isEnabled());
    m_view->disconnectAction()->trigger();
    EXPECT_FALSE(running->isActive());
    // The disconnected status arrives later, so it is polled; the action is already disabled once
    // the session is inactive.
    EXPECT_TRUE(waitUntil([&] { return running->status() == SSHConnectionStatus::disconnected(); }));
    EXPECT_FALSE(m_view->disconnectAction()->isEnabled());
}

// The profile alert shows the list's alert as a modal box with plain-text labels and a single OK
// button.
TEST_F(MainViewTest, TheProfileAlertShowsItsTextsAsPlainTextAndOkDismissesIt)
{
    open({validProfile(QStringLiteral("Alpha"))});
    EXPECT_FALSE(m_view->profileAlert());

    m_list->setAlert(AppAlert::make(QStringLiteral("Schlüsselbund-Fehler"), QStringLiteral("<b>gesperrt</b> & mehr")));
    QMessageBox *alert = m_view->profileAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Schlüsselbund-Fehler"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("<b>gesperrt</b> & mehr"));
    // Every label in the box, including the one Qt builds for the informative text, must be plain
    // text, so the markup shows literally.
    for (QLabel *label : alert->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), QStringLiteral("OK"));

    // A newer alert replaces the open one without being dismissed by its closing.
    m_list->setAlert(AppAlert::make(QStringLiteral("Profile konnten nicht geladen werden"), QStringLiteral("kaputt")));
    ASSERT_TRUE(m_list->alert());
    ASSERT_TRUE(m_view->profileAlert());
    EXPECT_NE(m_view->profileAlert(), alert);
    EXPECT_EQ(m_view->profileAlert()->text(), QStringLiteral("Profile konnten nicht geladen werden"));

    // OK clears the list's alert, and the box goes away with it.
    m_view->profileAlert()->buttons().first()->click();
    EXPECT_FALSE(m_list->alert());
    EXPECT_FALSE(m_view->profileAlert());
}

// The editor is rebuilt when the profile changes or after no selection, and kept when the same
// profile merely changes.
TEST_F(MainViewTest, TheEditorIsMadeAnewForAnotherProfileAndKeptForTheSameOne)
{
    const SSHProfile first = validProfile(QStringLiteral("Erster"));
    const SSHProfile second = validProfile(QStringLiteral("Zweiter"));
    open({first, second});
    m_view->tabs()->setCurrentWidget(m_view->settingsPage());
    ProfileEditorView *editor = m_view->profileEditor();
    ASSERT_EQ(editor->profile().id, first.id);

    // Unsaved edits and a typed password, which must not survive a switch to another profile.
    editor->nameField()->setText(QStringLiteral("Ungespeichert"));
    editor->hostField()->setText(QStringLiteral("neu.example.org"));
    editor->passwordField()->setText(QStringLiteral("getippt"));
    EXPECT_EQ(editor->draft().name, QStringLiteral("Ungespeichert"));

    select(second);
    EXPECT_EQ(m_view->profileEditor()->profile().id, second.id);
    // The page stays where the user was.
    EXPECT_EQ(m_view->tabs()->currentWidget(), m_view->settingsPage());
    select(first);
    ProfileEditorView *fresh = m_view->profileEditor();
    // The rebuilt editor shows the stored values again; the unsaved name, host and password are
    // gone.
    EXPECT_EQ(fresh->nameField()->text(), QStringLiteral("Erster"));
    EXPECT_EQ(fresh->hostField()->text(), QStringLiteral("host.example.org"));
    EXPECT_TRUE(fresh->passwordField()->text().isEmpty());
    EXPECT_EQ(fresh->draft(), first);

    // A change of the same profile (here: its own save) keeps the editor and its draft.
    fresh->postLoginCommandField()->setText(QStringLiteral("uptime"));
    fresh->nameField()->setText(QStringLiteral("Erster, umbenannt"));
    // Saving is a change of the selected profile, so the same editor object stays in place.
    fresh->save();
    EXPECT_EQ(m_view->profileEditor(), fresh);
    EXPECT_EQ(m_list->selectedProfile()->name, QStringLiteral("Erster, umbenannt"));
    // recordConnection also changes this profile from outside. The editor is kept, and its draft
    // still holds the saved command.
    m_list->recordConnection(first.id);
    EXPECT_EQ(m_view->profileEditor(), fresh);
    EXPECT_EQ(fresh->draft().postLoginCommand, QStringLiteral("uptime"));

    // After no selection, the tab view starts again at its first page, and the editor is made anew even for the
    // same profile: its unsaved draft and typed password are gone.
    fresh->passwordField()->setText(QStringLiteral("getippt"));
    fresh->hostField()->setText(QStringLiteral("ungespeichert.example.org"));
    m_list->setSelectedProfileID(std::nullopt);
    select(first);
    EXPECT_EQ(m_view->tabs()->currentIndex(), 0);
    ProfileEditorView *afterNone = m_view->profileEditor();
    EXPECT_EQ(afterNone->draft(), *m_list->selectedProfile());
    EXPECT_TRUE(afterNone->passwordField()->text().isEmpty());
    EXPECT_EQ(afterNone->hostField()->text(), QStringLiteral("host.example.org"));
}

// Saving an older draft must not wipe out what changed in the list meanwhile. The name comes from
// the draft, while bookmarks, statistics and the creation time come from the stored profile.
TEST_F(MainViewTest, SavingFromTheEditorKeepsNewerBookmarksAndConnectionStatistics)
{
    SSHProfile profile = validProfile(QStringLiteral("Web"));
    profile.remoteBookmarks = {QStringLiteral("/srv")};
    open({profile});
    ProfileEditorView *editor = m_view->profileEditor();

    // While the editor keeps its draft, the SFTP page adds a bookmark and a session records a connection.
    m_list->addBookmark(QStringLiteral("/var/log"), profile.id);
    m_list->recordConnection(profile.id);
    editor->nameField()->setText(QStringLiteral("Web neu"));
    editor->save();

    const SSHProfile stored = m_list->profiles().first();
    EXPECT_EQ(stored.name, QStringLiteral("Web neu"));
    EXPECT_EQ(stored.remoteBookmarks, QStringList({QStringLiteral("/srv"), QStringLiteral("/var/log")}));
    EXPECT_EQ(stored.connectionCount, 1);
    // m_profiles.now is the fixture's clock, which stamps the recorded connection.
    EXPECT_EQ(stored.lastConnectedAt, m_profiles.now);
    EXPECT_EQ(stored.createdAt, profile.createdAt);
}

// The arguments read as old count, new count and profile. Only 0 to 1 for second records a
// connection. Then 1 to 1 is a reconnect, 2 to 1 a close, and 1 to 2 without a profile has no one
// to credit.
TEST_F(MainViewTest, OnlyAGrowingSessionListRecordsAConnection)
{
    const SSHProfile first = validProfile(QStringLiteral("Erster"));
    const SSHProfile second = validProfile(QStringLiteral("Zweiter"));
    open({first, second});

    m_view->sessionCountChanged(0, 1, second.id);
    EXPECT_EQ(m_list->profiles().at(1).connectionCount, 1);
    EXPECT_EQ(m_list->profiles().at(1).lastConnectedAt, m_profiles.now);
    // A reconnect replaces a session in place; closing one shrinks the list.
    m_view->sessionCountChanged(1, 1, second.id);
    m_view->sessionCountChanged(2, 1, second.id);
    m_view->sessionCountChanged(1, 2, std::nullopt);
    EXPECT_EQ(m_list->profiles().at(1).connectionCount, 1);
    // The first profile was never named, so its statistics stay empty.
    EXPECT_EQ(m_list->profiles().at(0).connectionCount, 0);
    EXPECT_FALSE(m_list->profiles().at(0).lastConnectedAt);
}

// The operation gets the profile selected at the call and is not run at all when nothing is
// selected.
TEST_F(MainViewTest, RunWithSelectedProfileHandsACopyOfTheSelectionAtTheClick)
{
    const SSHProfile first = validProfile(QStringLiteral("Erster"));
    open({first});
    std::optional<SSHProfile> received;
    // The lambda never suspends, so received is set before runWithSelectedProfile returns if the
    // operation was started.
    const auto operation = [&](SSHProfile profile) -> QCoro::Task<void> {
        received = profile;
        co_return;
    };

    m_view->runWithSelectedProfile(operation);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, first);

    received.reset();
    m_list->setSelectedProfileID(std::nullopt);
    m_view->runWithSelectedProfile(operation);
    EXPECT_FALSE(received);
}

// A search that hides every row leaves the selection, the detail page and the enabled "Verbinden"
// as they were.
TEST_F(MainViewTest, AProfileHiddenBySearchStaysSelectedAndShown)
{
    const SSHProfile first = validProfile(QStringLiteral("Erster"));
    const SSHProfile second = validProfile(QStringLiteral("Zweiter"));
    open({first, second});
    select(second);

    m_view->sidebar()->searchField()->setText(QStringLiteral("nichts passt"));
    EXPECT_EQ(m_view->sidebar()->listModel()->rowCount(), 0);
    EXPECT_EQ(m_list->selectedProfileID(), second.id);
    EXPECT_NE(m_view->detail()->currentWidget(), m_view->placeholder());
    EXPECT_EQ(m_view->profileEditor()->profile().id, second.id);
    EXPECT_TRUE(m_view->connectAction()->isEnabled());
}

TEST_F(MainViewTest, AtTheDefaultAndALargeSizeThePanesShowNamesAndTheEditorItsSaveButton)
{
    // Forty long file names in the home folder. The local pane, which lists it, has to show them
    // readably.
    const QDir home = QDir::home();
    for (int i = 0; i < 40; ++i) {
        QFile file(home.filePath(QStringLiteral("Jahresbericht-2024-%1.pdf").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("inhalt");
    }
    const SSHProfile profile = validProfile(QStringLiteral("Server"));
    open({profile});
    select(profile);
    // The test's screen is smaller than the window's minimum, the size it opens at there.
    ASSERT_LT(QGuiApplication::primaryScreen()->availableGeometry().width(), m_view->minimumWidth());
    EXPECT_EQ(m_view->size(), m_view->minimumSize());
    QList<FileItem> remoteItems;
    for (int i = 0; i < 40; ++i) {
        FileItem item;
        item.name = QStringLiteral("Urlaubsfotos_Sommer_%1.tar.gz").arg(i);
        item.path = QStringLiteral("/srv/") + item.name;
        item.size = 123456789;
        item.permissions = QStringLiteral("rw-r--r--");
        item.modifiedAt = QDateTime(QDate(2024, 9, 28), QTime(23, 58));
        remoteItems << item;
    }

    // The same checks run at the minimum size and at 1440 × 900; only the larger size must fit all
    // four columns.
    for (const QSize size : {m_view->minimumSize(), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        m_view->resize(size);
        m_view->tabs()->setCurrentWidget(m_view->sftpPage());
        FilePane *local = m_view->sftpView()->localPane();
        FilePane *remote = m_view->sftpView()->remotePane();
        // The local pane fills asynchronously, so the test waits for at least the 40 files.
        ASSERT_TRUE(waitUntil([&] { return local->items().size() >= 40; }));
        remote->setItems(remoteItems);
        // Two rounds of event processing, so that layout and resize events posted in response to
        // the first round are handled too.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (FilePane *pane : {local, remote}) {
            SCOPED_TRACE(pane->title().toStdString());
            const QStringList columns = FilePaneTest::expectReadableColumns(*pane);
            if (size.width() >= 1440)
                EXPECT_EQ(columns.size(), 4) << "every column has room at 1440 × 900";
        }

        m_view->tabs()->setCurrentWidget(m_view->settingsPage());
        QCoreApplication::processEvents();
        QPushButton *save = m_view->profileEditor()->saveButton();
        ASSERT_TRUE(save->isVisible());
        // The visible region equals the whole button, so nothing of it is clipped. The next check
        // also keeps it inside the window.
        EXPECT_EQ(save->visibleRegion().boundingRect(), save->rect()) << "Speichern without scrolling";
        EXPECT_TRUE(m_view->rect().contains(QRect(save->mapTo(m_view.get(), QPoint(0, 0)), save->size())));
    }
}
