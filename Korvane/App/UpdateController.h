#pragma once

#include "Korvane/App/UpdateChecker.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>

class QMessageBox;
class QWidget;

// "Nach Updates suchen…": runs the UpdateChecker on request (never by itself) and shows its outcome in
// window-modal boxes over `window`. The download page opens in the browser only when the user asks for it.
class UpdateController : public QObject {
    Q_OBJECT

public:
    using URLOpener = std::function<void(const QUrl &)>;

    // `openURL` defaults to the desktop's browser.
    UpdateController(QWidget *window, UpdateChecker::Options options, URLOpener openURL = {},
                     QObject *parent = nullptr);

    // Without a feed it says that updates come from the package manager; otherwise it shows a box while the
    // check runs (its "Abbrechen" ends the check) and then the outcome. A second request while one runs is ignored.
    void checkForUpdates();

    UpdateChecker *checker() const { return m_checker; }
    // The box shown now, while checking or with the outcome; none when all are closed.
    QMessageBox *dialog() const { return m_dialog; }

private:
    void showResult(const UpdateCheckResult &result);
    QMessageBox *makeBox(const QString &title, const QString &message);

    QPointer<QWidget> m_window;
    UpdateChecker *m_checker;
    URLOpener m_openURL;
    QPointer<QMessageBox> m_dialog;
};
