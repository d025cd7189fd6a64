#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>

class MainView;
class ProfileListViewModel;
class QMenuBar;
class UpdateController;

// The application as a whole: the state that lives as long as it runs (the profile list), the start-up clean-up,
// the one main window with the menu commands, and the orderly quit.
//
// Quit, however it comes (the window closed, "Beenden", SIGTERM, SIGHUP, SIGINT), ends the event loop, and
// `applicationWillTerminate()` then empties the askpass folder and writes pending profile changes, waiting at
// most `flushLimit` for them.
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
    // Shows the window and hands the profile list to the quit handler.
    void showMainWindow();

    static QString version();

private:
    void installMenuCommands(QMenuBar *menuBar);
    void showAbout();
    void quitOnSignal(int signalNumber);

    std::unique_ptr<ProfileListViewModel> m_profileList;
    // Set once the window was shown; a quit before that writes nothing and does not wait.
    QPointer<ProfileListViewModel> m_profileListForQuit;
    MainView *m_mainWindow = nullptr;
    UpdateController *m_updateController = nullptr;
    bool m_terminated = false;
};
