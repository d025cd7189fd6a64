#include "Korvane/App/KorvaneApp.h"

#include "AppTestSupport.h"
#include "Korvane/App/MainView.h"
#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace AppTest;

namespace {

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

QAction *menuAction(QMenuBar *menuBar, const QString &menuTitle, const QString &actionTitle)
{
    for (QAction *menu : menuBar->actions()) {
        if (menu->text() != menuTitle || !menu->menu())
            continue;
        for (QAction *action : menu->menu()->actions()) {
            if (action->text() == actionTitle)
                return action;
        }
    }
    return nullptr;
}

QStringList storedNames(const ProfileFixture &profiles)
{
    QStringList names;
    for (const SSHProfile &profile : profiles.stored())
        names.append(profile.name);
    return names;
}

class QuitOnSignal : public ::testing::TestWithParam<int> {};

} // namespace

TEST(KorvaneApp, StartUpEmptiesTheAskpassFolderAndOpensOneWindow)
{
    const QString stale = plantAskpassFile(QStringLiteral("profile.X.password"));
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QDir(AppPaths::askpassDirectory()).exists());

    app.showMainWindow();
    ASSERT_TRUE(app.mainWindow());
    EXPECT_TRUE(app.mainWindow()->isVisible());
    EXPECT_EQ(app.mainWindow()->minimumSize(), QSize(1080, 680));
    EXPECT_EQ(app.mainWindow()->profileList(), app.profileList());
}

TEST(KorvaneApp, TheMenusOfferNeuesProfilWithCtrlNAndTheAboutBox)
{
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    QMenuBar *menuBar = app.mainWindow()->menuBar();
    QStringList menus;
    for (QAction *menu : menuBar->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, QStringList({QStringLiteral("&Datei"), QStringLiteral("&Hilfe")}));

    QAction *newProfile = menuAction(menuBar, QStringLiteral("&Datei"), QStringLiteral("Neues Profil"));
    ASSERT_TRUE(newProfile);
    EXPECT_EQ(newProfile->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    // Whichever page is shown.
    newProfile->trigger();
    app.mainWindow()->tabs()->setCurrentWidget(app.mainWindow()->settingsPage());
    newProfile->trigger();
    ASSERT_EQ(app.profileList()->profiles().size(), 2);
    EXPECT_EQ(app.profileList()->profiles().at(1).name, QStringLiteral("Neues Profil 2"));
    EXPECT_EQ(app.profileList()->selectedProfileID(), app.profileList()->profiles().at(1).id);

    QAction *about = menuAction(menuBar, QStringLiteral("&Hilfe"), QStringLiteral("Über Korvane"));
    ASSERT_TRUE(about);
    about->trigger();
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
    EXPECT_TRUE(profiles.stored().isEmpty());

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
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    QTimer::singleShot(0, quit, &QAction::trigger);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(storedNames(profiles), QStringList({QStringLiteral("Neues Profil")}));
}

TEST_P(QuitOnSignal, WritesThePendingProfilesAndEmptiesTheAskpassFolder)
{
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    const QString askpass = plantAskpassFile(QStringLiteral("profile.Z.password"));
    app.mainWindow()->newConnectionAction()->trigger();

    const int signalNumber = GetParam();
    QTimer::singleShot(0, [signalNumber] { ::raise(signalNumber); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(storedNames(profiles), QStringList({QStringLiteral("Neues Profil")}));
    EXPECT_FALSE(QFile::exists(askpass));
}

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
    // The loop runs once something used it, as a tunnel start does.
    SharedEventLoopGroup::shared();
    ASSERT_FALSE(SharedEventLoopGroup::shared().isShutDown());

    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(SharedEventLoopGroup::shared().isShutDown());
}
