#include "Korvane/Profiles/ProfileStore.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/ProfileStoreError.h"
#include "support/LogCapture.h"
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

using namespace std::chrono_literals;

namespace {

const QString writtenPrefix = QStringLiteral("ProfileStore wrote");
const QString failedPrefix = QStringLiteral("ProfileStore commit failed");

SSHProfile profileNamed(const QString &name)
{
    SSHProfile profile = SSHProfile::make(name, IsoDate::parse(QStringLiteral("2024-05-01T12:00:00Z")).value());
    profile.host = QStringLiteral("host.example.org");
    profile.username = QStringLiteral("anna");
    return profile;
}

QList<SSHProfile> profilesNamed(std::initializer_list<const char *> names)
{
    QList<SSHProfile> profiles;
    for (const char *name : names)
        profiles.append(profileNamed(QString::fromUtf8(name)));
    return profiles;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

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
    EXPECT_EQ(ProfileStore::defaultStoreURL(), qEnvironmentVariable("XDG_DATA_HOME") + "/Korvane/profiles.json");
    EXPECT_EQ(ProfileStore(m_path).debounce(), 500ms);
}

TEST_F(ProfileStoreTest, WithoutAFileLoadGivesNothingAndFlushTouchesNothing)
{
    ProfileStore store(m_path);
    EXPECT_TRUE(loadNow(store).isEmpty());
    store.flush().waitForFinished();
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
    EXPECT_THAT(data.toStdString(), ::testing::StartsWith("{\n    \"profiles\": ["));
    EXPECT_LT(data.indexOf("\"profiles\""), data.indexOf("\"schemaVersion\": 1"));
    EXPECT_TRUE(data.contains(R"("privateKeyPath": "\/home\/anna\/.ssh\/id_rsa")"));
    EXPECT_TRUE(data.contains(R"("name": "Web\/Prod")"));
    EXPECT_TRUE(data.contains(R"("lastConnectedAt": "2024-06-01T08:09:10Z")"));
    EXPECT_EQ(data.count("lastConnectedAt"), 1);

    // Every object's keys in ascending order.
    const QJsonObject first =
        QJsonDocument::fromJson(data).object().value(QStringLiteral("profiles")).toArray().first().toObject();
    QList<qsizetype> positions;
    const QByteArray firstProfileText = data.left(data.indexOf("\"name\": \"Zweites\""));
    for (const QString &key : first.keys())
        positions.append(firstProfileText.indexOf("\"" + key.toUtf8() + "\":"));
    EXPECT_TRUE(std::is_sorted(positions.cbegin(), positions.cend()));
    EXPECT_THAT(first.keys(), ::testing::ElementsAre("authenticationMethod", "colorizePrompt", "connectionCount",
                                                     "createdAt", "forwardSSHAgent", "host", "id", "name", "port",
                                                     "postLoginCommand", "privateKeyPath", "remoteBookmarks",
                                                     "sftpStartDirectory", "tunnelRules", "updatedAt", "username"));

    ProfileStore reader(m_path);
    EXPECT_EQ(loadNow(reader), profiles);
}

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

TEST_F(ProfileStoreTest, ALoadErrorNamesTheFileAndTheProblemInGerman)
{
    writeFile(m_path, R"({"schemaVersion": 1, "profiles": [{"id": "kaputt"}]})");
    ProfileStore store(m_path);
    try {
        loadNow(store);
        FAIL() << "load succeeded";
    } catch (const ProfileStoreError &error) {
        EXPECT_EQ(error.kind(), ProfileStoreError::Kind::invalidData);
        EXPECT_THAT(error.errorDescription().toStdString(),
                    ::testing::StartsWith("Die Profildatei „" + m_path.toStdString() + "“ enthält ungültige Daten ("));
        EXPECT_THAT(error.debugDescription().toStdString(), ::testing::HasSubstr("profiles[0].id"));
    }
}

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

TEST_F(ProfileStoreTest, ThreeQuickSchedulesGiveOneWriteOfTheLast)
{
    ProfileStore store(m_path, 100ms);
    store.schedule(profilesNamed({"Eins"}));
    store.schedule(profilesNamed({"Eins", "Zwei"}));
    store.schedule(profilesNamed({"Eins", "Zwei", "Drei"}));
    EXPECT_FALSE(QFileInfo::exists(m_path));

    ASSERT_TRUE(waitUntil([&] { return m_log.countStartingWith(writtenPrefix) > 0; }));
    QThread::msleep(300);
    EXPECT_EQ(m_log.countStartingWith(writtenPrefix), 1);
    EXPECT_EQ(namesInFile(m_path), QStringList({"Eins", "Zwei", "Drei"}));
}

TEST_F(ProfileStoreTest, ScheduleThenFlushWritesOnceAndAtOnce)
{
    ProfileStore store(m_path, 100ms);
    store.schedule(profilesNamed({"Eins"}));
    // No event loop runs here: the flush needs none, as when the GUI thread blocks on it at quit.
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Eins")));
    QThread::msleep(300);
    EXPECT_EQ(m_log.countStartingWith(writtenPrefix), 1);
}

TEST_F(ProfileStoreTest, AScheduleFromAnotherThreadIsWrittenByTheFlush)
{
    ProfileStore store(m_path, std::chrono::hours(1));
    std::thread other([&] { store.schedule(profilesNamed({"Von woanders"})); });
    other.join();
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Von woanders")));
}

TEST_F(ProfileStoreTest, TheFirstWriteCreatesMissingFolders)
{
    const QString deep = m_root.filePath(QStringLiteral("a/b/c/profiles.json"));
    ProfileStore store(deep);
    store.schedule(profilesNamed({"Tief"}));
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(deep), QStringList(QStringLiteral("Tief")));
}

TEST_F(ProfileStoreTest, APendingSnapshotIsWrittenWhenTheStoreGoesAway)
{
    {
        ProfileStore store(m_path, std::chrono::hours(1));
        store.schedule(profilesNamed({"Zuletzt"}));
    }
    EXPECT_EQ(namesInFile(m_path), QStringList(QStringLiteral("Zuletzt")));
}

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

TEST_F(ProfileStoreTest, ANewerSnapshotReplacesOneWhoseWriteFailed)
{
    // A folder that cannot be created: its place is taken by a file.
    writeFile(m_root.filePath(QStringLiteral("blocked")), "kein Ordner");
    const QString path = m_root.filePath(QStringLiteral("blocked/profiles.json"));
    ProfileStore store(path, std::chrono::hours(1));
    store.schedule(profilesNamed({"Erst"}));
    store.flush().waitForFinished();
    EXPECT_EQ(m_log.countStartingWith(failedPrefix), 1);

    store.schedule(profilesNamed({"Dann"}));
    QFile::remove(m_root.filePath(QStringLiteral("blocked")));
    store.flush().waitForFinished();
    EXPECT_EQ(namesInFile(path), QStringList(QStringLiteral("Dann")));
}

TEST_F(ProfileStoreTest, AFileThatCannotBeReadIsAReadErrorAndIsKeptAsideToo)
{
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
    EXPECT_EQ(QFileInfo(m_path).dir().entryList({QStringLiteral("profiles.unreadable-*")}, QDir::Dirs).size(), 1);
}
