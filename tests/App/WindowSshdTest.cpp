// The first road of the product through the real window against the private sshd: a new profile filled in and
// saved, its host tested, "Verbinden" with the host key accepted in the window's alert, the terminal session
// logged in with what the window stored, then "Trennen".
#include "AppTestSupport.h"
#include "Korvane/App/IntegerField.h"
#include "Korvane/App/MainView.h"
#include "Korvane/App/ProfileEditorView.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/Launch/SSHService.h"
#include "Korvane/Terminal/SSHSessionViewModel.h"
#include "Korvane/Terminal/TerminalSession.h"
#include "Korvane/Terminal/TerminalView.h"
#include "Profiles/HostKeyTestSupport.h"
#include "support/SshdEnvironment.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace AppTest;

namespace {

// `ssh-keygen -lf` prints the key size, the fingerprint, the comment and the type separated by
// spaces; field 1 is the fingerprint. The result is empty if the process printed nothing.
QString keygenFingerprint(const QString &keyFile)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-lf"), keyFile});
    process.waitForFinished(30000);
    // value(1) returns an empty string instead of failing when the output has fewer fields.
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char(' ')).value(1);
}

// Select-all and Backspace clear any text already there through key events, then the text is typed
// as a user would type it.
void typeInto(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

} // namespace

TEST(WindowSshd, NewProfileSavedTestedConnectedAndDisconnected)
{
    KORVANE_REQUIRE_SSHD(sshd);
    ProfileFixture profiles;
    // End to end: the password goes through the desktop's keyring to ssh's askpass.
    profiles.keychain = std::make_shared<KeychainService>();
    const std::unique_ptr<ProfileListViewModel> list = profiles.makeList();
    // Declared after `list`, so the window is destroyed before the list it points to.
    MainView window(list.get());
    window.show();

    // The new profile's editor is on the settings page, which is brought forward.
    window.newConnectionAction()->trigger();
    window.tabs()->setCurrentWidget(window.settingsPage());
    ProfileEditorView *editor = window.profileEditor();
    ASSERT_TRUE(editor);
    typeInto(editor->nameField(), QStringLiteral("Testserver"));
    typeInto(editor->hostField(), sshd.host);
    typeInto(editor->portField(), QString::number(sshd.port));
    typeInto(editor->usernameField(), sshd.passwordUser);
    // The password field starts empty, so keyClicks is used without clearing.
    QTest::keyClicks(editor->passwordField(), sshd.password);
    // The unsaved profile cannot be connected yet.
    EXPECT_FALSE(window.connectAction()->isEnabled());
    editor->saveButton()->click();

    const SSHProfile saved = *list->selectedProfile();
    EXPECT_EQ(saved.name, QStringLiteral("Testserver"));
    EXPECT_EQ(saved.port, sshd.port);
    // The password is stored in the keyring under the account derived from the saved profile's id.
    EXPECT_EQ(profiles.keychain->secret(KeychainService::passwordAccount(saved.id)), sshd.password);
    EXPECT_EQ(editor->passwordStatus()->text(), QStringLiteral("Passwort im Schlüsselbund gespeichert."));
    EXPECT_TRUE(window.connectAction()->isEnabled());

    editor->testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editor->testResultText().has_value(); }, 60000));
    EXPECT_FALSE(editor->testResultIsError());
    // The result lists the server's key types and the fingerprint of its ed25519 host key, as
    // ssh-keygen prints it.
    EXPECT_EQ(*editor->testResultText(),
              QStringLiteral("Erreichbar. Schlüssel: ssh-ed25519, ecdsa-sha2-nistp256, ssh-rsa. Primär-Fingerprint: ") +
                  keygenFingerprint(sshd.hostKeyEd25519));
    // Testing a host reads its keys but stores none in the known hosts.
    EXPECT_TRUE(KnownHostsService().loadRecords().isEmpty());

    // "Verbinden": the window's coordinator asks in the window's alert, then the terminal page runs ssh.
    window.tabs()->setCurrentIndex(0);
    ASSERT_TRUE(window.connectAction()->isEnabled());
    window.connectAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return window.hostKeyAlert() != nullptr; }, 60000));
    EXPECT_EQ(window.hostKeyAlert()->text(), QStringLiteral("Host-Key akzeptieren?"));
    // Clicks the button whose text is "Akzeptieren", whatever its position among the alert's
    // buttons.
    for (QAbstractButton *button : window.hostKeyAlert()->buttons()) {
        if (button->text() == QStringLiteral("Akzeptieren"))
            button->click();
    }
    SSHSessionViewModel *sessions = window.sessionViewModel();
    ASSERT_TRUE(waitUntil([&] { return sessions->selectedSession() != nullptr; }, 60000))
        << sessions->lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(KnownHostsService().loadRecords().size(), 1);
    TerminalSession *session = sessions->selectedSession();
    EXPECT_EQ(window.terminalView()->shownSession(), session);
    // A session is selected before ssh has logged in, so its connected status is awaited
    // separately.
    ASSERT_TRUE(waitUntil([&] { return session->status() == SSHConnectionStatus::connected(); }, 60000))
        << session->status().displayText().toStdString();
    EXPECT_EQ(list->selectedProfile()->connectionCount, 1);
    EXPECT_TRUE(window.disconnectAction()->isEnabled());

    // The stored password reached ssh through askpass: the shell answers.
    session->terminalView()->send("echo KORVANE-$((40+2))\r");
    ASSERT_TRUE(waitUntil(
        [&] { return session->terminalView()->normalScreenText().contains(QStringLiteral("KORVANE-42")); }, 30000));

    window.disconnectAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return session->status() == SSHConnectionStatus::disconnected(); }, 30000))
        << session->status().displayText().toStdString();
    EXPECT_FALSE(window.disconnectAction()->isEnabled());
    // Clears SSHService's askpass folder after the session has disconnected.
    SSHService::purgeAskpassDirectory();
}
