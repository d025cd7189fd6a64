/*
 * Tests of KorvaneApp as a whole program: start-up and its single window, the menus and their
 * shortcuts, the ways of quitting, the restored window placement and the shutdown of the tunnel
 * loop. Each test builds the app on a fresh ProfileFixture list. Tests that quit schedule the quit
 * with a zero timer, so it fires inside QApplication::exec, and then expect exit code 0. After the
 * loop ends they check what the quit left behind: the profiles written to storage, the askpass
 * files removed, the placement file saved. The helpers plant askpass files, find menu actions by
 * their shown titles, read back the stored profile names and find a page's first Tab stop.
 */
#include "Korvane/App/KorvaneApp.h"

#include "AppTestSupport.h"
#include "Korvane/App/MainView.h"
#include "Korvane/App/SidebarView.h"
#include "Korvane/App/WindowPlacement.h"
#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "Korvane/Tunnels/TunnelService.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace AppTest;

namespace {

// Creates the askpass folder if it is absent and limits it to its owner before writing a file
// there, so a test can later check that the app removed this very file.
QString plantAskpassFile(const QString &name)
{
    const QString folder = AppPaths::askpassDirectory();
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("secret");
    return path;
}

// Menu titles are compared exactly, including the '&' mnemonic mark, so callers pass "&Datei", not
// "Datei". Returns nullptr when no menu or action matches, which the callers catch with
// ASSERT_TRUE.
QAction *menuAction(QMenuBar *menuBar, const QString &menuTitle, const QString &actionTitle)
{
    for (QAction *menu : menuBar->actions()) {
        if (menu->text() != menuTitle || !menu->menu())
            continue;
        for (QAction *action : menu->menu()->actions()) {
            // The title, without the shortcuts after its tab.
            if (action->text().section(QLatin1Char('\t'), 0, 0) == actionTitle)
                return action;
        }
    }
    return nullptr;
}

// Reads what the fixture has written to storage, not the app's in-memory list, so an empty result
// means nothing was saved yet.
QStringList storedNames(const ProfileFixture &profiles)
{
    QStringList names;
    for (const SSHProfile &profile : profiles.stored())
        names.append(profile.name);
    return names;
}

// The first widget of the page that the Tab key stops at.
QWidget *firstTabStopIn(QWidget *page)
{
    // Walks the focus chain from the widget after the page until it wraps back to the page. It
    // skips widgets outside the page and hidden, disabled or click-only widgets, and returns
    // nullptr if none is left.
    for (QWidget *widget = page->nextInFocusChain(); widget != page; widget = widget->nextInFocusChain()) {
        if (page->isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus))
            return widget;
    }
    return nullptr;
}

// Parameterised by the number of the signal sent to the running app.
class QuitOnSignal : public ::testing::TestWithParam<int> {};

} // namespace

TEST(KorvaneApp, StartUpEmptiesTheAskpassFolderAndOpensOneWindow)
{
    // Planted before the app is built, because the constructor is the step expected to empty the
    // folder.
    const QString stale = plantAskpassFile(QStringLiteral("profile.X.password"));
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QDir(AppPaths::askpassDirectory()).exists());

    app.showMainWindow();
    ASSERT_TRUE(app.mainWindow());
    EXPECT_TRUE(app.mainWindow()->isVisible());
    // The window may not get smaller than 1080 by 680, whatever the screen offers.
    EXPECT_EQ(app.mainWindow()->minimumSize(), QSize(1080, 680));
    EXPECT_EQ(app.mainWindow()->profileList(), app.profileList());
}

TEST(KorvaneApp, TheMenusOfferNeuesProfilWithCtrlNAndTheAboutBox)
{
    ProfileFixture profiles;
    // A profile with host, user and an enabled rule, so that each page below shows a valid profile
    // and has focusable widgets in it.
    SSHProfile server = SSHProfile::make(QStringLiteral("Server"), QDateTime::currentDateTimeUtc());
    server.host = QStringLiteral("host.example.org");
    server.username = QStringLiteral("nutzer");
    TunnelRule web;
    web.name = QStringLiteral("Web");
    web.localPort = 8080;
    web.targetHost = QStringLiteral("localhost");
    web.targetPort = 80;
    web.isEnabled = true;
    server.tunnelRules = {web};
    profiles.seed({server});
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    QMenuBar *menuBar = app.mainWindow()->menuBar();
    QStringList menus;
    for (QAction *menu : menuBar->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, QStringList({QStringLiteral("&Datei"), QStringLiteral("&Hilfe")}));

    QAction *newProfile = menuAction(menuBar, QStringLiteral("&Datei"), QStringLiteral("Neues Profil"));
    ASSERT_TRUE(newProfile);
    EXPECT_EQ(newProfile->shortcuts(), (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_N),
                                                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)}));
    // The menu shows both after the title.
    EXPECT_EQ(newProfile->text(),
              QStringLiteral("Neues Profil\t") + QKeySequence(Qt::CTRL | Qt::Key_N).toString(QKeySequence::NativeText) +
                  QStringLiteral(" / ") +
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N).toString(QKeySequence::NativeText));
    // Ctrl+N typed where the focus starts, in the sidebar, and then inside each page with a valid profile shown (its
    // buttons take the focus as a Tab would put it there): each time a new profile, selected at once.
    MainView *window = app.mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(QApplication::focusWidget());
    ASSERT_TRUE(window->sidebar()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    // The seeded profile plus the one just created.
    ASSERT_EQ(app.profileList()->profiles().size(), 2);
    EXPECT_EQ(app.profileList()->selectedProfileID(), app.profileList()->profiles().last().id);
    // The count after the sidebar's Ctrl+N; each page below must raise it by one more.
    qsizetype expected = 2;
    for (QWidget *page : {window->terminalPage(), window->sftpPage(), window->tunnelsPage(), window->settingsPage()}) {
        // Ctrl+N selected the new profile, so the seeded one is selected again before each page is
        // shown.
        app.profileList()->setSelectedProfileID(server.id);
        window->tabs()->setCurrentWidget(page);
        QWidget *first = firstTabStopIn(page);
        ASSERT_TRUE(first);
        SCOPED_TRACE(first->metaObject()->className());
        first->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), first);
        QTest::keyClick(first, Qt::Key_N, Qt::ControlModifier);
        ASSERT_EQ(app.profileList()->profiles().size(), ++expected);
        EXPECT_EQ(app.profileList()->selectedProfileID(), app.profileList()->profiles().last().id);
    }
    // The third entry is the second profile made by Ctrl+N; its name carries the suffix 2.
    EXPECT_EQ(app.profileList()->profiles().at(2).name, QStringLiteral("Neues Profil 2"));

    QAction *about = menuAction(menuBar, QStringLiteral("&Hilfe"), QStringLiteral("Über Korvane"));
    ASSERT_TRUE(about);
    about->trigger();
    // The box is looked up as a child of the window, since it is modal to that window only.
    auto *box = app.mainWindow()->findChild<QMessageBox *>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Korvane"));
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Version ") + KorvaneApp::version()));
}

TEST(KorvaneApp, ClosingTheWindowQuitsAndWritesThePendingProfiles)
{
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    const QString askpass = plantAskpassFile(QStringLiteral("profile.Y.passphrase"));
    app.mainWindow()->newConnectionAction()->trigger();
    // A created profile stays pending in memory: nothing reaches storage before the quit.
    EXPECT_TRUE(profiles.stored().isEmpty());

    // The close is queued to run once exec has started the loop; the pending profile and the
    // askpass file are handled during that quit.
    QTimer::singleShot(0, app.mainWindow(), &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(storedNames(profiles), QStringList({QStringLiteral("Neues Profil")}));
    EXPECT_FALSE(QFile::exists(askpass));
}

TEST(KorvaneApp, BeendenQuitsInOrder)
{
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    app.profileList()->addProfile();
    QAction *quit = menuAction(app.mainWindow()->menuBar(), QStringLiteral("&Datei"), QStringLiteral("Beenden"));
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcuts(), (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q),
                                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q)}));
    EXPECT_TRUE(quit->text().startsWith(QStringLiteral("Beenden\t")));

    // Triggered from inside the loop, like the close above, so exec returns only through the quit
    // path.
    QTimer::singleShot(0, quit, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(storedNames(profiles), QStringList({QStringLiteral("Neues Profil")}));
}

TEST(KorvaneApp, CtrlShiftNAndCtrlShiftQReachTheMenuWhileATerminalHasTheFocus)
{
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    MainView *window = app.mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    app.profileList()->addProfile();
    ASSERT_EQ(app.profileList()->profiles().size(), 1);

    // A terminal in the window, with the focus: the shell keeps Ctrl+N.
    auto *terminal = new TerminalEmulatorView(window);
    terminal->setGeometry(0, 0, 300, 200);
    terminal->show();
    terminal->setFocus();
    ASSERT_TRUE(terminal->hasFocus());
    // With the terminal focused, plain Ctrl+N stays with the shell and adds nothing; only
    // Ctrl+Shift+N reaches the menu.
    QTest::keyClick(terminal, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(app.profileList()->profiles().size(), 1);
    QTest::keyClick(terminal, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(app.profileList()->profiles().size(), 2);

    terminal->setFocus();
    bool quitting = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitting = true; });
    // The key is sent from within the running loop, because the quit it should cause needs exec to
    // be running.
    QTimer::singleShot(0, terminal,
                       [terminal] { QTest::keyClick(terminal, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier); });
    // A key that does not quit leaves the loop running: it ends with another code then.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Exit code 3 turns a missing quit into a failed expectation instead of a hung test.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    giveUp.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quitting);
}

TEST(KorvaneApp, TheWindowComesBackAtTheSizeAndPlaceTheUserLeftIt)
{
    ProfileFixture profiles;
    // The available area of the primary screen, without panels, is what the placement checks
    // compare against.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QRect left;
    {
        KorvaneApp app(profiles.makeList());
        app.showMainWindow();
        MainView *window = app.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The test's screen is narrower than the smallest window: the window takes its minimum size, and its frame
        // starts at the screen's left edge, all of its height on the screen.
        ASSERT_LT(screen.width(), window->minimumWidth());
        EXPECT_EQ(window->size(), window->minimumSize());
        EXPECT_EQ(window->frameGeometry().left(), screen.left());
        EXPECT_GE(window->frameGeometry().top(), screen.top());
        EXPECT_LE(window->frameGeometry().bottom(), screen.bottom());

        // Moved 5 pixels down and made 27 pixels taller, so the stored geometry differs from the
        // default placement and the second start shows that it was restored, not worked out again.
        window->setGeometry(QRect(window->geometry().topLeft() + QPoint(0, 5),
                                  QSize(window->minimumWidth(), window->minimumHeight() + 27)));
        left = window->geometry();
        QTimer::singleShot(0, window, &QWidget::close);
        // Closing the window writes the placement file that is read below.
        EXPECT_EQ(QApplication::exec(), 0);
    }
    // An empty optional means no placement was stored.
    const std::optional<WindowPlacement> stored = WindowPlacement::load(WindowPlacement::defaultPath());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->geometry, left);
    EXPECT_FALSE(stored->maximized);

    KorvaneApp again(profiles.makeList());
    again.showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(again.mainWindow()));
    EXPECT_EQ(again.mainWindow()->geometry(), left);
    // Removed so that later tests start from the default placement again.
    QFile::remove(WindowPlacement::defaultPath());
}

TEST_P(QuitOnSignal, WritesThePendingProfilesAndEmptiesTheAskpassFolder)
{
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    const QString askpass = plantAskpassFile(QStringLiteral("profile.Z.password"));
    app.mainWindow()->newConnectionAction()->trigger();

    const int signalNumber = GetParam();
    // The signal is raised from within the loop; the app is expected to treat it as a normal quit
    // and still return 0.
    QTimer::singleShot(0, [signalNumber] { ::raise(signalNumber); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(storedNames(profiles), QStringList({QStringLiteral("Neues Profil")}));
    EXPECT_FALSE(QFile::exists(askpass));
}

// Gives each case a readable name. The default branch stands for SIGINT, since only these three
// values are listed.
INSTANTIATE_TEST_SUITE_P(KorvaneApp, QuitOnSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             switch (info.param) {
                             case SIGTERM:
                                 return std::string("SIGTERM");
                             case SIGHUP:
                                 return std::string("SIGHUP");
                             default:
                                 return std::string("SIGINT");
                             }
                         });

TEST(KorvaneApp, AQuitBeforeTheWindowWasShownStillEndsTheTunnelLoop)
{
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    // A tunnel start brings the loop up and then waits on a server that accepts and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Listening and then closing picks a local port that was free a moment ago, for the rule's
    // local port.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 freePort = probe.serverPort();
    probe.close();
    TunnelService::Dependencies dependencies = TunnelService::defaultDependencies(nullptr);
    // Password authentication, so the start needs no key and goes straight to the silent server.
    dependencies.makeAuthentication = [](const SSHProfile &profile) {
        return SSHClientAuthMethod::password(profile.username, QStringLiteral("geheim"));
    };
    // Far beyond the test's wait: only the quit can end the start.
    dependencies.connectTimeout = std::chrono::minutes(10);
    TunnelService tunnels(dependencies);
    SSHProfile profile = SSHProfile::make(QStringLiteral("Stumm"), QDateTime::currentDateTimeUtc());
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = silent.serverPort();
    profile.username = QStringLiteral("nutzer");
    TunnelRule rule;
    rule.name = QStringLiteral("Web");
    rule.localPort = freePort;
    rule.targetHost = QStringLiteral("localhost");
    rule.targetPort = 80;
    rule.isEnabled = true;
    // The coroutine starts the tunnel loop. The accepted connection below shows that it reached
    // the silent server and is now waiting there.
    QCoro::Task<TunnelRuntimeState> start = tunnels.start(rule, profile);
    ASSERT_TRUE(silent.waitForNewConnection(30000));
    // The loop runs before the quit, so the check after the quit shows a change.
    ASSERT_FALSE(SharedEventLoopGroup::shared().isShutDown());

    // The quit comes without showMainWindow ever being called, so no window close takes part in
    // it.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QApplication::exec(), 0);
    // Shut down by the application quit alone.
    EXPECT_TRUE(SharedEventLoopGroup::shared().isShutDown());
    // The start that waited on the silent server was cut short by the quit, not left to its time-out.
    EXPECT_TRUE(waitUntil([&] { return start.isReady(); }, 60000));
}
