/*
 * Tests ProfileListViewModel over a real ProfileStore that writes into a temporary folder, a
 * KeychainService shared with the fixture, and a clock the fixture sets through m_now. Each test
 * either writes the profile file first with seed or starts empty, then builds the model with
 * unloadedModel or loadedModel. It drives the model's add, save, delete, duplicate, bookmark,
 * connection and search calls and checks the in-memory list, the selection, the alert and the
 * keychain secrets. After flushAndWait it also checks the file, read back through
 * ProfileStore::decode. The store's debounce defaults to an hour here, so in most tests the file
 * changes only when flushAndWait forces the pending snapshot out, and writes() counts how often
 * that happened.
 */
#include "Korvane/Profiles/ProfileListViewModel.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KeychainError.h"
#include "Korvane/Profiles/KeychainService.h"
#include "Korvane/Profiles/ProfileStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/SecretServiceHelpers.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace {

// The store logs one line starting with this text per file it writes; writes() counts those lines
// to tell one write from several.
const QString writtenPrefix = QStringLiteral("ProfileStore wrote");

// Unwraps the parsed date with value(); every text passed in here is a complete UTC timestamp that
// parses.
QDateTime at(const char *text)
{
    return IsoDate::parse(QString::fromLatin1(text)).value();
}

// The host comes from the lowercased name, e.g. "Datenbank" gives "datenbank.example.org", which
// the search test matches against. createdAt is fixed at the start of 2024, so it always differs
// from m_now.
SSHProfile profileNamed(const QString &name, const QString &username = QStringLiteral("anna"))
{
    SSHProfile profile = SSHProfile::make(name, at("2024-01-01T00:00:00Z"));
    profile.host = name.toLower() + QStringLiteral(".example.org");
    profile.username = username;
    return profile;
}

// Keeps the list order, so comparisons also check where the model placed each profile.
QStringList namesIn(const QList<SSHProfile> &profiles)
{
    QStringList names;
    for (const SSHProfile &profile : profiles)
        names.append(profile.name);
    return names;
}

// Each test gets a fresh temporary folder, a fixed "now" and a keychain that both the test and the
// model use.
class ProfileListViewModelTest : public ::testing::Test {
protected:
    // The model as the application has it, once its stored list has arrived.
    std::unique_ptr<ProfileListViewModel> loadedModel(std::chrono::milliseconds debounce = std::chrono::hours(1),
                                                      ProfileStore::TimeSource storeTime = {})
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; waitUntil gives the asynchronous load time to be applied.
        std::unique_ptr<ProfileListViewModel> model = unloadedModel(debounce, std::move(storeTime));
        EXPECT_TRUE(waitUntil([&] { return model->hasLoaded(); }));
        return model;
    }

    // The clock lambda reads m_now at every call, so a test that moves m_now later (as Bookmarks
    // does) changes the timestamps the model stamps from then on. The one-hour default keeps the
    // debounced write from firing on its own during a test.
    std::unique_ptr<ProfileListViewModel> unloadedModel(std::chrono::milliseconds debounce = std::chrono::hours(1),
                                                        ProfileStore::TimeSource storeTime = {})
    {
        return std::make_unique<ProfileListViewModel>(
            m_keychain, std::make_unique<ProfileStore>(m_path, debounce, std::move(storeTime)),
            [this] { return m_now; });
    }

    // Writes the file before any model exists, creating the Korvane folder first; the QFile closes
    // at the end of the function, so the bytes are on disk before the store reads them.
    void seed(const QList<SSHProfile> &profiles)
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ProfileStore::encode(profiles));
    }

    // A missing file reads as an empty list, which lets tests compare against an empty result
    // without special cases.
    QList<SSHProfile> stored() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return ProfileStore::decode(file.readAll(), m_path);
    }

    qsizetype writes() const { return m_log.countStartingWith(writtenPrefix); }

    // m_path points to a file that does not exist yet; only seed or a flushed write creates it.
    QTemporaryDir m_root;
    QString m_path = m_root.filePath(QStringLiteral("Korvane/profiles.json"));
    // Noon on 2024-05-01, later than the fixed createdAt of profileNamed, so a changed updatedAt
    // is visible.
    QDateTime m_now = at("2024-05-01T12:00:00Z");
    // The same keychain object is handed to every model, so secrets set here are the ones the
    // model sees.
    std::shared_ptr<KeychainService> m_keychain = std::make_shared<KeychainService>();
    LogCapture m_log;
};

} // namespace

TEST_F(ProfileListViewModelTest, LoadsTheStoredListAndSelectsItsFirstProfile)
{
    seed({profileNamed(QStringLiteral("Web")), profileNamed(QStringLiteral("Datenbank"))});
    std::unique_ptr<ProfileListViewModel> model = unloadedModel();
    int listChanges = 0;
    QObject::connect(model.get(), &ProfileListViewModel::profilesChanged, [&] { ++listChanges; });
    // Right after construction nothing is shown: the stored list arrives only once events are
    // processed.
    EXPECT_TRUE(model->profiles().isEmpty());

    ASSERT_TRUE(waitUntil([&] { return model->hasLoaded(); }));
    EXPECT_EQ(namesIn(model->profiles()), QStringList({QStringLiteral("Web"), QStringLiteral("Datenbank")}));
    EXPECT_EQ(model->selectedProfileID(), model->profiles().first().id);
    EXPECT_EQ(model->selectedProfile()->name, QStringLiteral("Web"));
    // Loading the whole list emits profilesChanged once, not once per profile.
    EXPECT_EQ(listChanges, 1);
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_EQ(model->storeURL(), m_path);
}

TEST_F(ProfileListViewModelTest, AFailedLoadAlertsAndTheFirstChangeKeepsTheUnreadableFile)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A truncated JSON array that cannot be decoded.
    file.write("[{\"name\": \"halb\"");
    file.close();

    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Profile konnten nicht geladen werden"));
    // The alert names the file in German; the decoder's English detail only goes to the log.
    EXPECT_EQ(model->alert()->message,
              QStringLiteral("Die Profildatei „") + m_path +
                  QStringLiteral("“ enthält ungültige Daten und kann nicht gelesen werden. Sie bleibt erhalten und "
                                 "wird vor dem nächsten Speichern unter einem neuen Namen aufbewahrt."));
    // The store logs the failure with its path once, and the model logs its own error once in the
    // Profiles category.
    EXPECT_EQ(m_log.countStartingWith(QStringLiteral("cannot load ") + m_path + QStringLiteral(": ")), 1);
    EXPECT_EQ(m_log.count([](const LogRecord &record) {
        return record.category == QStringLiteral("Profiles") && record.level == LogLevel::error &&
               record.message.startsWith(QStringLiteral("Failed to load profiles: Die Profildatei"));
    }),
              1);
    EXPECT_TRUE(model->profiles().isEmpty());
    EXPECT_FALSE(model->selectedProfileID().has_value());

    // The first change after a failed load schedules a write; the flush must keep the unreadable
    // bytes aside before replacing the file, which the next lines check by reading the kept copy.
    model->addProfile();
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_EQ(namesIn(stored()), QStringList(QStringLiteral("Neues Profil")));
    const QStringList kept = QFileInfo(m_path).dir().entryList({QStringLiteral("profiles.unreadable-*.json")});
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(QFileInfo(m_path).dir().filePath(kept.first()));
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), QByteArray("[{\"name\": \"halb\""));
}

TEST_F(ProfileListViewModelTest, ChangesBeforeTheListArrivedLandOnTopOfTheStoredProfiles)
{
    seed({profileNamed(QStringLiteral("Web")), profileNamed(QStringLiteral("Datenbank"))});
    std::unique_ptr<ProfileListViewModel> model = unloadedModel();
    // No event has been processed yet: the loaded list has not been applied.
    model->addProfile();

    // The new profile follows the two stored ones, so adding before the load is applied does not
    // lose the stored list.
    EXPECT_EQ(namesIn(model->profiles()), QStringList({"Web", "Datenbank", "Neues Profil"}));
    EXPECT_EQ(model->selectedProfile()->name, QStringLiteral("Neues Profil"));
    // Applying the load afterwards does not add the stored profiles a second time: the size stays
    // 3.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->profiles().size(), 3);
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_EQ(namesIn(stored()), QStringList({"Web", "Datenbank", "Neues Profil"}));
}

// The table shows the naming rule: the base name first, then the lowest free number, e.g. with
// "Neues Profil" and "Neues Profil 3" taken the result is "Neues Profil 2". Names differing in
// case or by a trailing blank do not count as taken.
TEST_F(ProfileListViewModelTest, NewProfilesGetTheFirstFreeName)
{
    struct Case {
        QStringList existing;
        QString expected;
    };
    const QList<Case> cases = {
        {{}, QStringLiteral("Neues Profil")},
        {{QStringLiteral("Neues Profil"), QStringLiteral("Neues Profil 3")}, QStringLiteral("Neues Profil 2")},
        {{QStringLiteral("Neues Profil"), QStringLiteral("Neues Profil 2")}, QStringLiteral("Neues Profil 3")},
        {{QStringLiteral("neues profil")}, QStringLiteral("Neues Profil")},
        {{QStringLiteral("Neues Profil ")}, QStringLiteral("Neues Profil")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.existing.join(QStringLiteral(", ")).toStdString());
        QList<SSHProfile> profiles;
        for (const QString &name : testCase.existing)
            profiles.append(profileNamed(name));
        // seed overwrites the file each round and each case builds a new model, so no case sees
        // another's profiles.
        seed(profiles);
        std::unique_ptr<ProfileListViewModel> model = loadedModel();
        model->addProfile();
        EXPECT_EQ(model->profiles().last().name, testCase.expected);
    }
}

TEST_F(ProfileListViewModelTest, ANewProfileHasTheDefaultsIsSelectedAndWritten)
{
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    int selectionChanges = 0;
    QObject::connect(model.get(), &ProfileListViewModel::selectedProfileIDChanged, [&] { ++selectionChanges; });
    model->addProfile();

    // The store started empty, so the one profile present is the new one.
    const SSHProfile &profile = model->profiles().first();
    EXPECT_EQ(profile.port, 22);
    EXPECT_EQ(profile.authenticationMethod, AuthenticationMethod::password);
    EXPECT_TRUE(profile.host.isEmpty());
    // Both timestamps come from the fixture clock, not from profileNamed's fixed date.
    EXPECT_EQ(profile.createdAt, m_now);
    EXPECT_EQ(profile.updatedAt, m_now);
    EXPECT_EQ(profile.connectionCount, 0);
    EXPECT_EQ(model->selectedProfileID(), profile.id);
    // Adding selects the new profile with a single selectedProfileIDChanged.
    EXPECT_EQ(selectionChanges, 1);
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_EQ(stored(), model->profiles());
}

// The table shows which secrets survive a save by method: a given password is stored only for the
// password method, while an empty or absent value keeps the old secret. The secret the method does
// not use is removed, and the private-key method removes both.
TEST_F(ProfileListViewModelTest, SavingStoresAndRemovesSecretsByMethod)
{
    struct Case {
        const char *name;
        AuthenticationMethod method;
        std::optional<QString> password;
        std::optional<QString> passphrase;
        std::optional<QString> expectedPassword;
        std::optional<QString> expectedPassphrase;
    };
    const QString old = QStringLiteral("alt");
    const QString fresh = QStringLiteral("neu");
    const QList<Case> cases = {
        {"password given", AuthenticationMethod::password, fresh, fresh, fresh, std::nullopt},
        {"password empty", AuthenticationMethod::password, QString(), std::nullopt, old, std::nullopt},
        {"password absent", AuthenticationMethod::password, std::nullopt, fresh, old, std::nullopt},
        {"private key", AuthenticationMethod::privateKey, fresh, fresh, std::nullopt, std::nullopt},
        {"passphrase given", AuthenticationMethod::privateKeyWithPassphrase, fresh, fresh, std::nullopt, fresh},
        {"passphrase empty", AuthenticationMethod::privateKeyWithPassphrase, fresh, QString(), std::nullopt, old},
    };
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SSHProfile profile = profileNamed(QString::fromLatin1(testCase.name));
        profile.authenticationMethod = testCase.method;
        // Both accounts start with the old value before every case, so each expectation shows
        // whether the save replaced, kept or deleted that secret.
        m_keychain->setSecret(old, KeychainService::passwordAccount(profile.id));
        m_keychain->setSecret(old, KeychainService::passphraseAccount(profile.id));

        model->save(profile, testCase.password, testCase.passphrase);
        EXPECT_FALSE(model->alert().has_value());
        EXPECT_EQ(m_keychain->secret(KeychainService::passwordAccount(profile.id)), testCase.expectedPassword);
        EXPECT_EQ(m_keychain->secret(KeychainService::passphraseAccount(profile.id)), testCase.expectedPassphrase);
        // hasStoredPassword and hasStoredPassphrase follow what the keychain now holds.
        EXPECT_EQ(model->hasStoredPassword(profile.id), testCase.expectedPassword.has_value());
        EXPECT_EQ(model->hasStoredPassphrase(profile.id), testCase.expectedPassphrase.has_value());
    }
}

// A profile whose id is already in the list replaces it at its index, keeping createdAt and
// stamping updatedAt from the clock. An unknown id is appended and becomes the selection.
TEST_F(ProfileListViewModelTest, SavingAppendsANewProfileAndReplacesAKnownOneInPlace)
{
    seed({profileNamed(QStringLiteral("Eins")), profileNamed(QStringLiteral("Zwei"))});
    std::unique_ptr<ProfileListViewModel> model = loadedModel();

    SSHProfile edited = model->profiles().first();
    edited.name = QStringLiteral("Eins geändert");
    model->save(edited, std::nullopt, std::nullopt);
    EXPECT_EQ(namesIn(model->profiles()), QStringList({"Eins geändert", "Zwei"}));
    EXPECT_EQ(model->profiles().first().updatedAt, m_now);
    EXPECT_EQ(model->profiles().first().createdAt, edited.createdAt);

    const SSHProfile added = profileNamed(QStringLiteral("Drei"));
    model->save(added, std::nullopt, std::nullopt);
    EXPECT_EQ(namesIn(model->profiles()), QStringList({"Eins geändert", "Zwei", "Drei"}));
    EXPECT_EQ(model->selectedProfileID(), added.id);
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_EQ(stored(), model->profiles());
}

// With a 100 ms debounce on the manual clock: the first save at 0 ms, the second at 60 ms restarts
// the delay, so nothing is written at 159 ms and the write falls due at 160 ms.
TEST_F(ProfileListViewModelTest, TwoQuickSavesGiveOneWriteOfTheFinalList)
{
    ManualClock clock;
    std::unique_ptr<ProfileListViewModel> model = loadedModel(100ms, clock.source());
    SSHProfile profile = profileNamed(QStringLiteral("Erst"));
    model->save(profile, std::nullopt, std::nullopt);
    clock.advance(60ms);
    profile.name = QStringLiteral("Dann");
    model->save(profile, std::nullopt, std::nullopt);
    clock.advance(99ms);
    EXPECT_EQ(writes(), 0) << "the second save restarted the delay";

    clock.advance(1ms);
    // The due write runs outside this thread's call, so the test polls for its log line.
    ASSERT_TRUE(waitUntil([&] { return writes() > 0; }));
    // Nothing is left to write: the flush writes nothing more.
    model->flushAndWait(std::chrono::seconds(30));
    // One write in total, and it holds the second save's name.
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(namesIn(stored()), QStringList(QStringLiteral("Dann")));
}

// With the default keyring collection locked, both saves fail. Even the second, which carries no
// secret, leaves the list and the selection as they were, and nothing is scheduled for writing.
TEST_F(ProfileListViewModelTest, AKeyringErrorWhileSavingChangesNothing)
{
    seed({profileNamed(QStringLiteral("Eins"))});
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    const QList<SSHProfile> before = model->profiles();
    SecretServiceHelpers::lockDefaultCollection();

    SSHProfile edited = before.first();
    edited.name = QStringLiteral("Geändert");
    model->save(edited, QStringLiteral("geheim"), std::nullopt);
    model->save(profileNamed(QStringLiteral("Neu")), std::nullopt, std::nullopt);

    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Schlüsselbund-Fehler"));
    // The alert carries the keychain error's own description as its message.
    EXPECT_EQ(model->alert()->message, KeychainError::locked().errorDescription());
    EXPECT_EQ(model->profiles(), before);
    EXPECT_EQ(model->selectedProfileID(), before.first().id);
    ASSERT_TRUE(model->flushAndWait(5s));
    // Nothing was scheduled, so the flush writes nothing.
    EXPECT_EQ(writes(), 0);
}

// alertChanged fires three times: once for each failed save and once for clearing. The repeated
// failure gets a new id, so a view can tell it is a second alert even though the message is the
// same.
TEST_F(ProfileListViewModelTest, EveryAlertIsANewOne)
{
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    SecretServiceHelpers::lockDefaultCollection();
    int alerts = 0;
    QObject::connect(model.get(), &ProfileListViewModel::alertChanged, [&] { ++alerts; });
    model->save(profileNamed(QStringLiteral("Neu")), std::nullopt, std::nullopt);
    ASSERT_TRUE(model->alert().has_value());
    const AppAlert first = *model->alert();
    model->save(profileNamed(QStringLiteral("Neu")), std::nullopt, std::nullopt);
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->message, first.message);
    EXPECT_NE(model->alert()->id, first.id);
    model->setAlert(std::nullopt);
    EXPECT_EQ(alerts, 3);
}

// The table shows the selection rule on delete: removing the selected first profile selects the
// next one ("B"), removing the selected last one selects the one before ("A"), removing another
// profile keeps the selection, and with nothing selected nothing gets selected.
TEST_F(ProfileListViewModelTest, DeletingMovesTheSelectionOnlyWhenTheSelectedProfileGoes)
{
    struct Case {
        const char *name;
        int selected; // index, or -1 for none
        int deleted;
        std::optional<QString> expectedSelection;
    };
    const QList<Case> cases = {
        {"selected first", 0, 0, QStringLiteral("B")},
        {"selected last", 2, 2, QStringLiteral("A")},
        {"other profile", 1, 0, QStringLiteral("B")},
        {"nothing selected", -1, 1, std::nullopt},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        seed({profileNamed(QStringLiteral("A")), profileNamed(QStringLiteral("B")), profileNamed(QStringLiteral("C"))});
        std::unique_ptr<ProfileListViewModel> model = loadedModel();
        const QList<SSHProfile> profiles = model->profiles();
        // An index of -1 stands for no selection and is turned into an empty optional.
        model->setSelectedProfileID(testCase.selected < 0 ? std::nullopt
                                                          : std::optional<QUuid>(profiles[testCase.selected].id));
        model->deleteProfile(profiles[testCase.deleted]);
        EXPECT_EQ(model->profiles().size(), 2);
        if (testCase.expectedSelection)
            EXPECT_EQ(model->selectedProfile()->name, *testCase.expectedSelection);
        else
            EXPECT_FALSE(model->selectedProfileID().has_value());
    }
}

TEST_F(ProfileListViewModelTest, DeletingTheLastProfileRemovesItsSecretsAndLeavesNothingSelected)
{
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    SSHProfile profile = profileNamed(QStringLiteral("Einzig"));
    model->save(profile, QStringLiteral("geheim"), std::nullopt);
    // The passphrase is set behind the model's back, after the save, so the check below shows the
    // delete removes it anyway.
    m_keychain->setSecret(QStringLiteral("übrig"), KeychainService::passphraseAccount(profile.id));

    model->deleteProfile(profile);
    EXPECT_TRUE(model->profiles().isEmpty());
    EXPECT_FALSE(model->selectedProfileID().has_value());
    EXPECT_EQ(m_keychain->secret(KeychainService::passwordAccount(profile.id)), std::nullopt);
    EXPECT_EQ(m_keychain->secret(KeychainService::passphraseAccount(profile.id)), std::nullopt);
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_TRUE(stored().isEmpty());
    // Deleting the last profile writes an empty list; the file stays in place rather than being
    // removed.
    EXPECT_TRUE(QFileInfo::exists(m_path));
}

// A keychain failure while deleting only raises an alert: the profile still leaves the list and
// the file.
TEST_F(ProfileListViewModelTest, AKeyringErrorWhileDeletingAlertsButTheProfileGoes)
{
    seed({profileNamed(QStringLiteral("A")), profileNamed(QStringLiteral("B"))});
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    const SSHProfile doomed = model->profiles().first();
    SecretServiceHelpers::lockDefaultCollection();

    model->deleteProfile(doomed);
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Schlüsselbund-Fehler"));
    EXPECT_EQ(namesIn(model->profiles()), QStringList(QStringLiteral("B")));
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_EQ(namesIn(stored()), QStringList(QStringLiteral("B")));
}

// Duplicating needs a selected profile: with an empty list or nothing selected it does nothing.
// The copy gets " Kopie" after the name, a new id, the clock's time as createdAt and the
// selection, but not the original's password.
TEST_F(ProfileListViewModelTest, DuplicatingCopiesTheSelectedProfileWithoutItsSecrets)
{
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    model->duplicateSelectedProfile();
    EXPECT_TRUE(model->profiles().isEmpty());

    SSHProfile original = profileNamed(QStringLiteral("Web"));
    model->save(original, QStringLiteral("geheim"), std::nullopt);
    model->setSelectedProfileID(std::nullopt);
    model->duplicateSelectedProfile();
    EXPECT_EQ(model->profiles().size(), 1);

    model->setSelectedProfileID(original.id);
    model->duplicateSelectedProfile();
    ASSERT_EQ(model->profiles().size(), 2);
    const SSHProfile &copy = model->profiles().last();
    EXPECT_EQ(copy.name, QStringLiteral("Web Kopie"));
    EXPECT_NE(copy.id, original.id);
    EXPECT_EQ(copy.createdAt, m_now);
    EXPECT_EQ(model->selectedProfileID(), copy.id);
    EXPECT_FALSE(model->hasStoredPassword(copy.id));
    EXPECT_TRUE(model->hasStoredPassword(original.id));
}

// addBookmark trims the path, ignores a blank path, a duplicate and an unknown profile id, and
// stamps updatedAt.
TEST_F(ProfileListViewModelTest, Bookmarks)
{
    seed({profileNamed(QStringLiteral("Web"))});
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    const QUuid id = model->profiles().first().id;
    const QDateTime loadedUpdate = model->profiles().first().updatedAt;

    model->addBookmark(QStringLiteral("  /srv/www \n"), id);
    model->addBookmark(QStringLiteral("/srv/www"), id);
    model->addBookmark(QStringLiteral(" \t "), id);
    model->addBookmark(QStringLiteral("/srv/www"), QUuid::createUuid());
    EXPECT_EQ(model->profiles().first().remoteBookmarks, QStringList(QStringLiteral("/srv/www")));
    EXPECT_EQ(model->profiles().first().updatedAt, m_now);
    // Shows the seeded updatedAt differed from m_now, so the check above proves the add changed
    // it.
    EXPECT_NE(loadedUpdate, m_now);

    m_now = m_now.addSecs(60);
    // The untrimmed path removes nothing, yet updatedAt still moves to the new clock time.
    model->removeBookmark(QStringLiteral("/srv/www "), id);
    EXPECT_EQ(model->profiles().first().remoteBookmarks, QStringList(QStringLiteral("/srv/www")));
    EXPECT_EQ(model->profiles().first().updatedAt, m_now);

    model->removeBookmark(QStringLiteral("/srv/www"), id);
    EXPECT_TRUE(model->profiles().first().remoteBookmarks.isEmpty());
    ASSERT_TRUE(model->flushAndWait(5s));
    // All bookmark edits fall within the hour-long debounce, so the flush writes them in one go.
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(stored(), model->profiles());
}

// recordConnection ignores an unknown id without scheduling a write. For a known one it counts up
// and sets lastConnectedAt, but leaves updatedAt as loaded.
TEST_F(ProfileListViewModelTest, RecordingAConnectionCountsItAndKeepsUpdatedAt)
{
    seed({profileNamed(QStringLiteral("Web"))});
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    const SSHProfile before = model->profiles().first();

    model->recordConnection(QUuid::createUuid());
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(model->profiles().first(), before);

    model->recordConnection(before.id);
    model->recordConnection(before.id);
    const SSHProfile after = model->profiles().first();
    EXPECT_EQ(after.connectionCount, 2);
    EXPECT_EQ(after.lastConnectedAt, m_now);
    EXPECT_EQ(after.updatedAt, before.updatedAt);
    ASSERT_TRUE(model->flushAndWait(5s));
    EXPECT_EQ(stored().first().lastConnectedAt, m_now);
}

// Search trims the text and compares it case-insensitively with name, host and user name; a blank
// search shows everything. "SICHER" matches only through the user name "Sicherung", and
// "example.org" through every host.
TEST_F(ProfileListViewModelTest, SearchMatchesNameHostOrUserIgnoringCaseAndBlanks)
{
    seed({profileNamed(QStringLiteral("Web"), QStringLiteral("deploy")), profileNamed(QStringLiteral("Datenbank")),
          profileNamed(QStringLiteral("Backup"), QStringLiteral("Sicherung"))});
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    int searchChanges = 0;
    QObject::connect(model.get(), &ProfileListViewModel::searchTextChanged, [&] { ++searchChanges; });

    struct Case {
        QString search;
        QStringList expected;
    };
    const QList<Case> cases = {
        {QStringLiteral("   "), {"Web", "Datenbank", "Backup"}},
        {QStringLiteral("  web "), {"Web"}},
        {QStringLiteral("SICHER"), {"Backup"}},
        {QStringLiteral("example.org"), {"Web", "Datenbank", "Backup"}},
        {QStringLiteral("datenbank.example"), {"Datenbank"}},
        {QStringLiteral("nichts"), {}},
    };
    for (const Case &testCase : cases) {
        model->setSearchText(testCase.search);
        EXPECT_EQ(namesIn(model->filteredProfiles()), testCase.expected) << testCase.search.toStdString();
    }
    // Each case sets a text different from the previous one, so searchTextChanged fires once per
    // case.
    EXPECT_EQ(searchChanges, cases.size());
}

// A stored secret counts even when it is an empty string. With the keyring locked the answer is
// false, and no alert is raised.
TEST_F(ProfileListViewModelTest, AStoredSecretIsReportedAndALockedKeyringAnswersNo)
{
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    const QUuid id = QUuid::createUuid();
    EXPECT_FALSE(model->hasStoredPassword(id));
    m_keychain->setSecret(QString(), KeychainService::passwordAccount(id));
    EXPECT_TRUE(model->hasStoredPassword(id));
    EXPECT_FALSE(model->hasStoredPassphrase(id));

    SecretServiceHelpers::lockDefaultCollection();
    EXPECT_FALSE(model->hasStoredPassword(id));
    EXPECT_FALSE(model->alert().has_value());
}

// Flushes from a plain std::thread while the test thread waits in join, so no event loop runs
// anywhere during the flush.
TEST_F(ProfileListViewModelTest, FlushFromAnotherThreadWhileThisOneBlocks)
{
    std::unique_ptr<ProfileListViewModel> model = loadedModel();
    model->addProfile();
    // This thread stands for the blocked GUI thread: it runs no event loop while the flush happens.
    bool finished = false;
    // finished is written only by this thread; join orders that write before the test thread reads
    // it.
    std::thread quitting([&] { finished = model->flushAndWait(5s); });
    quitting.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(namesIn(stored()), QStringList(QStringLiteral("Neues Profil")));
}
