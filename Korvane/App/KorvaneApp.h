#pragma once

#include "Korvane/App/CrashReport.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

class CrashReportSheet;
class MainView;
class ProfileListViewModel;
class QMenuBar;
class UpdateController;

// The application as a whole: the state that lives as long as it runs (the profile list), the start-up clean-up,
// the one main window with the menu commands, and the orderly quit.
//
// Quit, however it comes (the window closed, "Beenden", SIGTERM, SIGHUP, SIGINT), ends the event loop, and
// `applicationWillTerminate()` then empties the askpass folder, stores the window's size and place, and writes
// pending profile changes, waiting at most `flushLimit` for them.
//
// "Neues Profil" and "Beenden" take Ctrl+N and Ctrl+Q, and Ctrl+Shift+N and Ctrl+Shift+Q too: a terminal with the
// focus keeps Ctrl with a letter for the shell, and the menu shows both.
class KorvaneApp : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds flushLimit{5000};

    // Makes the profile list (which starts loading), empties the askpass folder and opens the main window.
    explicit KorvaneApp(QObject *parent = nullptr);
    // The same over a given profile list, which the application then owns.
    explicit KorvaneApp(std::unique_ptr<ProfileListViewModel> profileList, QObject *parent = nullptr);
    ~KorvaneApp() override;

    ProfileListViewModel *profileList() const { return m_profileList.get(); }
    MainView *mainWindow() const { return m_mainWindow; }
    UpdateController *updateController() const { return m_updateController; }

    // Runs once, when the event loop has ended (QCoreApplication::aboutToQuit).
    void applicationWillTerminate();
    // Shows the window, hands the profile list to the quit handler and offers the previous run's crash report.
    void showMainWindow();
    // The crash report shown over the window until the user decides; none once the sheet was dismissed.
    const std::optional<CrashReport> &pendingCrashReport() const { return m_pendingCrashReport; }
    CrashReportSheet *crashReportSheet() const;

    static QString version();

private:
    void installMenuCommands(QMenuBar *menuBar);
    void showAbout();
    void quitOnSignal(int signalNumber);
    void offerPendingCrashReport();

    std::unique_ptr<ProfileListViewModel> m_profileList;
    // Set once the window was shown; a quit before that writes nothing and does not wait.
    QPointer<ProfileListViewModel> m_profileListForQuit;
    MainView *m_mainWindow = nullptr;
    UpdateController *m_updateController = nullptr;
    bool m_terminated = false;
    std::optional<CrashReport> m_pendingCrashReport;
    QPointer<CrashReportSheet> m_crashReportSheet;
};
