/*
 * Tests ProfileStore on its own: loading a file into a list, scheduling snapshots that are written
 * after a debounce, and flush forcing the pending snapshot out at once. The tests cover the
 * written format (a JSON envelope with sorted keys and a schemaVersion), which files load, and how
 * a file that cannot be read is kept aside before the first write. They also check file
 * permissions, failing writes and their retry, and the write made when a store is destroyed.
 * ManualClock drives the debounce, and writes and failed commits are counted through log lines
 * with fixed prefixes. Each test works in its own temporary folder.
 */
#include "Korvane/Profiles/ProfileStore.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/ProfileStoreError.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// The store logs a line starting with one of these texts for each file written and each commit
// that failed.
const QString writtenPrefix = QStringLiteral("ProfileStore wrote");
const QString failedPrefix = QStringLiteral("ProfileStore commit failed");

// Every profile gets the same createdAt, so two lists built from the same names compare equal
// apart from ids.
SSHProfile profileNamed(const QString &name)
{
    SSHProfile profile = SSHProfile::make(name, IsoDate::parse(QStringLiteral("2024-05-01T12:00:00Z")).value());
    profile.host = QStringLiteral("host.example.org");
    profile.username = QStringLiteral("anna");
    return profile;
}

// Names are read as UTF-8 so that names like "Älter" arrive intact.
QList<SSHProfile> profilesNamed(std::initializer_list<const char *> names)
{
    QList<SSHProfile> profiles;
    for (const char *name : names)
        profiles.append(profileNamed(QString::fromUtf8(name)));
    return profiles;
}

// Returns empty bytes when the file cannot be opened, e.g. when it does not exist.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing folders first; the ASSERTs stop the test if the whole buffer could not be
// written.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// Blocks on the load's future; the tests rely on result() rethrowing a ProfileStoreError raised by
// the load.
QList<SSHProfile> loadNow(ProfileStore &store)
{
    return store.load().result();
}

QStringList namesIn(const QList<SSHProfile> &profiles)
{
    QStringList names;
    for (const SSHProfile &profile : profiles)
        names.append(profile.name);
    return names;
}

// Decodes the raw file without a store, so it shows what is on disk and not what a store holds.
QStringList namesInFile(const QString &path)
{
    return namesIn(ProfileStore::decode(readAll(path), path));
}

class ProfileStoreTest : public ::testing::Test {
protected:
    QTemporaryDir m_root;
    QString m_path = m_root.filePath(QStringLiteral("Korvane/profiles.json"));
    LogCapture m_log;
};

} // namespace

TEST_F(ProfileStoreTest, DefaultLocationIsInTheDataFolder)
{
    // The default file lies under XDG_DATA_HOME in a Korvane folder, and the default debounce is
    // 500 ms.
    EXPECT_EQ(ProfileStore::defaultStoreURL(), qEnvironmentVariable("XDG_DATA_HOME") + "/Korvane/profiles.json");
    EXPECT_EQ(ProfileStore(m_path).debounce(), 500ms);
}

TEST_F(ProfileStoreTest, WithoutAFileLoadGivesNothingAndFlushTouchesNothing)
{
    ProfileStore store(m_path);
    EXPECT_TRUE(loadNow(store).isEmpty());
    store.flush().waitForFinished();
    // With nothing scheduled, a flush creates neither the file nor its folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(m_path).absolutePath()));
    EXPECT_EQ(m_log.countStartingWith(writtenPrefix), 0);
}

TEST_F(ProfileStoreTest, WrittenFileIsTheSortedEnvelopeAndReadsBack)
{
    SSHProfile profile = profileNamed(QStringLiteral("Web/Prod"));
    profile.privateKeyPath = QStringLiteral("/home/anna/.ssh/id_rsa");
    profile.tunnelRules.append(
        TunnelRule{QUuid::createUuid(), QStringLiteral("DB"), 5432, QStringLiteral("db"), 5432, true});
    profile.remoteBookmarks = {QStringLiteral("/srv/www")};
    SSHProfile connected = profileNamed(QStringLiteral("Zweites"));
    connected.lastConnectedAt = IsoDate::parse(QStringLiteral("2024-06-01T08:09:10Z"));
    connected.connectionCount = 3;
    const QList<SSHProfile> profiles = {profile, connected};

    ProfileStore store(m_path);
    store.schedule(profiles);
    store.flush().waitForFinished();

    const QByteArray data = readAll(m_path);
    // The object's keys come out sorted, so "profiles" precedes "schemaVersion"; slashes are
    // escaped as "\/" and dates are written in UTC with a Z suffix.
    EXPECT_THAT(data.toStdString(), ::testing::StartsWith("{\n    \"profiles\": ["));
    EXPECT_LT(data.indexOf("\"profiles\""), data.indexOf("\"schemaVersion\": 1"));
    EXPECT_TRUE(data.contains(R"("privateKeyPath": "\/home\/anna\/.ssh\/id_rsa")"));
    EXPECT_TRUE(data.contains(R"("name": "Web\/Prod")"));
    EXPECT_TRUE(data.contains(R"("lastConnectedAt": "2024-06-01T08:09:10Z")"));
    // Only "Zweites" has a connection date, so the key appears once: an absent date is left out,
    // not written as null.
    EXPECT_EQ(data.count("lastConnectedAt"), 1);

    // Every object's keys in ascending order.
    const QJsonObject first =
        QJsonDocument::fromJson(data).object().value(QStringLiteral("profiles")).toArray().first().toObject();
    QList<qsizetype> positions;
    // Cuts the text before the second profile, so the key positions found all lie in the first
    // profile.
    const QByteArray firstProfileText = data.left(data.indexOf("\"name\": \"Zweites\""));
    for (const QString &key : first.keys())
        positions.append(firstProfileText.indexOf("\"" + key.toUtf8() + "\":"));
    // QJsonObject::keys returns its keys sorted, so ascending positions mean the file itself lists
    // them in that order.
    EXPECT_TRUE(std::is_sorted(positions.cbegin(), positions.cend()));
    EXPECT_THAT(first.keys(), ::testing::ElementsAre("authenticationMethod", "colorizePrompt", "connectionCount",
                                                     "createdAt", "forwardSSHAgent", "host", "id", "name", "port",
                                                     "postLoginCommand", "privateKeyPath", "remoteBookmarks",
                                                     "sftpStartDirectory", "tunnelRules", "updatedAt", "username"));

    ProfileStore reader(m_path);
    // A second store reads back a list equal to the one written, tunnel rule and bookmarks
    // included.
    EXPECT_EQ(loadNow(reader), profiles);
}

// A file holding only an array of profiles loads. The next write turns it into the envelope with
// schemaVersion 1, and no unreadable copy is kept, since the array was readable.
TEST_F(ProfileStoreTest, ABareArrayLoadsAndTheNextWriteUpgradesIt)
{
    QJsonArray array;
    for (const SSHProfile &profile : profilesNamed({"Alt", "Älter"}))
        array.append(profile.toJson());
    writeFile(m_path, QJsonDocument(array).toJson());

    ProfileStore store(m_path);
    const QList<SSHProfile> loaded = loadNow(store);
    EXPECT_EQ(namesIn(loaded), QStringList({QStringLiteral("Alt"), QStringLiteral("Älter")}));
    store.schedule(loaded);
    store.flush().waitForFinished();

    const QJsonObject envelope = QJsonDocument::fromJson(readAll(m_path)).object();
    EXPECT_EQ(envelope.value(QStringLiteral("schemaVersion")).toInt(), 1);
    EXPECT_EQ(envelope.value(QStringLiteral("profiles")).toArray().size(), 2);
    EXPECT_TRUE(QDir(QFileInfo(m_path).absolutePath()).entryList({QStringLiteral("*.unreadable-*")}).isEmpty());
}

// The table shows which files load: an envelope needs a schemaVersion of 1 or more, and newer
// versions such as 7 still load. One broken profile makes the whole file fail. A failed load never
// changes the file's bytes.
TEST_F(ProfileStoreTest, WhichFilesLoad)
{
    const QJsonObject good = profileNamed(QStringLiteral("Gut")).toJson();
    QJsonObject withoutHost = good;
    withoutHost.remove(QStringLiteral("host"));
    struct Case {
        const char *name;
        QByteArray data;
        bool loads;
    };
    // Passing an undefined value leaves schemaVersion out of the object altogether.
    const auto envelope = [](const QJsonValue &version, const QJsonArray &profiles) {
        QJsonObject object{{QStringLiteral("profiles"), profiles}};
        if (!version.isUndefined())
            object.insert(QStringLiteral("schemaVersion"), version);
        return QJsonDocument(object).toJson();
    };
    const QList<Case> cases = {
        {"version 1", envelope(1, {good}), true},
        {"version 7", envelope(7, {good, good}), true},
        {"version 0", envelope(0, {good}), false},
        {"negative version", envelope(-1, {good}), false},
        {"no version", envelope(QJsonValue::Undefined, {good}), false},
        {"second profile without host", envelope(1, {good, withoutHost}), false},
        {"bare array with a broken profile", QJsonDocument(QJsonArray{good, withoutHost}).toJson(), false},
        {"no profiles member", R"({"schemaVersion": 1})", false},
        {"not JSON", "profiles: none", false},
        {"empty file", "", false},
        {"a number", "42", false},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeFile(m_path, testCase.data);
        ProfileStore store(m_path);
        if (testCase.loads) {
            EXPECT_FALSE(loadNow(store).isEmpty());
        } else {
            EXPECT_THROW(loadNow(store), ProfileStoreError);
            EXPECT_EQ(readAll(m_path), testCase.data);
        }
    }
}

// Whatever the cause, the error's description names the file in German, while debugDescription and
// the single log line carry the decoder's detail. For an envelope whose profile is broken, that
// detail comes from the bare-array attempt, per the comment above.
TEST_F(ProfileStoreTest, ALoadErrorNamesTheFileInGermanAndLogsTheDecodersDetail)
{
    struct Case {
        const char *name;
        QByteArray data;
        // What the log names; when both layouts fail, the bare array's attempt is the one reported.
        const char *loggedDetail;
    };
    const QList<Case> cases = {
        {"envelope with a broken profile", R"({"schemaVersion": 1, "profiles": [{"id": "kaputt"}]})",
         "expected an array of profiles"},
        {"bare array with a broken profile", R"([{"id": "kaputt"}])", "profiles[0].id"},
        {"not JSON", "{", "JSON: "},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeFile(m_path, testCase.data);
        ProfileStore store(m_path);
        // Created for each case, so the expected count of one covers only this case's load.
        LogCapture log;
        try {
            loadNow(store);
            ADD_FAILURE() << "load succeeded";
        } catch (const ProfileStoreError &error) {
            EXPECT_EQ(error.kind(), ProfileStoreError::Kind::invalidData);
            EXPECT_EQ(error.errorDescription(),
                      QStringLiteral("Die Profildatei „") + m_path +
                          QStringLiteral("“ enthält ungültige Daten und kann nicht gelesen werden. Sie bleibt erhalten "
                                         "und wird vor dem nächsten Speichern unter einem neuen Namen aufbewahrt."));
            EXPECT_THAT(error.debugDescription().toStdString(), ::testing::HasSubstr(testCase.loggedDetail));
        }
        EXPECT_EQ(log.count([&](const LogRecord &record) {
            return record.category == QStringLiteral("Profiles") && record.level == LogLevel::error &&
                   record.message.startsWith(QStringLiteral("cannot load ") + m_path + QStringLiteral(": ")) &&
                   record.message.contains(QString::fromUtf8(testCase.loggedDetail));
        }),
                  1);
    }
}

// A failed load leaves the folder untouched; the unreadable bytes are copied aside only when the
// first write comes. After that they are kept once: the second write adds no further copy, and
// "Kept the unreadable" is logged once.
TEST_F(ProfileStoreTest, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    const QByteArray unreadable = R"({"schemaVersion": 1, "profiles": [{"name": "ohne alles"}]})";
    writeFile(m_path, unreadable);
    const QDir folder = QFileInfo(m_path).dir();

    ProfileStore store(m_path);
    EXPECT_THROW(loadNow(store), ProfileStoreError);
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList(QStringLiteral("profiles.json")));

    store.schedule(profilesNamed({"Neu"}));
    store.flush().waitForFinished();
    const QStringList kept = folder.entryList({QStringLiteral("profiles.unreadable-*Z.json")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readAll(folder.filePath(kept.first())), unreadable);
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Neu")));

    store.schedule(profilesNamed({"Neu", "Noch eins"}));
    store.flush().waitForFinished();
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 2);
    EXPECT_EQ(m_log.countStartingWith(QStringLiteral("Kept the unreadable")), 1);
}

// With a 100 ms debounce: schedules at 0, 60 and 120 ms each restart the delay, so nothing exists
// at 219 ms and the only write falls due at 220 ms with the last list.
TEST_F(ProfileStoreTest, ThreeQuickSchedulesGiveOneWriteOfTheLast)
{
    ManualClock clock;
    ProfileStore store(m_path, 100ms, clock.source());
    store.schedule(profilesNamed({"Eins"}));
    clock.advance(60ms);
    store.schedule(profilesNamed({"Eins", "Zwei"}));
    clock.advance(60ms);
    store.schedule(profilesNamed({"Eins", "Zwei", "Drei"}));
    // Each schedule restarts the delay: the first two never reached theirs.
    clock.advance(99ms);
    EXPECT_FALSE(QFileInfo::exists(m_path));

    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return m_log.countStartingWith(writtenPrefix) > 0; }));
    // Nothing is left to write: the flush writes nothing more.
    store.flush().waitForFinished();
    EXPECT_EQ(m_log.countStartingWith(writtenPrefix), 1);
    EXPECT_EQ(namesInFile(m_path), QStringList({"Eins", "Zwei", "Drei"}));
}

// The flush writes at once and needs no event loop. The debounced deadline passing later causes no
// second write, since the flush already emptied the pending snapshot.
TEST_F(ProfileStoreTest, ScheduleThenFlushWritesOnceAndAtOnce)
{
    ManualClock clock;
    ProfileStore store(m_path, 100ms, clock.source());
    store.schedule(profilesNamed({"Eins"}));
    // No event loop runs here: the flush needs none, as when the GUI thread blocks on it at quit.
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Eins")));
    // The debounced write's time comes and goes without a second write.
    clock.advance(1h);
    store.flush().waitForFinished();
    EXPECT_EQ(m_log.countStartingWith(writtenPrefix), 1);
}

TEST_F(ProfileStoreTest, AScheduleFromAnotherThreadIsWrittenByTheFlush)
{
    ProfileStore store(m_path, std::chrono::hours(1));
    // A schedule made on another thread is still picked up by a flush on this one.
    std::thread other([&] { store.schedule(profilesNamed({"Von woanders"})); });
    other.join();
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Von woanders")));
}

TEST_F(ProfileStoreTest, TheFirstWriteCreatesMissingFolders)
{
    // Three folders that do not exist yet; the write must create them all.
    const QString deep = m_root.filePath(QStringLiteral("a/b/c/profiles.json"));
    ProfileStore store(deep);
    store.schedule(profilesNamed({"Tief"}));
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(deep), QStringList(QStringLiteral("Tief")));
}

// Returns the permission and special bits of the path itself, not of a symlink's target; the
// zero-initialized struct gives 0 when lstat fails.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

TEST_F(ProfileStoreTest, TheDataFolderAndTheFilesArePrivateWhicheverStoreWritesFirst)
{
    // Under umask 022 new folders would get 0755 and files 0644, so the 0700 and 0600 checked
    // below show that the stores set the modes themselves.
    const mode_t previousMask = ::umask(022);
    // The profile store first, into folders that do not exist yet.
    const QString profilesFirst = m_root.filePath(QStringLiteral("one/Korvane/profiles.json"));
    {
        ProfileStore store(profilesFirst);
        store.schedule(profilesNamed({"Eins"}));
        store.flush().waitForFinished();
    }
    // The known-hosts service writes into the folder the profile store created, checking that it
    // keeps the folder's mode and makes its own files private.
    KnownHostsService(m_root.filePath(QStringLiteral("one/Korvane/known_hosts.json"))).save({});
    // The known-hosts store first; the profile store then replaces a file that an older version left readable.
    const QString hostsFirst = m_root.filePath(QStringLiteral("two/Korvane/profiles.json"));
    KnownHostsService(m_root.filePath(QStringLiteral("two/Korvane/known_hosts.json"))).save({});
    writeFile(hostsFirst, "[]");
    // The profile file starts out readable by others, so the later check shows the write tightened
    // it.
    ASSERT_EQ(modeOf(hostsFirst), 0644u);
    {
        ProfileStore store(hostsFirst);
        store.schedule(profilesNamed({"Zwei"}));
        store.flush().waitForFinished();
    }
    ::umask(previousMask);

    for (const QString &profiles : {profilesFirst, hostsFirst}) {
        const QDir folder = QFileInfo(profiles).dir();
        SCOPED_TRACE(folder.path().toStdString());
        EXPECT_EQ(modeOf(folder.path()), 0700u);
        EXPECT_EQ(modeOf(profiles), 0600u);
        EXPECT_EQ(modeOf(folder.filePath(QStringLiteral("known_hosts.json"))), 0600u);
        EXPECT_EQ(modeOf(folder.filePath(QStringLiteral("known_hosts"))), 0600u);
    }
    // The intermediate folder "one", created by the profile store, is private too.
    EXPECT_EQ(modeOf(m_root.filePath(QStringLiteral("one"))), 0700u);
    EXPECT_EQ(namesInFile(hostsFirst), QStringList(QStringLiteral("Zwei")));
}

// The lenient offset puts the UTC time before year 1 (00:30 at +01:00 is 23:30 UTC the day
// before). For the optional lastConnectedAt, the value is dropped on reading, so the file written
// next loads again.
TEST_F(ProfileStoreTest, ADateThatCouldNotBeWrittenBackIsNeitherReadNorWritten)
{
    QJsonObject profile = profileNamed(QStringLiteral("Alt")).toJson();
    // The lenient date is dropped at reading, so the file saved next loads again.
    profile.insert(QStringLiteral("lastConnectedAt"), QStringLiteral("0001-01-01T00:30:00+01:00"));
    writeFile(m_path, QJsonDocument(QJsonObject{{QStringLiteral("schemaVersion"), 1},
                                                {QStringLiteral("profiles"), QJsonArray{profile}}})
                          .toJson());
    {
        ProfileStore store(m_path);
        QList<SSHProfile> loaded = loadNow(store);
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_FALSE(loaded.first().lastConnectedAt.has_value());
        store.schedule(loaded);
        store.flush().waitForFinished();
    }
    ProfileStore reread(m_path);
    EXPECT_EQ(namesIn(loadNow(reread)), QStringList(QStringLiteral("Alt")));

    // A required date out of range fails the load and leaves the file as it is.
    profile.insert(QStringLiteral("createdAt"), QStringLiteral("0001-01-01T00:30:00+01:00"));
    const QByteArray outOfRange = QJsonDocument(QJsonArray{profile}).toJson();
    writeFile(m_path, outOfRange);
    // The same value in the required createdAt fails the whole load, and the file keeps its bytes.
    EXPECT_THROW(loadNow(reread), ProfileStoreError);
    EXPECT_EQ(readAll(m_path), outOfRange);

    // A list holding a date that cannot be written is refused whole; the file keeps what it had.
    const QString other = m_root.filePath(QStringLiteral("other/profiles.json"));
    ProfileStore store(other);
    store.schedule(profilesNamed({"Gut"}));
    store.flush().waitForFinished();
    QList<SSHProfile> broken = profilesNamed({"Gut", "Kaputt"});
    // An invalid createdAt makes the whole list unwritable: the commit fails with one logged line,
    // and the file keeps the previous list.
    broken[1].createdAt = QDateTime();
    store.schedule(broken);
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(other), QStringList(QStringLiteral("Gut")));
    EXPECT_EQ(m_log.countStartingWith(failedPrefix + QStringLiteral(": an invalid date")), 1);
}

// The store is destroyed long before its hour-long debounce ends, and the destructor writes the
// pending snapshot.
TEST_F(ProfileStoreTest, APendingSnapshotIsWrittenWhenTheStoreGoesAway)
{
    {
        ProfileStore store(m_path, std::chrono::hours(1));
        store.schedule(profilesNamed({"Zuletzt"}));
    }
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Zuletzt")));
}

// A write that fails leaves the old file and no other file behind, logs one error, and is retried
// by the next flush with no new schedule.
TEST_F(ProfileStoreTest, AFailedWriteKeepsTheOldFileAndIsRetried)
{
    ProfileStore store(m_path, std::chrono::hours(1));
    store.schedule(profilesNamed({"Alt"}));
    store.flush().waitForFinished();
    const QByteArray before = readAll(m_path);

    QList<SSHProfile> bigger;
    for (int index = 0; index < 50; ++index)
        bigger.append(profileNamed(QStringLiteral("Profil %1").arg(index)));

    // Files may not grow beyond the current one: the write of the larger list fails with EFBIG, even as root.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    // The limit is the current file's size, so the 50-profile list cannot be written, while the
    // old file stays as it is.
    limited.rlim_cur = rlim_t(before.size());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    store.schedule(bigger);
    store.flush().waitForFinished();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);

    EXPECT_EQ(m_log.countStartingWith(failedPrefix), 1);
    EXPECT_EQ(m_log.count([](const LogRecord &record) {
        return record.category == QStringLiteral("Profiles") && record.level == LogLevel::error;
    }),
              1);
    EXPECT_EQ(readAll(m_path), before);
    EXPECT_EQ(QFileInfo(m_path).dir().entryList(QDir::Files), QStringList(QStringLiteral("profiles.json")));

    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(m_path).size(), 50);
}

// A plain file named "blocked" takes the folder's place, so creating the folder and the first
// write fail.
TEST_F(ProfileStoreTest, ANewerSnapshotReplacesOneWhoseWriteFailed)
{
    // A folder that cannot be created: its place is taken by a file.
    writeFile(m_root.filePath(QStringLiteral("blocked")), "kein Ordner");
    const QString path = m_root.filePath(QStringLiteral("blocked/profiles.json"));
    ProfileStore store(path, std::chrono::hours(1));
    store.schedule(profilesNamed({"Erst"}));
    store.flush().waitForFinished();
    EXPECT_EQ(m_log.countStartingWith(failedPrefix), 1);

    // The newer snapshot replaces the failed one, so once the obstacle is gone the flush writes
    // "Dann", not "Erst".
    store.schedule(profilesNamed({"Dann"}));
    QFile::remove(m_root.filePath(QStringLiteral("blocked")));
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(path), QStringList(QStringLiteral("Dann")));
}

TEST_F(ProfileStoreTest, AFileThatCannotBeReadIsAReadErrorAndIsKeptAsideToo)
{
    // A folder takes the place of the profile file, so opening it for reading fails with
    // readFailed rather than invalidData.
    ASSERT_TRUE(QDir().mkpath(m_path));
    ProfileStore store(m_path);
    try {
        loadNow(store);
        FAIL() << "load succeeded";
    } catch (const ProfileStoreError &error) {
        EXPECT_EQ(error.kind(), ProfileStoreError::Kind::readFailed);
        EXPECT_THAT(error.errorDescription().toStdString(), ::testing::HasSubstr("konnte nicht gelesen werden"));
    }

    store.schedule(profilesNamed({"Neu"}));
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Neu")));
    // The folder that was in the way is moved aside under the unreadable name before the new file
    // is written.
    EXPECT_EQ(QFileInfo(m_path).dir().entryList({QStringLiteral("profiles.unreadable-*")}, QDir::Dirs).size(), 1);
}
