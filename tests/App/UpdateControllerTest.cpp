// "Nach Updates suchen…" as the user meets it: the menu entry, the boxes with their texts and buttons, and the
// download page that opens only on request.
#include "Korvane/App/UpdateController.h"

#include "AppTestSupport.h"
#include "FeedServer.h"
#include "Korvane/App/KorvaneApp.h"
#include "Korvane/App/MainView.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace AppTest;
using namespace std::chrono_literals;

namespace {

// The query string shows that the page is put into the box as given, not reformatted.
const QString downloadPage = QStringLiteral("https://downloads.example.org/korvane?from=0.4.2");

// Sorted, so comparisons do not depend on the order in which the style lays out a box's buttons.
QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts.append(button->text());
    texts.sort();
    return texts;
}

// Returns the first button with that exact text, or nullptr; callers click the result directly.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

class UpdateBoxes : public ::testing::Test {
protected:
    // Shows the window that the boxes are parented to, so the window-modal boxes can show and the
    // tests can check isVisible.
    UpdateBoxes() { m_window.show(); }

    // A controller over one of the test server's feeds; pages it would open are collected in `opened`.
    std::unique_ptr<UpdateController> controllerFor(const QUrl &feed, std::chrono::milliseconds timeout = 15s)
    {
        UpdateChecker::Options options;
        options.feedURL = feed;
        options.currentVersion = QStringLiteral("0.4.2");
        options.timeout = timeout;
        options.extraCertificateAuthorities = m_server.authority();
        // The callback stands in for opening the page, so tests can see which URLs would have been
        // opened.
        return std::make_unique<UpdateController>(&m_window, options, [this](const QUrl &url) { opened.append(url); });
    }

    // The box that shows the outcome, once the check is over.
    QMessageBox *outcome(UpdateController &controller)
    {
        // The waiting box already exists while the check runs, so requiring that the check is over
        // keeps this from returning that box.
        waitUntil([&] { return !controller.checker()->isChecking() && controller.dialog(); });
        QMessageBox *box = controller.dialog();
        EXPECT_TRUE(box && box->isVisible());
        return box;
    }

    QMainWindow m_window;
    FeedServer m_server;
    QList<QUrl> opened;
};

} // namespace

// The outcome box replaces the waiting box rather than reusing it. All its labels are plain text,
// so a page URL is shown and never rendered as markup. The page opens only through its own button,
// and either button closes the box.
TEST_F(UpdateBoxes, ANewerVersionOffersTheDownloadPageAndOpensItOnlyOnThatClick)
{
    m_server.put(QStringLiteral("feed.json"), feedJSON(QStringLiteral("0.5.0"), downloadPage));
    auto controller = controllerFor(m_server.feed(QStringLiteral("feed.json")));

    controller->checkForUpdates();
    QMessageBox *waiting = controller->dialog();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text(), QStringLiteral("Suche nach Updates …"));
    EXPECT_EQ(buttonTexts(waiting), QStringList({QStringLiteral("Abbrechen")}));

    QMessageBox *box = outcome(*controller);
    ASSERT_TRUE(box);
    EXPECT_NE(box, waiting);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Korvane 0.5.0 ist verfügbar."));
    EXPECT_EQ(box->informativeText(), downloadPage);
    for (QLabel *label : box->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(buttonTexts(box), QStringList({QStringLiteral("Download-Seite öffnen"), QStringLiteral("Später")}));
    EXPECT_TRUE(opened.isEmpty());

    button(box, QStringLiteral("Später"))->click();
    spin();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(controller->dialog());

    // The same controller serves a second check after the first box was closed.
    controller->checkForUpdates();
    box = outcome(*controller);
    ASSERT_TRUE(box);
    button(box, QStringLiteral("Download-Seite öffnen"))->click();
    spin();
    EXPECT_EQ(opened, QList<QUrl>({QUrl(downloadPage)}));
    EXPECT_FALSE(controller->dialog());
}

TEST_F(UpdateBoxes, TheSameVersionIsUpToDate)
{
    m_server.put(QStringLiteral("feed.json"), feedJSON(QStringLiteral("0.4.2"), downloadPage));
    auto controller = controllerFor(m_server.feed(QStringLiteral("feed.json")));
    controller->checkForUpdates();
    QMessageBox *box = outcome(*controller);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Korvane 0.4.2 ist aktuell."));
    EXPECT_EQ(buttonTexts(box), QStringList({QStringLiteral("OK")}));
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateBoxes, AFailureSaysSoWithTheReason)
{
    m_server.put(QStringLiteral("feed.json"), feedJSON(QStringLiteral("0.5.0"), QStringLiteral("http://example.org/")));
    auto controller = controllerFor(m_server.feed(QStringLiteral("feed.json")));
    controller->checkForUpdates();
    QMessageBox *box = outcome(*controller);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Die Suche nach Updates ist fehlgeschlagen."));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Die Download-Seite des Update-Feeds ist keine https-Adresse."));
    EXPECT_EQ(buttonTexts(box), QStringList({QStringLiteral("OK")}));
    EXPECT_TRUE(opened.isEmpty());
}

// The timeout is short so the test can wait beyond it, proving that cancelling also stops the
// deadline from producing a box.
TEST_F(UpdateBoxes, AbbrechenEndsTheCheckWithoutAnOutcome)
{
    auto controller = controllerFor(m_server.url(QStringLiteral("/silent")), 200ms);
    controller->checkForUpdates();
    QMessageBox *waiting = controller->dialog();
    ASSERT_TRUE(waiting);
    // A repeated request while one is running keeps the same waiting box instead of starting
    // another.
    controller->checkForUpdates(); // a second request while one runs
    EXPECT_EQ(controller->dialog(), waiting);

    button(waiting, QStringLiteral("Abbrechen"))->click();
    EXPECT_FALSE(controller->checker()->isChecking());
    // Past the deadline the cancelled check must still show nothing.
    ASSERT_TRUE(waitPastTimers(500));
    EXPECT_FALSE(controller->dialog());
    for (QMessageBox *box : m_window.findChildren<QMessageBox *>())
        EXPECT_FALSE(box->isVisible()) << box->text().toStdString();
}

// Without a feed, the entry does not check at all; it explains that updates come through the
// system's package manager. Builds with a feed skip this test.
TEST(UpdateMenu, NachUpdatesSuchenFollowsUeberKorvaneAndPointsToThePackageManager)
{
    if (!UpdateChecker::buildOptions().feedURL.isEmpty())
        GTEST_SKIP() << "built with an update feed";
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();

    QMenu *help = nullptr;
    for (QAction *menu : app.mainWindow()->menuBar()->actions()) {
        if (menu->text() == QStringLiteral("&Hilfe"))
            help = menu->menu();
    }
    ASSERT_TRUE(help);
    QStringList entries;
    for (QAction *action : help->actions())
        entries.append(action->text());
    EXPECT_EQ(entries, QStringList({QStringLiteral("Über Korvane"), QStringLiteral("Nach Updates suchen…")}));
    // at(1) is the update entry, as the entry order checked just above guarantees.
    EXPECT_TRUE(help->actions().at(1)->shortcut().isEmpty());

    help->actions().at(1)->trigger();
    auto *box = app.mainWindow()->findChild<QMessageBox *>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Korvane wird über die Paketverwaltung des Systems aktualisiert."));
    EXPECT_EQ(buttonTexts(box), QStringList({QStringLiteral("OK")}));
}
