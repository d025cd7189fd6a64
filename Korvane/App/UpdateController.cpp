/*
 * Carries an update check from the user's request to the box that shows its outcome.
 * checkForUpdates either reports a missing feed at once or starts the checker and opens a waiting
 * box whose cancel button ends the check. The checker's finished signal reaches showResult, which
 * closes that waiting box and opens one for the outcome. Every box comes from makeBox, which
 * records it in m_dialog, and each is shown with open(), so none blocks the caller.
 */
#include "Korvane/App/UpdateController.h"

#include "Korvane/Platform/Widgets/AlertBox.h"
#include "Korvane/App/AppTexts.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

UpdateController::UpdateController(QWidget *window, UpdateChecker::Options options, URLOpener openURL, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_checker(new UpdateChecker(std::move(options), this))
    , m_openURL(openURL ? std::move(openURL) : URLOpener([](const QUrl &url) { QDesktopServices::openUrl(url); }))
{
    connect(m_checker, &UpdateChecker::finished, this, &UpdateController::showResult);
}

void UpdateController::checkForUpdates()
{
    if (m_checker->isChecking())
        return;
    if (!m_checker->hasFeed()) {
        showResult(UpdateCheckResult::noFeed());
        return;
    }
    // check() may emit finished before it returns, and showResult has then already shown the
    // outcome, so no waiting box may follow.
    m_checker->check();
    // A feed address that is not https has been reported already.
    if (!m_checker->isChecking())
        return;
    QMessageBox *box = makeBox(AppTexts::checkingForUpdates(), QString());
    QPushButton *cancel = box->addButton(AppTexts::cancel(), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Both the cancel button and Escape reject the box, so either one ends the check.
    connect(box, &QDialog::rejected, m_checker, &UpdateChecker::cancel);
    box->open();
}

void UpdateController::showResult(const UpdateCheckResult &result)
{
    if (m_dialog) {
        // The box that waited for the check: closing it presses its "Abbrechen", which must not reach the
        // checker any more.
        m_dialog->disconnect(m_checker);
        m_dialog->close();
    }

    QMessageBox *box = nullptr;
    switch (result.kind) {
    case UpdateCheckResult::Kind::noFeed:
        box = makeBox(AppTexts::updatesFromPackageManager(), QString());
        box->setIcon(QMessageBox::Information);
        break;
    case UpdateCheckResult::Kind::upToDate:
        box = makeBox(AppTexts::updateUpToDate(result.version), QString());
        box->setIcon(QMessageBox::Information);
        break;
    case UpdateCheckResult::Kind::failed:
        box = makeBox(AppTexts::updateCheckFailed(), result.failureReason);
        box->setIcon(QMessageBox::Warning);
        break;
    case UpdateCheckResult::Kind::available: {
        box = makeBox(AppTexts::updateAvailable(result.version), result.pageURL.toString());
        box->setIcon(QMessageBox::Information);
        QPushButton *open = box->addButton(AppTexts::openDownloadPage(), QMessageBox::AcceptRole);
        QPushButton *later = box->addButton(AppTexts::later(), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        box->setEscapeButton(later);
        // The page is copied into the lambda because `result` is only a reference, valid while the
        // signal is being delivered.
        const QUrl page = result.pageURL;
        connect(open, &QPushButton::clicked, this, [this, page] { m_openURL(page); });
        box->open();
        // This case has its own two buttons and opens its box here, so it skips the single OK
        // button below.
        return;
    }
    }
    QPushButton *ok = box->addButton(AppTexts::ok(), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->open();
}

QMessageBox *UpdateController::makeBox(const QString &title, const QString &message)
{
    QMessageBox *box = makeAlertBox(m_window, title, message);
    m_dialog = box;
    connect(box, &QDialog::finished, this, [this, box] {
        // Only the box still recorded is cleared, so an older box that finishes later leaves a
        // newer one recorded.
        if (m_dialog == box)
            m_dialog = nullptr;
    });
    return box;
}
