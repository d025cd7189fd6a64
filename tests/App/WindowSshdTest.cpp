// The first road of the product through the real window against the private sshd: a new profile filled in and
// saved, its host tested, its host key accepted in the window's alert, and ssh then logging in with what the
// window stored.
#include "AppTestSupport.h"
#include "Korvane/App/IntegerField.h"
#include "Korvane/App/MainView.h"
#include "Korvane/App/ProfileEditorView.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Terminal/SSHService.h"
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
using Verdict = HostKeyConfirmationCoordinator::Verdict;

namespace {

QString keygenFingerprint(const QString &keyFile)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-lf"), keyFile});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char(' ')).value(1);
}

void typeInto(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

} // namespace

TEST(WindowSshd, NewProfileSavedTestedAndItsHostKeyAcceptedLetsSshLogIn)
{
    KORVANE_REQUIRE_SSHD(sshd);
    ProfileFixture profiles;
    const std::unique_ptr<ProfileListViewModel> list = profiles.makeList();
    MainView window(list.get());
    window.show();

    window.newConnectionAction()->trigger();
    window.tabs()->setCurrentIndex(1);
    ProfileEditorView *editor = window.profileEditor();
    ASSERT_TRUE(editor);
    typeInto(editor->nameField(), QStringLiteral("Testserver"));
    typeInto(editor->hostField(), sshd.host);
    typeInto(editor->portField(), QString::number(sshd.port));
    typeInto(editor->usernameField(), sshd.passwordUser);
    QTest::keyClicks(editor->passwordField(), sshd.password);
    EXPECT_FALSE(window.connectAction()->isEnabled());
    editor->saveButton()->click();

    const SSHProfile saved = *list->selectedProfile();
    EXPECT_EQ(saved.name, QStringLiteral("Testserver"));
    EXPECT_EQ(saved.port, sshd.port);
    EXPECT_EQ(profiles.keychain->secret(KeychainService::passwordAccount(saved.id)), sshd.password);
    EXPECT_EQ(editor->passwordStatus()->text(), QStringLiteral("Passwort im Schlüsselbund gespeichert."));
    EXPECT_TRUE(window.connectAction()->isEnabled());

    editor->testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return editor->testResultText().has_value(); }, 60000));
    EXPECT_FALSE(editor->testResultIsError());
    EXPECT_EQ(*editor->testResultText(),
              QStringLiteral("Erreichbar. Schlüssel: ssh-ed25519, ecdsa-sha2-nistp256, ssh-rsa. Primär-Fingerprint: ") +
                  keygenFingerprint(sshd.hostKeyEd25519));
    EXPECT_TRUE(KnownHostsService().loadRecords().isEmpty());

    // What "Verbinden" asks first: the window's coordinator, answered in the window's alert.
    const HostKeyTest::Started<Verdict> verdict(window.hostKeyCoordinator()->confirm(saved));
    ASSERT_TRUE(waitUntil([&] { return window.hostKeyAlert() != nullptr; }, 60000));
    EXPECT_EQ(window.hostKeyAlert()->text(), QStringLiteral("Host-Key akzeptieren?"));
    for (QAbstractButton *button : window.hostKeyAlert()->buttons()) {
        if (button->text() == QStringLiteral("Akzeptieren"))
            button->click();
    }
    ASSERT_TRUE(verdict.isDone());
    EXPECT_EQ(verdict.result().kind(), Verdict::Kind::verified);
    EXPECT_EQ(KnownHostsService().loadRecords().size(), 1);

    // The launch that the terminal page runs, with the stored password through askpass and the accepted key.
    const SSHLaunchConfiguration launch = window.sshService()->makeLaunchConfiguration(saved);
    QProcess ssh;
    QProcessEnvironment environment;
    for (const QString &entry : *launch.environment)
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    ssh.setProcessEnvironment(environment);
    ssh.setProcessChannelMode(QProcess::MergedChannels);
    ssh.start(launch.executablePath, launch.arguments);
    ASSERT_TRUE(ssh.waitForStarted());
    ssh.write("echo KORVANE-$((40+2)); exit\n");
    QByteArray output;
    const bool loggedIn = waitUntil(
        [&] {
            output += ssh.readAll();
            return output.contains("KORVANE-42");
        },
        60000);
    EXPECT_TRUE(loggedIn) << output.toStdString();
    ASSERT_TRUE(ssh.waitForFinished(30000));
    EXPECT_EQ(ssh.exitCode(), 0) << output.toStdString();
    SSHService::purgeAskpassDirectory();
}
