// The terminal page with live sessions of the real ssh client against the private sshd.
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Terminal/ActiveTerminalHeader.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/ConsoleStatusBanner.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "Korvane/Terminal/PreservedScrollbackOverlay.h"
#include "Korvane/Terminal/SSHSessionViewModel.h"
#include "Korvane/Terminal/TerminalScrollbar.h"
#include "Korvane/Terminal/TerminalSessionTab.h"
#include "Korvane/Terminal/TerminalView.h"
#include "support/SshdEnvironment.h"
#include "support/WaitUntil.h"

#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Runs the full terminal page with the real ssh client and key authentication against the sshd. It
// opens two sessions and checks what a user sees while working, while a full-screen program runs
// and after every session has ended. Screenshots are saved only when KORVANE_PAGE_SCREENSHOT is
// set.
TEST(TerminalViewSshd, ALiveSessionLooksLikeATerminalToWorkIn)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    // The known-hosts file lives in the new temporary folder, so the sshd's host key is unknown
    // and a confirmation prompt is raised.
    const KnownHostsService knownHosts(folder.filePath(QStringLiteral("known_hosts.json")));
    const auto verifier =
        std::make_shared<HostKeyVerificationService>(knownHosts, QStringLiteral("/usr/bin/ssh-keyscan"));
    HostKeyConfirmationCoordinator coordinator(verifier);
    // The user accepts the new host key when asked.
    QObject::connect(&coordinator, &HostKeyConfirmationCoordinator::pendingPromptChanged, &coordinator, [&] {
        if (coordinator.pendingPrompt())
            QMetaObject::invokeMethod(
                &coordinator, [&] { coordinator.acceptPending(); }, Qt::QueuedConnection);
    });
    SSHSessionViewModel viewModel(std::make_shared<SSHService>(knownHosts, nullptr, QStringLiteral("/usr/bin/ssh")),
                                  &coordinator);

    SSHProfile profile = SSHProfile::make(QStringLiteral("Build-Server"), IsoDate::now());
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;

    TerminalView page(&viewModel, profile);
    page.resize(1000, 640);
    page.show();
    const QString target = qEnvironmentVariable("KORVANE_PAGE_SCREENSHOT");
    // Inserts the suffix before ".png"; for example, shot.png with "-empty" becomes
    // shot-empty.png. Does nothing when the variable is unset.
    const auto save = [&](const QString &suffix) {
        if (target.isEmpty())
            return;
        QString path = target;
        path.replace(QStringLiteral(".png"), suffix + QStringLiteral(".png"));
        EXPECT_TRUE(page.grab().save(path));
    };
    save(QStringLiteral("-empty"));
    // Two sessions make the tab strip hold two entries, with the second shown and selected.
    page.newSession();
    ASSERT_TRUE(waitUntil([&] { return viewModel.sessions().size() == 1; }, 20000))
        << viewModel.lastErrorMessage().value_or(QString()).toStdString();
    page.newSession();
    ASSERT_TRUE(waitUntil([&] { return viewModel.sessions().size() == 2; }, 20000));

    TerminalSession *session = page.shownSession();
    ASSERT_EQ(session, viewModel.sessions().back());
    AutoscrollingTerminalView *terminal = session->terminalView();
    ASSERT_TRUE(waitUntil([&] { return session->status() == SSHConnectionStatus::connected(); }, 20000));
    // A prompt is recognized by the trimmed screen text ending in $ or #.
    const auto showsPrompt = [&] {
        const QString text = terminal->normalScreenText().trimmed();
        return text.endsWith(QLatin1Char('$')) || text.endsWith(QLatin1Char('#'));
    };
    ASSERT_TRUE(waitUntil(showsPrompt, 20000)) << terminal->normalScreenText().toStdString();
    // Sixty numbered lines overflow the visible rows, giving scrollback for the scrollbar now and
    // for the preserved history later.
    terminal->send("for i in $(seq 1 60); do echo \"Zeile $i\"; done; ls -la /etc | head -n 12\r");
    ASSERT_TRUE(waitUntil([&] { return terminal->normalScreenText().contains(QStringLiteral("Zeile 60")); }, 20000));
    // A condition that is never true just waits the full 500ms.
    waitUntil([] { return false; }, 500); // the listing and the next prompt

    // What a user sees: the active header describes the session, no banner covers the shell, the shell's output
    // fills the area and the scrollbar offers the history above it.
    EXPECT_EQ(page.header(), page.activeHeader());
    EXPECT_TRUE(page.activeHeader()->subtitleLabel()->text().contains(QStringLiteral(" \u00B7 Verbunden \u00B7 ")));
    EXPECT_FALSE(page.statusBanner()->isVisible());
    EXPECT_EQ(page.tabs().size(), 2);
    EXPECT_TRUE(page.tabs()[1]->isSelected());
    EXPECT_TRUE(session->scrollState()->canScroll());
    // The scrollbar's opacity may reach 1.0 only after some time, so it is awaited for up to 2
    // seconds.
    EXPECT_TRUE(waitUntil([&] { return page.scrollbar()->opacity() == 1.0; }, 2000));
    EXPECT_GE(terminal->columns(), 100);
    EXPECT_GE(terminal->rows(), 20);
    EXPECT_EQ(terminal->size(), page.terminalArea()->size());

    save(QString());

    // A full-screen program: the history before it opens read-only over the terminal, and Escape goes back.
    terminal->send("less /etc/services\r");
    ASSERT_TRUE(waitUntil([&] { return terminal->isAlternateScreenActive(); }, 10000));
    waitUntil([] { return false; }, 300);
    // Shows the history kept from before the alternate screen. It must contain the earlier output,
    // and the scrollbar must not be visible, opaque and taking mouse input over it all at once.
    session->altPresentation()->showPreservedIfAvailable();
    ASSERT_TRUE(page.preservedOverlay()->isVisible());
    EXPECT_TRUE(page.preservedOverlay()->historyView()->toPlainText().contains(QStringLiteral("Zeile 60")));
    EXPECT_FALSE(page.scrollbar()->isVisible() && page.scrollbar()->opacity() > 0 &&
                 !page.scrollbar()->testAttribute(Qt::WA_TransparentForMouseEvents));
    save(QStringLiteral("-history"));
    // Escape closes the overlay; "q" then quits the pager, leaving the alternate screen.
    QTest::keyClick(terminal, Qt::Key_Escape);
    EXPECT_FALSE(page.preservedOverlay()->isVisible());
    terminal->send("q");
    ASSERT_TRUE(waitUntil([&] { return !terminal->isAlternateScreenActive(); }, 10000));

    // Disconnects every session, then waits until none is active or still disconnecting.
    for (TerminalSession *open : viewModel.sessions())
        open->disconnect();
    EXPECT_TRUE(waitUntil(
        [&] {
            for (TerminalSession *open : viewModel.sessions()) {
                if (open->isActive() || open->status() == SSHConnectionStatus::disconnecting())
                    return false;
            }
            return true;
        },
        10000));

    // The ended session: the banner tells it over the terminal's last screen.
    EXPECT_TRUE(page.statusBanner()->isVisible());
    // With the shown session ended, the banner shows the ended icon and the header's disconnect
    // button is disabled.
    EXPECT_EQ(page.statusBanner()->statusIconName(), QStringLiteral("xmark.circle.fill"));
    EXPECT_FALSE(page.activeHeader()->disconnectButton()->isEnabled());
    save(QStringLiteral("-ended"));
}
