/*
 * Drives a shown ProfileEditorView through simulated typing, clicks and direct calls, and checks
 * what reaches its draft, its widgets, the saved profile list and the scanner. Each test opens the
 * editor on a profile through open(), which hands the editor the list model, the save handler that
 * seed() returns and the scanner path from the fixture. The assertions then read the draft,
 * m_saves, m_list and the argument lists that m_scanner.invocations() records. A connection test
 * runs asynchronously, so tests either wait until isTesting() turns false or hold the scanner at
 * its gate to watch the running state. A last test checks IntegerField parsing under a German
 * default locale.
 */
#include "Korvane/App/ProfileEditorView.h"

#include "Korvane/App/IntegerField.h"
#include "Korvane/App/TunnelRuleEditorRow.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Profiles/ProfileEditorTestSupport.h"
#include "support/ToolTipText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace AppTest;
using namespace ProfileEditorTest;

namespace {

// Clears the field the way a user would: selectAll followed by Backspace. The new text then
// arrives as key clicks, so the editor sees every intermediate edit through the field's own
// signals. With an empty text the field is simply left empty, which the Ctrl+S test uses to blank
// the user name.
void retype(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

class ProfileEditorViewTest : public EditorFixture {
protected:
    // The editor is shown because QWidget::isVisible is false for every child of a hidden window,
    // and several tests assert on which sections are visible.
    void open(const SSHProfile &profile)
    {
        ProfileEditorView::SaveHandler onSave = seed(profile);
        m_editor = std::make_unique<ProfileEditorView>(m_list.get(), profile, std::move(onSave), m_scanner.path());
        m_editor->show();
    }

    // ASSERT_TRUE inside a helper only returns from the helper, so after a timeout the calling
    // test carries on and reports its own mismatches. The result of testConnection is kept in a
    // local variable until the wait is over.
    void runTest() const
    {
        auto test = m_editor->testConnection();
        ASSERT_TRUE(waitUntil([&] { return !m_editor->isTesting(); }, 30000));
    }

    // Owned by the fixture and destroyed with it, after each test's last check.
    std::unique_ptr<ProfileEditorView> m_editor;
};

} // namespace

// The profile starts on port 2222, so saving is allowed before any edit. Each case then retypes
// the port and checks the field, the draft, the save button and the port that the connection test
// passes to the scanner.
TEST_F(ProfileEditorViewTest, PortsOutsideTheRangeAreKeptDisableSavingAndAreTestedOnPort22)
{
    SSHProfile profile = validProfile(QStringLiteral("Web"), QStringLiteral("web"));
    profile.port = 2222;
    open(profile);
    EXPECT_TRUE(m_editor->saveButton()->isEnabled());

    struct Case {
        QString typed;
        qint64 value;
        bool savable;
        QString scannedPort;
    };
    // Out-of-range values are kept as typed but block saving, and they are scanned on 22. For
    // example, typing "70000" gives a field value and a draft port of 70000, a disabled save
    // button and the scanner arguments "-T 5 -p 22 -- web". Typing "65535" is scanned as "-p
    // 65535".
    const Case cases[] = {
        {QStringLiteral("0"), 0, false, QStringLiteral("22")},
        {QStringLiteral("70000"), 70000, false, QStringLiteral("22")},
        {QStringLiteral("65535"), 65535, true, QStringLiteral("65535")},
        {QStringLiteral("1"), 1, true, QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        retype(m_editor->portField(), c.typed);
        EXPECT_EQ(m_editor->portField()->value(), c.value);
        EXPECT_EQ(m_editor->draft().port, c.value);
        EXPECT_EQ(m_editor->saveButton()->isEnabled(), c.savable);
        runTest();
        // runTest appends one invocation per case, so only the last entry belongs to the current
        // case.
        EXPECT_EQ(m_scanner.invocations().last(),
                  QStringLiteral("-T 5 -p ") + c.scannedPort + QStringLiteral(" -- web"));
    }

    // Text that is no number leaves the value; leaving the field shows the value again.
    retype(m_editor->portField(), QStringLiteral("zweiundzwanzig"));
    // The last case set the port to 1, and text that does not parse leaves that value in the
    // draft.
    EXPECT_EQ(m_editor->draft().port, 1);
    // Emitting editingFinished directly stands for leaving the field without moving focus, which
    // makes the field show the draft value again.
    Q_EMIT m_editor->portField()->editingFinished();
    EXPECT_EQ(m_editor->portField()->text(), QStringLiteral("1"));
}

TEST_F(ProfileEditorViewTest, TheConnectionTestShowsTheKeyTypesAndThePrimaryFingerprintAndStoresNothing)
{
    open(validProfile(QStringLiteral("Web"), QStringLiteral("web")));
    EXPECT_FALSE(m_editor->testResultLine()->isVisible());
    EXPECT_EQ(m_editor->testButton()->text(), QStringLiteral("Verbindung testen"));

    // The host as typed, with blanks; the test trims them, the draft keeps them.
    retype(m_editor->hostField(), QStringLiteral("  slow-host  "));
    // The scanner blocks until openGate(), so the test can observe the running state: the button
    // reads "Teste …" and is disabled.
    auto test = m_editor->testConnection();
    ASSERT_TRUE(waitUntil([&] { return !m_scanner.invocations().isEmpty(); }));
    EXPECT_TRUE(m_editor->isTesting());
    EXPECT_EQ(m_editor->testButton()->text(), QStringLiteral("Teste …"));
    EXPECT_FALSE(m_editor->testButton()->isEnabled());
    // Edits while the test runs do not change what is tested.
    retype(m_editor->hostField(), QStringLiteral("anderer-host"));
    m_scanner.openGate();
    ASSERT_TRUE(waitUntil([&] { return !m_editor->isTesting(); }));

    // Only one run was recorded. It used the trimmed host from when the test started, not the host
    // typed during the run.
    EXPECT_EQ(m_scanner.invocations(), QStringList({QStringLiteral("-T 5 -p 22 -- slow-host")}));
    EXPECT_FALSE(m_editor->testResultIsError());
    // The result lists the key types in the scanner's order and the fingerprint of the fixture's
    // "ed key".
    const QString expected = QStringLiteral("Erreichbar. Schlüssel: ssh-ed25519, ecdsa-sha2-nistp256, ssh-rsa. "
                                            "Primär-Fingerprint: ") +
                             HostKeyTest::fingerprintOf("ed key");
    EXPECT_EQ(m_editor->testResultText(), expected);
    EXPECT_TRUE(m_editor->testResultLine()->isVisible());
    EXPECT_EQ(m_editor->testResultLabel()->text(), expected);
    // The result is plain text, so text taken from the host is never read as markup. It is
    // selectable so the fingerprint can be copied.
    EXPECT_EQ(m_editor->testResultLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(m_editor->testResultLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(m_editor->testButton()->text(), QStringLiteral("Verbindung testen"));
    EXPECT_TRUE(m_editor->testButton()->isEnabled());

    // A failing test hides the old result while it runs and then shows its message as an error.
    retype(m_editor->hostField(), QStringLiteral("down"));
    auto failing = m_editor->testConnection();
    // The previous result is cleared as soon as the new test starts, before any waiting.
    EXPECT_FALSE(m_editor->testResultText());
    EXPECT_FALSE(m_editor->testResultLine()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !m_editor->isTesting(); }));
    EXPECT_TRUE(m_editor->testResultIsError());
    // The error message names the trimmed host and the port that was scanned, as "down:22".
    EXPECT_EQ(m_editor->testResultText(),
              QStringLiteral("Host nicht erreichbar oder kein SSH-Host-Key lesbar: down:22."));

    // A connection test writes no known-hosts store, triggers no save and leaves the stored host
    // at "web" even though the field was edited twice.
    EXPECT_FALSE(QFile::exists(KnownHostsService().storeURL()));
    EXPECT_EQ(m_saves.size(), 0);
    EXPECT_EQ(m_profiles.stored().first().host, QStringLiteral("web"));
}

// A host made only of blanks and a tab counts as no host. It disables both buttons, and
// testConnection then neither starts a run nor calls the scanner.
TEST_F(ProfileEditorViewTest, ABlankHostCannotBeTested)
{
    SSHProfile profile = validProfile(QStringLiteral("Web"));
    profile.host = QStringLiteral(" \t ");
    open(profile);
    EXPECT_FALSE(m_editor->testButton()->isEnabled());
    EXPECT_FALSE(m_editor->saveButton()->isEnabled());
    auto test = m_editor->testConnection();
    EXPECT_FALSE(m_editor->isTesting());
    EXPECT_FALSE(m_editor->testResultText());
    EXPECT_TRUE(m_scanner.invocations().isEmpty());

    retype(m_editor->hostField(), QStringLiteral("web"));
    EXPECT_TRUE(m_editor->testButton()->isEnabled());
    EXPECT_TRUE(m_editor->saveButton()->isEnabled());
}

TEST_F(ProfileEditorViewTest, SecretsAreSentOnceAndSwitchingTheMethodDeletesTheOnesThatNoLongerApply)
{
    const SSHProfile profile = validProfile(QStringLiteral("Web"));
    const QString passwordAccount = KeychainService::passwordAccount(profile.id);
    const QString passphraseAccount = KeychainService::passphraseAccount(profile.id);
    open(profile);
    QStringList segments;
    // The segment labels follow the order of AuthenticationMethods::allCases().
    for (AuthenticationMethod method : AuthenticationMethods::allCases())
        segments.append(m_editor->methodButton(method)->text());
    EXPECT_EQ(segments, QStringList({QStringLiteral("Passwort"), QStringLiteral("Private Key"),
                                     QStringLiteral("Private Key + Passphrase")}));
    EXPECT_TRUE(m_editor->passwordSection()->isVisible());
    EXPECT_FALSE(m_editor->privateKeySection()->isVisible());
    EXPECT_FALSE(m_editor->passphraseSection()->isVisible());
    EXPECT_EQ(m_editor->passwordStatus()->text(), QStringLiteral("Kein Passwort gespeichert."));
    EXPECT_EQ(m_editor->passwordField()->echoMode(), QLineEdit::Password);

    // Typed once, sent once; a password of blanks is a password.
    QTest::keyClicks(m_editor->passwordField(), QStringLiteral(" geheim "));
    // The first save sends the typed password, including its blanks, and clears the field. The
    // second save has an empty field and sends nullopt, which leaves the stored password in place.
    m_editor->save();
    ASSERT_EQ(m_saves.size(), 1);
    EXPECT_EQ(m_saves[0].password, QStringLiteral(" geheim "));
    EXPECT_EQ(m_saves[0].passphrase, std::nullopt);
    EXPECT_TRUE(m_editor->passwordField()->text().isEmpty());
    EXPECT_EQ(storedSecret(passwordAccount), QStringLiteral(" geheim "));
    EXPECT_EQ(m_editor->passwordStatus()->text(), QStringLiteral("Passwort im Schlüsselbund gespeichert."));
    m_editor->save();
    EXPECT_EQ(m_saves[1].password, std::nullopt);
    EXPECT_EQ(storedSecret(passwordAccount), QStringLiteral(" geheim "));

    // A typed secret stays in its field while another method hides it.
    QTest::keyClicks(m_editor->passwordField(), QStringLiteral("neu"));
    // Switching to the private key method while "neu" is still typed: saving stays disabled until
    // the key path holds more than blanks.
    m_editor->methodButton(AuthenticationMethod::privateKey)->click();
    EXPECT_FALSE(m_editor->passwordSection()->isVisible());
    EXPECT_TRUE(m_editor->privateKeySection()->isVisible());
    EXPECT_FALSE(m_editor->passphraseSection()->isVisible());
    EXPECT_FALSE(m_editor->saveButton()->isEnabled());
    QTest::keyClicks(m_editor->privateKeyPathField(), QStringLiteral("  "));
    EXPECT_FALSE(m_editor->saveButton()->isEnabled());
    retype(m_editor->privateKeyPathField(), QStringLiteral("/home/anna/.ssh/id_ed25519"));
    EXPECT_TRUE(m_editor->saveButton()->isEnabled());
    // Saving under the private key method deletes the stored password, and the hidden "neu" is not
    // stored.
    m_editor->save();
    EXPECT_EQ(m_saves.last().draft.authenticationMethod, AuthenticationMethod::privateKey);
    EXPECT_EQ(storedSecret(passwordAccount), std::nullopt);
    m_editor->methodButton(AuthenticationMethod::password)->click();
    EXPECT_TRUE(m_editor->passwordField()->text().isEmpty());
    EXPECT_EQ(m_editor->passwordStatus()->text(), QStringLiteral("Kein Passwort gespeichert."));

    // Key with passphrase: both the key row and the passphrase field; the password goes.
    m_list->save(m_editor->draft(), QStringLiteral("altes Passwort"), std::nullopt);
    m_editor->methodButton(AuthenticationMethod::privateKeyWithPassphrase)->click();
    EXPECT_TRUE(m_editor->privateKeySection()->isVisible());
    EXPECT_TRUE(m_editor->passphraseSection()->isVisible());
    EXPECT_FALSE(m_editor->passwordSection()->isVisible());
    QTest::keyClicks(m_editor->passphraseField(), QStringLiteral("satz"));
    m_editor->save();
    EXPECT_EQ(storedSecret(passphraseAccount), QStringLiteral("satz"));
    EXPECT_EQ(storedSecret(passwordAccount), std::nullopt);
    EXPECT_EQ(m_editor->passphraseStatus()->text(), QStringLiteral("Passphrase im Schlüsselbund gespeichert."));
    EXPECT_EQ(m_list->profiles().first().authenticationMethod, AuthenticationMethod::privateKeyWithPassphrase);
}

// Typing and toggling change only the draft. The stored profile still equals the original until
// save() is called.
TEST_F(ProfileEditorViewTest, TheStartOptionsEditTheDraftOnly)
{
    const SSHProfile profile = validProfile(QStringLiteral("Web"));
    open(profile);
    EXPECT_EQ(m_editor->agentForwardingToggle()->text(), QStringLiteral("Aktivieren (-A)"));
    EXPECT_EQ(toolTipText(m_editor->agentForwardingToggle()->toolTip()),
              QStringLiteral("Reicht den lokalen SSH-Agent an den Server weiter – nuetzlich fuer Jump-Hosts und "
                             "Git-Operationen am Endhost."));
    EXPECT_EQ(m_editor->colorizePromptToggle()->text(), QStringLiteral("Dracula-Farben (bash)"));

    QTest::keyClicks(m_editor->sftpStartDirectoryField(), QStringLiteral("/var/www"));
    QTest::keyClicks(m_editor->postLoginCommandField(), QStringLiteral("htop"));
    m_editor->agentForwardingToggle()->click();
    m_editor->colorizePromptToggle()->click();
    EXPECT_EQ(m_list->profiles().first(), profile);

    m_editor->save();
    const SSHProfile saved = m_list->profiles().first();
    EXPECT_EQ(saved.sftpStartDirectory, QStringLiteral("/var/www"));
    EXPECT_EQ(saved.postLoginCommand, QStringLiteral("htop"));
    EXPECT_TRUE(saved.forwardSSHAgent);
    EXPECT_TRUE(saved.colorizePrompt);
    // updatedAt comes from the fixture clock, m_profiles.now.
    EXPECT_EQ(saved.updatedAt, m_profiles.now);
    // The draft is not reset by a save.
    EXPECT_EQ(m_editor->draft().postLoginCommand, QStringLiteral("htop"));
}

TEST_F(ProfileEditorViewTest, TunnelRulesAreAddedFromDefaultsAndTemplatesEditedAndDeletedInTheDraft)
{
    const SSHProfile profile = validProfile(QStringLiteral("Web"));
    open(profile);
    EXPECT_TRUE(m_editor->noRulesLabel()->isVisible());
    EXPECT_EQ(m_editor->noRulesLabel()->text(), QStringLiteral("Keine Regeln gespeichert."));
    EXPECT_EQ(m_editor->addTunnelButton()->text(), QStringLiteral("Tunnel hinzufügen"));
    EXPECT_EQ(toolTipText(m_editor->templateButton()->toolTip()),
              QStringLiteral("Tunnel aus Vorlage anlegen (typische Server-Dienste)"));

    QStringList templateTitles;
    for (QAction *action : m_editor->templateButton()->menu()->actions())
        templateTitles.append(action->text());
    EXPECT_EQ(templateTitles,
              QStringList({QStringLiteral("MySQL / MariaDB"), QStringLiteral("PostgreSQL"), QStringLiteral("Redis"),
                           QStringLiteral("MongoDB"), QStringLiteral("Elasticsearch"), QStringLiteral("HTTP"),
                           QStringLiteral("HTTPS"), QStringLiteral("VNC"), QStringLiteral("RDP (Remote Desktop)"),
                           QStringLiteral("Docker Daemon"), QStringLiteral("Kubernetes API")}));

    // Two default rules and one from the template menu. Index 6 in the template list is "HTTPS",
    // counting from MySQL at 0, which yields ports 443 to 443.
    m_editor->addTunnelButton()->click();
    m_editor->addTunnelButton()->click();
    m_editor->templateButton()->menu()->actions().at(6)->trigger();
    const QList<TunnelRule> rules = m_editor->draft().tunnelRules;
    ASSERT_EQ(rules.size(), 3);
    for (int i : {0, 1}) {
        EXPECT_EQ(rules[i].name, QStringLiteral("Neuer Tunnel"));
        EXPECT_EQ(rules[i].localPort, 8080);
        EXPECT_EQ(rules[i].targetHost, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(rules[i].targetPort, 80);
        EXPECT_FALSE(rules[i].isEnabled);
    }
    // Each added rule gets its own id, even when all its other fields are equal.
    EXPECT_NE(rules[0].id, rules[1].id);
    EXPECT_EQ(rules[2].name, QStringLiteral("HTTPS"));
    EXPECT_EQ(rules[2].localPort, 443);
    EXPECT_EQ(rules[2].targetPort, 443);
    EXPECT_FALSE(rules[2].isEnabled);
    EXPECT_FALSE(m_editor->noRulesLabel()->isVisible());

    // Three rows, a divider between each pair and none after the last.
    spin();
    const QList<TunnelRuleEditorRow *> rows = m_editor->tunnelRows();
    ASSERT_EQ(rows.size(), 3);
    int dividers = 0;
    // Only direct children of the rows' parent that are visible horizontal lines are counted. With
    // three rows that gives two, so a divider after the last row must be absent or hidden.
    for (QFrame *frame : rows[0]->parentWidget()->findChildren<QFrame *>(Qt::FindDirectChildrenOnly))
        dividers += frame->frameShape() == QFrame::HLine && frame->isVisible() ? 1 : 0;
    EXPECT_EQ(dividers, 2);

    // Edits of a row reach only its rule; a port outside the range is kept as typed.
    retype(rows[2]->nameField(), QStringLiteral("Web intern"));
    // A local port of 70000 is stored as typed. Only the saved profile's validity depends on the
    // range.
    retype(rows[2]->localPortField(), QStringLiteral("70000"));
    retype(rows[2]->targetHostField(), QStringLiteral("10.0.0.5"));
    rows[2]->enabledToggle()->click();
    const TunnelRule edited = m_editor->draft().tunnelRules[2];
    EXPECT_EQ(edited.name, QStringLiteral("Web intern"));
    EXPECT_EQ(edited.localPort, 70000);
    EXPECT_EQ(edited.targetHost, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(edited.targetPort, 443);
    EXPECT_TRUE(edited.isEnabled);
    EXPECT_EQ(edited.id, rules[2].id);
    // Row edits stay in the draft, so the saved rules are still empty.
    EXPECT_TRUE(m_list->profiles().first().tunnelRules.isEmpty());

    // Deleting the middle rule keeps the others in their order.
    EXPECT_EQ(rows[1]->deleteButton()->text(), QStringLiteral("Regel löschen"));
    // Deleting row 1 removes rules[1] and keeps rules[0] and rules[2] in that order.
    rows[1]->deleteButton()->click();
    ASSERT_EQ(m_editor->draft().tunnelRules.size(), 2);
    EXPECT_EQ(m_editor->draft().tunnelRules[0].id, rules[0].id);
    EXPECT_EQ(m_editor->draft().tunnelRules[1].id, rules[2].id);
    ASSERT_EQ(m_editor->tunnelRows().size(), 2);

    m_editor->save();
    EXPECT_EQ(m_list->profiles().first().tunnelRules, m_editor->draft().tunnelRules);

    // tunnelRows() is read again before each click because the rows change as rules are deleted.
    m_editor->tunnelRows()[0]->deleteButton()->click();
    m_editor->tunnelRows()[0]->deleteButton()->click();
    EXPECT_TRUE(m_editor->draft().tunnelRules.isEmpty());
    EXPECT_TRUE(m_editor->noRulesLabel()->isVisible());
    // addTunnelRule can also be called directly with a template. For example, MongoDB gives local
    // port 27017 and target host 127.0.0.1.
    m_editor->addTunnelRule(TunnelTemplate::mongodb);
    EXPECT_EQ(m_editor->draft().tunnelRules.first().localPort, 27017);
    EXPECT_EQ(m_editor->draft().tunnelRules.first().targetHost, QStringLiteral("127.0.0.1"));
}

TEST_F(ProfileEditorViewTest, TheKeyChooserTakesOneExistingFileAndCancellingChangesNothing)
{
    SSHProfile profile = validProfile(QStringLiteral("Web"));
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = QStringLiteral("/alt/id_rsa");
    open(profile);
    // An empty file is created because the dialog is in ExistingFile mode and only accepts a path
    // that exists.
    QTemporaryDir folder;
    const QString keyPath = folder.filePath(QStringLiteral("id_ed25519"));
    QFile key(keyPath);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();

    // QPointer turns null if the dialog deletes itself, so later calls never see a dangling
    // pointer.
    QPointer<QFileDialog> dialog = m_editor->choosePrivateKey();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Private Key wählen"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->isVisible());
    // Rejecting the dialog leaves the old key path in the draft.
    dialog->reject();
    EXPECT_EQ(m_editor->draft().privateKeyPath, QStringLiteral("/alt/id_rsa"));

    dialog = m_editor->choosePrivateKey();
    dialog->setDirectory(folder.path());
    dialog->selectFile(keyPath);
    // accept is called through the meta-object by its name. Accepting writes the chosen path into
    // both the draft and the key path field.
    QMetaObject::invokeMethod(dialog, "accept");
    EXPECT_EQ(m_editor->draft().privateKeyPath, keyPath);
    EXPECT_EQ(m_editor->privateKeyPathField()->text(), keyPath);
}

TEST_F(ProfileEditorViewTest, CtrlSSavesOnlyWhileSavingIsPossible)
{
    open(validProfile(QStringLiteral("Web")));
    // The Ctrl+S shortcut only fires in the active window, so the test waits until the window has
    // become active.
    QApplication::setActiveWindow(m_editor.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_editor.get()));
    EXPECT_EQ(m_editor->saveButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));

    // The button shows its press briefly before it clicks.
    m_editor->nameField()->setFocus();
    QTest::keyClick(m_editor->nameField(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return m_saves.size() == 1; }, 2000));

    // The button shows its press for a short while. The next key press waits until that is over so
    // the two presses cannot overlap.
    ASSERT_TRUE(waitUntil([&] { return !m_editor->saveButton()->isDown(); }, 2000));

    // An empty user name disables saving, so the next Ctrl+S must neither show a press nor save.
    retype(m_editor->usernameField(), QString());
    EXPECT_FALSE(m_editor->saveButton()->isEnabled());
    QTest::keyClick(m_editor->nameField(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(m_editor->saveButton()->isDown()) << "a disabled button shows no press";
    // A press of the disabled button, had it started one, would click before the next one does.
    retype(m_editor->usernameField(), QStringLiteral("berta"));
    QTest::keyClick(m_editor->nameField(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return m_saves.size() >= 2 && !m_editor->saveButton()->isDown(); }, 2000));
    // Exactly two saves, the last with the new user name, prove that the press on the disabled
    // button produced no save.
    EXPECT_EQ(m_saves.size(), 2);
    EXPECT_EQ(m_saves.last().draft.username, QStringLiteral("berta"));
}

TEST(IntegerField, ShowsPortsWithoutGroupingAndReadsThemWithOrWithout)
{
    // The German locale groups thousands with a dot. The field still shows 8080 without grouping,
    // while parse accepts both "8.080" and "8080".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    IntegerField field(8080);
    EXPECT_EQ(field.text(), QStringLiteral("8080"));
    EXPECT_EQ(IntegerField::parse(QStringLiteral("8.080")), 8080);
    EXPECT_EQ(IntegerField::parse(QStringLiteral(" 70000 ")), 70000);
    EXPECT_EQ(IntegerField::parse(QStringLiteral("0")), 0);
    // parse applies no range: 0 and -1 come back as numbers. Only text that is not a number, such
    // as "80a" or an empty string, gives nullopt.
    EXPECT_EQ(IntegerField::parse(QStringLiteral("-1")), -1);
    EXPECT_EQ(IntegerField::parse(QStringLiteral("80a")), std::nullopt);
    EXPECT_EQ(IntegerField::parse(QString()), std::nullopt);
    field.setValue(65536);
    EXPECT_EQ(field.text(), QStringLiteral("65536"));
    // Resets the process-wide default locale. The EXPECT checks above never abort the test, so
    // this line always runs.
    QLocale::setDefault(QLocale::c());
}
