/*
 * Owns the profile list, builds the main window and the update controller, and adds the File and
 * Help menus. When the window is shown, it offers any crash report left by the last run. Quitting
 * by menu, window close or termination signal exits the event loop. aboutToQuit then runs the
 * clean-up once; it stores the window placement and flushes profiles only if the window was shown.
 */
#include "Korvane/App/KorvaneApp.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/CrashReportSheet.h"
#include "Korvane/App/CrashReporter.h"
#include "Korvane/App/MainView.h"
#include "Korvane/App/UpdateController.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/TerminationSignals.h"
#include "Korvane/Platform/Widgets/AlertBox.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/ProfileListViewModel.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"

#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>

#ifndef KORVANE_VERSION
// Used when the build defines no version.
#define KORVANE_VERSION "0"
#endif

KorvaneApp::KorvaneApp(QObject *parent)
    : KorvaneApp(std::make_unique<ProfileListViewModel>(std::make_shared<KeychainService>()), parent)
{}

KorvaneApp::KorvaneApp(std::unique_ptr<ProfileListViewModel> profileList, QObject *parent)
    : QObject(parent)
    , m_profileList(std::move(profileList))
{
    auto *signals = new TerminationSignals(this);
    connect(signals, &TerminationSignals::received, this, &KorvaneApp::quitOnSignal);
    // Connected before the window exists, so even an early quit runs the clean-up.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &KorvaneApp::applicationWillTerminate);

    // Files of an earlier run that ended without its own clean-up.
    SSHService::purgeAskpassDirectory();

    // Unparented, so the destructor deletes it.
    m_mainWindow = new MainView(m_profileList.get());
    m_updateController = new UpdateController(m_mainWindow, UpdateChecker::buildOptions(), {}, this);
    installMenuCommands(m_mainWindow->menuBar());
    // Closing the main window ends the event loop with exit code 0.
    connect(m_mainWindow, &MainView::closed, this, [] { QCoreApplication::exit(0); });
}

KorvaneApp::~KorvaneApp()
{
    delete m_mainWindow;
}

void KorvaneApp::showMainWindow()
{
    m_mainWindow->show();
    // Set only here, so quitting before the window was shown skips storing the placement and
    // flushing profiles.
    m_profileListForQuit = m_profileList.get();
    offerPendingCrashReport();
}

CrashReportSheet *KorvaneApp::crashReportSheet() const
{
    return m_crashReportSheet;
}

void KorvaneApp::offerPendingCrashReport()
{
    std::optional<CrashReport> report = CrashReporter::loadPendingReport();
    if (!report)
        return;
    // Deleted before the user decides, so that every report is offered exactly once.
    CrashReporter::clearPendingReport();
    Logger::makeLogger(QStringLiteral("App")).notice(QStringLiteral("Offering the crash report of the previous run"));
    m_pendingCrashReport = std::move(report);
    m_crashReportSheet = new CrashReportSheet(
        *m_pendingCrashReport, [this] { m_pendingCrashReport.reset(); }, m_mainWindow);
    // open() shows the window-modal sheet without blocking, so start-up continues.
    m_crashReportSheet->open();
}

namespace {

// Ctrl with the letter, and Ctrl+Shift with it, which reaches the window while a terminal has the focus. A menu
// shows an action's first shortcut only: the text names both after its tab.
void setMenuShortcuts(QAction *action, Qt::Key letter)
{
    const QKeySequence plain(Qt::CTRL | letter);
    const QKeySequence shifted(Qt::CTRL | Qt::SHIFT | letter);
    action->setShortcuts({plain, shifted});
    // Example: Key_N gives a text like "Neues Profil", a tab, then "Ctrl+N / Ctrl+Shift+N", with
    // the key names in the platform's native form.
    action->setText(
        action->text() + QLatin1Char('\t') +
        AppTexts::eitherShortcut(plain.toString(QKeySequence::NativeText), shifted.toString(QKeySequence::NativeText)));
}

} // namespace

void KorvaneApp::installMenuCommands(QMenuBar *menuBar)
{
    QMenu *file = menuBar->addMenu(AppTexts::fileMenu());
    QAction *newProfile = file->addAction(AppTexts::newProfileCommand());
    setMenuShortcuts(newProfile, Qt::Key_N);
    connect(newProfile, &QAction::triggered, m_profileList.get(), &ProfileListViewModel::addProfile);
    file->addSeparator();
    QAction *quit = file->addAction(AppTexts::quitCommand());
    setMenuShortcuts(quit, Qt::Key_Q);
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::exit(0); });

    QMenu *help = menuBar->addMenu(AppTexts::helpMenu());
    QAction *about = help->addAction(AppTexts::aboutCommand());
    connect(about, &QAction::triggered, this, &KorvaneApp::showAbout);
    QAction *checkForUpdates = help->addAction(AppTexts::checkForUpdatesCommand());
    connect(checkForUpdates, &QAction::triggered, m_updateController, &UpdateController::checkForUpdates);
}

void KorvaneApp::showAbout()
{
    QMessageBox *box =
        makeAlertBox(m_mainWindow, QStringLiteral("Korvane"),
                     AppTexts::versionLine(version()) + QStringLiteral("\n\n") + AppTexts::aboutDescription());
    // Replaces the window title set by makeAlertBox(), which keeps "Korvane" as the bold headline.
    box->setWindowTitle(AppTexts::aboutCommand());
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setStandardButtons(QMessageBox::Ok);
    // The box deletes itself on close, as makeAlertBox() set it up.
    box->open();
}

// The signal number is not used; every termination signal quits the same way.
void KorvaneApp::quitOnSignal(int)
{
    QCoreApplication::exit(0);
}

void KorvaneApp::applicationWillTerminate()
{
    // Guards the clean-up so that it runs only once, even if called again.
    if (m_terminated)
        return;
    m_terminated = true;
    SSHService::purgeAskpassDirectory();
    if (m_profileListForQuit) {
        m_mainWindow->storePlacement();
        // Waits at most flushLimit for pending profile writes.
        m_profileListForQuit->flushAndWait(flushLimit);
    }
    // Loop threads still running at exit would end the process abnormally; this joins them within its limit.
    SharedEventLoopGroup::shutdownGracefully();
}

QString KorvaneApp::version()
{
    return QStringLiteral(KORVANE_VERSION);
}
