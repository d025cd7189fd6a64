/*
 * Tests ProfileEditorModel, which edits a copy of an SSHProfile as a draft and saves it through a
 * save handler to the profile list and the keychain. EditorFixture supplies the list, a log of the
 * handler's calls in m_saves, and a host-key scanner that records its arguments and can be held
 * until its gate opens. The tests cover when a draft can be tested or saved, the asynchronous
 * connection test and its signals, when typed secrets are sent, kept or deleted, and how tunnel
 * rules change in the draft.
 */
#include "Korvane/Profiles/ProfileEditorModel.h"

#include "Korvane/Profiles/KnownHostsService.h"
#include "Profiles/ProfileEditorTestSupport.h"

#include <gtest/gtest.h>

using namespace AppTest;
using namespace ProfileEditorTest;

namespace {

class ProfileEditorModelTest : public EditorFixture {
protected:
    // seed stores the profile and returns the handler that the model calls on save. The model gets
    // the list, the profile, that handler and the scanner's path, and refreshStoredSecretFlags
    // runs before any test checks hasStoredPassword or hasStoredPassphrase.
    void open(const SSHProfile &profile)
    {
        ProfileEditorModel::SaveHandler onSave = seed(profile);
        m_model = std::make_unique<ProfileEditorModel>(m_list.get(), profile, std::move(onSave), m_scanner.path());
        m_model->refreshStoredSecretFlags();
    }

    // Starts a connection test and blocks until isTesting is false, so the checks that follow see
    // the finished result.
    void runTest() const
    {
        auto test = m_model->testConnection();
        ASSERT_TRUE(waitUntil([&] { return !m_model->isTesting(); }));
    }

    // The change is applied to the model's draft in place.
    void edit(const std::function<void(SSHProfile &)> &change) const { m_model->editDraft(change); }

    std::unique_ptr<ProfileEditorModel> m_model;
};

} // namespace

// Ports 0, -1 and 70000 stay in the draft as typed, but canSave turns false and the test scans
// port 22 instead. Ports 1 and 65535 are savable and scanned as given, in the form "-T 5 -p <port>
// -- <host>".
TEST_F(ProfileEditorModelTest, PortsOutsideTheRangeAreKeptCannotBeSavedAndAreTestedOnPort22)
{
    open(validProfile(QStringLiteral("Web"), QStringLiteral("web")));
    struct Case {
        qint64 port;
        bool savable;
        QString scannedPort;
    };
    const Case cases[] = {
        {0, false, QStringLiteral("22")},       {70000, false, QStringLiteral("22")}, {-1, false, QStringLiteral("22")},
        {65535, true, QStringLiteral("65535")}, {1, true, QStringLiteral("1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        edit([&](SSHProfile &draft) { draft.port = c.port; });
        EXPECT_EQ(m_model->draft().port, c.port);
        EXPECT_EQ(m_model->canSave(), c.savable);
        runTest();
        EXPECT_EQ(m_scanner.invocations().last(),
                  QStringLiteral("-T 5 -p ") + c.scannedPort + QStringLiteral(" -- web"));
    }
}

TEST_F(ProfileEditorModelTest, TheConnectionTestReportsTheKeyTypesAndThePrimaryFingerprintAndStoresNothing)
{
    open(validProfile(QStringLiteral("Web"), QStringLiteral("web")));
    int stateChanges = 0;
    // testStateChanged fires once when a test starts and once when it ends, hence the counts 1 and
    // then 2.
    QObject::connect(m_model.get(), &ProfileEditorModel::testStateChanged, [&] { ++stateChanges; });

    // The host as typed, with blanks; the test trims them, the draft keeps them.
    edit([](SSHProfile &draft) { draft.host = QStringLiteral("  slow-host  "); });
    // The scanner holds this call until openGate, so the model stays in its testing state for the
    // checks below.
    auto test = m_model->testConnection();
    ASSERT_TRUE(waitUntil([&] { return !m_scanner.invocations().isEmpty(); }));
    EXPECT_TRUE(m_model->isTesting());
    EXPECT_FALSE(m_model->canTest());
    EXPECT_EQ(stateChanges, 1);
    // Edits while the test runs do not change what is tested; a second test does not start.
    edit([](SSHProfile &draft) { draft.host = QStringLiteral("anderer-host"); });
    auto second = m_model->testConnection();
    m_scanner.openGate();
    ASSERT_TRUE(waitUntil([&] { return !m_model->isTesting(); }));

    // The scanner ran exactly once, with the trimmed host from before the edit.
    EXPECT_EQ(m_scanner.invocations(), QStringList({QStringLiteral("-T 5 -p 22 -- slow-host")}));
    EXPECT_EQ(stateChanges, 2);
    EXPECT_FALSE(m_model->testResultIsError());
    // A successful test lists the key types and gives the fingerprint of the "ed key" test key as
    // the primary one.
    EXPECT_EQ(m_model->testResultText(), QStringLiteral("Erreichbar. Schlüssel: ssh-ed25519, ecdsa-sha2-nistp256, "
                                                        "ssh-rsa. Primär-Fingerprint: ") +
                                             HostKeyTest::fingerprintOf("ed key"));
    EXPECT_TRUE(m_model->canTest());

    // A failing test clears the old result while it runs and then reports its message as an error.
    edit([](SSHProfile &draft) { draft.host = QStringLiteral("down"); });
    auto failing = m_model->testConnection();
    // The previous result is cleared as soon as the new test starts.
    EXPECT_FALSE(m_model->testResultText());
    ASSERT_TRUE(waitUntil([&] { return !m_model->isTesting(); }));
    EXPECT_TRUE(m_model->testResultIsError());
    // The failure text names the trimmed host and the port that was scanned.
    EXPECT_EQ(m_model->testResultText(),
              QStringLiteral("Host nicht erreichbar oder kein SSH-Host-Key lesbar: down:22."));

    // A connection test writes no known hosts store, never calls the save handler and leaves the
    // stored profile's host unchanged.
    EXPECT_FALSE(QFile::exists(KnownHostsService().storeURL()));
    EXPECT_EQ(m_saves.size(), 0);
    EXPECT_EQ(m_profiles.stored().first().host, QStringLiteral("web"));
}

TEST_F(ProfileEditorModelTest, ABlankHostCannotBeTestedNorSaved)
{
    SSHProfile profile = validProfile(QStringLiteral("Web"));
    // A host made only of blanks and a tab counts as missing.
    profile.host = QStringLiteral(" \t ");
    open(profile);
    EXPECT_FALSE(m_model->canTest());
    EXPECT_FALSE(m_model->canSave());
    // With the host missing, testConnection starts nothing and save sends nothing; typing a real
    // host enables both again.
    auto test = m_model->testConnection();
    EXPECT_FALSE(m_model->isTesting());
    EXPECT_FALSE(m_model->testResultText());
    EXPECT_TRUE(m_scanner.invocations().isEmpty());
    m_model->save();
    EXPECT_TRUE(m_saves.isEmpty());

    edit([](SSHProfile &draft) { draft.host = QStringLiteral("web"); });
    EXPECT_TRUE(m_model->canTest());
    EXPECT_TRUE(m_model->canSave());
}

TEST_F(ProfileEditorModelTest, TypedSecretsAreSentOnceAndSwitchingTheMethodDeletesTheOnesThatNoLongerApply)
{
    const SSHProfile profile = validProfile(QStringLiteral("Web"));
    const QString passwordAccount = KeychainService::passwordAccount(profile.id);
    const QString passphraseAccount = KeychainService::passphraseAccount(profile.id);
    open(profile);
    EXPECT_FALSE(m_model->hasStoredPassword());
    int cleared = 0;
    QObject::connect(m_model.get(), &ProfileEditorModel::typedSecretsCleared, [&] { ++cleared; });

    // Typed once, sent once; a password of blanks is a password.
    m_model->setPassword(QStringLiteral(" geheim "));
    m_model->save();
    ASSERT_EQ(m_saves.size(), 1);
    EXPECT_EQ(m_saves[0].password, QStringLiteral(" geheim "));
    EXPECT_EQ(m_saves[0].passphrase, std::nullopt);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(storedSecret(passwordAccount), QStringLiteral(" geheim "));
    EXPECT_TRUE(m_model->hasStoredPassword());
    m_model->save();
    EXPECT_EQ(m_saves[1].password, std::nullopt);
    EXPECT_EQ(storedSecret(passwordAccount), QStringLiteral(" geheim "));

    // A key without passphrase: the stored password goes.
    m_model->setPassword(QStringLiteral("neu"));
    // privateKey needs a non-blank privateKeyPath before canSave turns true, and a path of blanks
    // counts as missing.
    edit([](SSHProfile &draft) { draft.authenticationMethod = AuthenticationMethod::privateKey; });
    EXPECT_FALSE(m_model->canSave()) << "no key path yet";
    edit([](SSHProfile &draft) { draft.privateKeyPath = QStringLiteral("  "); });
    EXPECT_FALSE(m_model->canSave());
    edit([](SSHProfile &draft) { draft.privateKeyPath = QStringLiteral("/home/anna/.ssh/id_ed25519"); });
    m_model->save();
    EXPECT_EQ(m_saves.last().draft.authenticationMethod, AuthenticationMethod::privateKey);
    // Saving with a method that uses no password deletes the stored one, even though a new
    // password was typed before the switch.
    EXPECT_EQ(storedSecret(passwordAccount), std::nullopt);
    EXPECT_FALSE(m_model->hasStoredPassword());

    // Key with passphrase: the passphrase is stored, a password stored meanwhile goes.
    m_list->save(m_model->draft(), QStringLiteral("altes Passwort"), std::nullopt);
    edit([](SSHProfile &draft) { draft.authenticationMethod = AuthenticationMethod::privateKeyWithPassphrase; });
    m_model->setPassphrase(QStringLiteral("satz"));
    m_model->save();
    EXPECT_EQ(m_saves.last().passphrase, QStringLiteral("satz"));
    EXPECT_EQ(storedSecret(passphraseAccount), QStringLiteral("satz"));
    EXPECT_EQ(storedSecret(passwordAccount), std::nullopt);
    EXPECT_TRUE(m_model->hasStoredPassphrase());
    // The new method also reaches the profile in the list.
    EXPECT_EQ(m_list->profiles().first().authenticationMethod, AuthenticationMethod::privateKeyWithPassphrase);
}

TEST_F(ProfileEditorModelTest, TunnelRulesAreAddedFromDefaultsAndTemplatesEditedAndDeletedInTheDraftOnly)
{
    open(validProfile(QStringLiteral("Web")));
    int rebuilds = 0;
    QObject::connect(m_model.get(), &ProfileEditorModel::tunnelRulesChanged, [&] { ++rebuilds; });

    // Without a template, each new rule gets the same defaults and its own id. The https template
    // gives "HTTPS" with 443 on both sides, and each add emits tunnelRulesChanged once.
    m_model->addTunnelRule();
    m_model->addTunnelRule();
    m_model->addTunnelRule(TunnelTemplate::https);
    const QList<TunnelRule> rules = m_model->draft().tunnelRules;
    ASSERT_EQ(rules.size(), 3);
    for (int i : {0, 1}) {
        EXPECT_EQ(rules[i].name, QStringLiteral("Neuer Tunnel"));
        EXPECT_EQ(rules[i].localPort, 8080);
        EXPECT_EQ(rules[i].targetHost, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(rules[i].targetPort, 80);
        EXPECT_FALSE(rules[i].isEnabled);
    }
    EXPECT_NE(rules[0].id, rules[1].id);
    EXPECT_EQ(rules[2].name, QStringLiteral("HTTPS"));
    EXPECT_EQ(rules[2].localPort, 443);
    EXPECT_EQ(rules[2].targetPort, 443);
    EXPECT_EQ(rebuilds, 3);

    // An edit reaches only its rule and needs no new rows; a port outside the range is kept.
    TunnelRule edited = rules[2];
    edited.name = QStringLiteral("Web intern");
    edited.localPort = 70000;
    // The third rule is replaced with the edited copy, port 70000 included, without emitting
    // tunnelRulesChanged.
    m_model->updateTunnelRule(edited);
    EXPECT_EQ(m_model->draft().tunnelRules[2], edited);
    EXPECT_EQ(m_model->draft().tunnelRules[0], rules[0]);
    EXPECT_EQ(rebuilds, 3);
    // Rule edits stay in the draft, so the list's profile has no rules until save.
    EXPECT_TRUE(m_list->profiles().first().tunnelRules.isEmpty());

    // Deleting the middle rule keeps the others in their order.
    m_model->deleteTunnelRule(rules[1].id);
    ASSERT_EQ(m_model->draft().tunnelRules.size(), 2);
    EXPECT_EQ(m_model->draft().tunnelRules[0].id, rules[0].id);
    EXPECT_EQ(m_model->draft().tunnelRules[1].id, rules[2].id);
    // A deletion emits tunnelRulesChanged once more.
    EXPECT_EQ(rebuilds, 4);

    m_model->save();
    // Saving copies the draft's rules, in their order, into the list.
    EXPECT_EQ(m_list->profiles().first().tunnelRules, m_model->draft().tunnelRules);
}
