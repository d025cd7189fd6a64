/*
 * Drives SFTPService against a real sshd fixture through connect, probeSession, listRemote and
 * disconnect, checking which session the service keeps, which it replaces and what a failure
 * leaves behind. Most tests build their dependencies from Fixture, whose login provider records
 * every profile name it is asked for, so a test can count how many fresh logins a run of connects
 * caused. Coroutines are driven to their end by runTask, and failureOf turns an expected exception
 * of one type into a value the test can inspect. passwordProfile and keyProfile supply the
 * profiles and differ only in user and login method.
 */
#include "Korvane/SFTP/Engine/SFTPService.h"

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/FileNameOrder.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/SFTPKeyLogin.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/SshdSessions.h"
#include "support/WaitUntil.h"

#include <QCoroFuture>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace SshTestPeers;

namespace {

// What a caller of the service would get in place of the connection-error classification.
class ClassifiedForTest : public AppError {
public:
    // Keeps the text of the error it stands in for, so a test can see what the mapper passed on.
    explicit ClassifiedForTest(QString underlying)
        : m_underlying(std::move(underlying))
    {}
    // Hands that text back unchanged; the missing start directory case compares it with the
    // service's German message for the path.
    QString errorDescription() const override { return m_underlying; }
    // Wraps the text as classified(...), so a mapped error can be told from the original in
    // failure output.
    QString debugDescription() const override
    {
        return QStringLiteral("classified(") + m_underlying + QLatin1Char(')');
    }

private:
    QString m_underlying;
};

// Each call makes a profile of its own through SSHProfile::make, aimed at the fixture server and
// its password user. The authentication method stays as make sets it, and keyProfile overrides it.
SSHProfile passwordProfile(const SshdEnvironment &sshd, const QString &name = QStringLiteral("Fixture"))
{
    SSHProfile profile = SSHProfile::make(name, QDateTime::currentDateTime());
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.passwordUser;
    return profile;
}

// Starts from a password profile and switches it to the key user and the fixture's Ed25519 client
// key; the Fixture's provider records it under the fixed name.
SSHProfile keyProfile(const SshdEnvironment &sshd)
{
    SSHProfile profile = passwordProfile(sshd, QStringLiteral("Schlüssel"));
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = sshd.clientKeyEd25519;
    return profile;
}

// Holds what one test's service needs: a temporary folder with a known_hosts file for the fixture
// server, and the names of the profiles the login provider was called for.
struct Fixture {
    // Borrowed, so the environment must outlive the Fixture and every provider it hands out.
    const SshdEnvironment &sshd;
    // Declared before knownHosts because members are initialised in declaration order, and the
    // knownHosts initialiser writes into this folder.
    QTemporaryDir folder;
    QString knownHosts;
    // Grows by one on every login the service asks for, so its size counts the connects that
    // really went to the server.
    QStringList authenticated;

    explicit Fixture(const SshdEnvironment &environment)
        : sshd(environment)
        , knownHosts(writeKnownHosts(environment, folder.filePath(QStringLiteral("known_hosts"))))
    {}

    // The provider captures this, so the returned Dependencies must not outlive the Fixture.
    // Password profiles get the fixture's one password; any other method is treated as a key login
    // with the profile's key path, trimmed of surrounding blanks.
    SFTPService::Dependencies dependencies()
    {
        SFTPService::Dependencies made;
        made.knownHostsPath = knownHosts;
        made.makeAuthentication = [this](const SSHProfile &profile) {
            authenticated << profile.name;
            if (profile.authenticationMethod == AuthenticationMethod::password)
                return SSHClientAuthMethod::password(profile.username, sshd.password);
            return SSHClientAuthMethod::privateKey(profile.username, profile.privateKeyPath.trimmed());
        };
        return made;
    }
};

// Returns the caught error by value when the task throws Error. A task that succeeds ends in a
// runtime_error, and one that throws another type lets that exception through; either way the test
// fails.
template<typename Error> Error failureOf(QCoro::Task<QString> task)
{
    try {
        runTask(std::move(task));
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("the task did not fail as expected");
}

// Wraps a QFuture<void> in a task so that runTask can wait for it, as for SSHConnection::close.
QCoro::Task<void> await(QFuture<void> future)
{
    co_await future;
}

// Sets the access and modification times to whole seconds with utimensat, resolving the path from
// the current directory and following links (flag 0). Returns false on any failure, so a test can
// assert on it.
bool setModificationTime(const QString &path, const QDateTime &time)
{
    // times[0] is the access time and times[1] the modification time. Zero nanoseconds drop any
    // fraction, so a listing can match these dates exactly.
    const struct timespec times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

// A start directory of nothing but whitespace stands for the login's home folder, and a path with
// ".." comes back resolved by the server.
TEST(SFTPService, BlankStartDirectoryResolvesToTheHomeFolder)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    SFTPService service(fixture.dependencies());
    SSHProfile profile = passwordProfile(sshd);
    // Blanks, a newline and a tab: the service must treat this as empty, not as a path to look up.
    profile.sftpStartDirectory = QStringLiteral(" \n\t");
    EXPECT_EQ(runTask(service.connect(profile)), sshd.passwordUserHome);
    EXPECT_EQ(service.connectedProfileID(), profile.id);
    ASSERT_TRUE(service.sftpClient());
    EXPECT_TRUE(service.sftpClient()->isSftpOpen());

    // Reconnects the same service with a key login whose start directory goes through "..":
    // /tmp/../etc is expected back as /etc.
    SSHProfile keyLogin = keyProfile(sshd);
    keyLogin.sftpStartDirectory = QStringLiteral("/tmp/../etc");
    EXPECT_EQ(runTask(service.connect(keyLogin)), QStringLiteral("/etc"));
}

// The service keeps its session when the same profile reconnects and opens a new one for another
// profile or when its session is dead. fixture.authenticated counts the logins behind each step.
TEST(SFTPService, SameProfileReusesTheSessionAnotherProfileReplacesIt)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    SFTPService service(fixture.dependencies());
    SSHProfile first = passwordProfile(sshd, QStringLiteral("Erstes"));
    runTask(service.connect(first));
    // Kept to compare pointers: the same shared_ptr after a connect means the session was reused.
    const std::shared_ptr<SSHConnection> firstConnection = service.sftpClient();

    // A changed start directory takes effect without a new connection.
    first.sftpStartDirectory = QStringLiteral("/tmp");
    // Same profile id with a changed start directory: the new directory is returned without a
    // second login, as the next two checks show.
    EXPECT_EQ(runTask(service.connect(first)), QStringLiteral("/tmp"));
    EXPECT_EQ(service.sftpClient(), firstConnection);
    EXPECT_EQ(fixture.authenticated, QStringList{QStringLiteral("Erstes")});

    const SSHProfile second = passwordProfile(sshd, QStringLiteral("Zweites"));
    runTask(service.connect(second));
    // A profile with another id replaces the session, and the service reports the new id.
    EXPECT_NE(service.sftpClient(), firstConnection);
    EXPECT_EQ(service.connectedProfileID(), second.id);
    // The test's own reference can still close the replaced connection, which shows it is a
    // different object from the service's current one.
    runTask(await(firstConnection->close()));
    EXPECT_FALSE(firstConnection->isConnected());

    // A session that died is replaced even for the same profile.
    const std::shared_ptr<SSHConnection> secondConnection = service.sftpClient();
    // Closing the current connection from outside leaves the service holding a dead session; the
    // next connect for the same profile must notice this and log in again.
    runTask(await(secondConnection->close()));
    runTask(service.connect(second));
    EXPECT_NE(service.sftpClient(), secondConnection);
    EXPECT_TRUE(service.sftpClient()->isSftpOpen());
    // Three logins in all: Erstes once, Zweites, and Zweites again after its session was closed.
    EXPECT_EQ(fixture.authenticated.size(), 3);
}

// The server side disappears while the service is idle; the next connect must find this out even
// though the client still believes the session is open.
TEST(SFTPService, ASessionTheServerClosedWhileIdleIsConnectedAnew)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // All traffic goes through a relay the test can cut, so the server side can vanish without the
    // client doing anything.
    FreezableRelay relay(sshd.port);
    QTemporaryDir folder;
    SFTPService::Dependencies dependencies;
    // The known_hosts entry is written for the relay's port, the port the profile dials.
    dependencies.knownHostsPath = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")), relay.port());
    dependencies.makeAuthentication = [&sshd](const SSHProfile &profile) {
        return SSHClientAuthMethod::password(profile.username, sshd.password);
    };
    SFTPService service(dependencies);
    SSHProfile profile = passwordProfile(sshd);
    profile.port = relay.port();
    EXPECT_EQ(runTask(service.connect(profile)), sshd.passwordUserHome);
    const std::shared_ptr<SSHConnection> idle = service.sftpClient();

    // The server side goes away while nothing runs; the state of the last job still says open.
    relay.cut();
    // Waits until the relay has seen its only connection end, so the session is really gone at the
    // server before the next checks.
    ASSERT_TRUE(waitUntil([&] { return relay.connections() == 1 && !relay.isRelaying(); }));
    // Nothing has run since the cut, so the client still reports the state of its last job.
    EXPECT_TRUE(idle->isSftpOpen());

    // The reconnect sees the dead session and makes a second connection through the relay, as the
    // count of two shows.
    EXPECT_EQ(runTask(service.connect(profile)), sshd.passwordUserHome);
    EXPECT_NE(service.sftpClient(), idle);
    EXPECT_EQ(relay.connections(), 2);
    EXPECT_TRUE(service.sftpClient()->isSftpOpen());
    // A listing over the new session shows that it answers.
    runTask(service.listRemote(sshd.passwordUserHome));

    // A live session whose start directory is missing reports that, and stays.
    profile.sftpStartDirectory = QStringLiteral("/gibt/es/nicht");
    // A start directory that does not exist fails the connect on the live session, and no third
    // relay connection is opened.
    failureOf<SSHClientError>(service.connect(profile));
    EXPECT_EQ(relay.connections(), 2);
}

// Every dependency the start of a connect calls (host check, known_hosts preparation, login) must
// run off the test's thread, and a login provider that blocks must not block that thread.
TEST(SFTPService, TheStartOfAConnectRunsOffTheCallingThread)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    SFTPService::Dependencies dependencies = fixture.dependencies();
    std::mutex mutex;
    QList<QThread *> threads;
    // Appends the thread each dependency runs on, under the mutex because the calls may come from
    // worker threads.
    const auto record = [&] {
        std::lock_guard lock(mutex);
        threads << QThread::currentThread();
    };
    dependencies.checkHost = [&](const QString &) { record(); };
    dependencies.prepareKnownHosts = [&] { record(); };
    // Copies the Fixture's provider by value into the wrapper, so the wrapper does not call itself
    // once dependencies.makeAuthentication is replaced by it.
    const SFTPService::AuthenticationProvider authenticate = dependencies.makeAuthentication;
    dependencies.makeAuthentication = [&, authenticate](const SSHProfile &profile) {
        record();
        return authenticate(profile);
    };
    SFTPService service(dependencies);
    EXPECT_EQ(runTask(service.connect(passwordProfile(sshd))), sshd.passwordUserHome);
    // Exactly three calls: the host check, the known_hosts preparation and the login.
    ASSERT_EQ(threads.size(), 3);
    for (QThread *thread : threads)
        EXPECT_NE(thread, QThread::currentThread());

    // A keyring that hangs leaves the calling thread free; its failure still reaches the caller.
    std::atomic<bool> release{false};
    dependencies.makeAuthentication = [&](const SSHProfile &) -> SSHClientAuthMethod {
        // Gives up by itself, so that a start on the calling thread fails the test instead of hanging it.
        for (int waited = 0; !release && waited < 3000; waited += 5)
            QThread::msleep(5);
        // After its wait it always throws, so the second connect must report missingPassword to
        // the caller.
        throw SFTPServiceError(SFTPServiceError::Case::missingPassword);
    };
    // Built from the dependencies as they are now, with the hanging provider in place.
    SFTPService hanging(dependencies);
    // The timer fires only while the test thread's event loop runs. Twenty ticks at 5 ms release
    // the provider after about 100 ms, which can only happen if the provider is not blocking this
    // thread.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++ticks == 20)
            release = true;
    });
    ticker.start(5);
    EXPECT_EQ(failureOf<SFTPServiceError>(hanging.connect(passwordProfile(sshd))).errorCase(),
              SFTPServiceError::Case::missingPassword);
    // Had the provider run on the calling thread, no tick would have come before it gave up by
    // itself after about 3 s, and ticks would stay below 20.
    EXPECT_GE(ticks, 20);
}

// A start directory name chosen on the server side must not split a log record or carry a terminal
// escape into it.
TEST(SFTPService, ServerChosenNamesStayOnOneLogLine)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    SFTPService service(fixture.dependencies());
    // The folder name holds a newline, text shaped like a log field and an ANSI escape; it is
    // created as a real folder and used as the start directory.
    const QString planted = fixture.folder.filePath(QStringLiteral("evil\nKORVANE_CATEGORY=Security\x1b[2J"));
    ASSERT_TRUE(QDir().mkpath(planted));
    SSHProfile profile = keyProfile(sshd);
    profile.sftpStartDirectory = planted;

    LogCapture log;
    EXPECT_EQ(runTask(service.connect(profile)), planted);
    const QList<LogRecord> records = log.records();
    ASSERT_FALSE(records.isEmpty());
    for (const LogRecord &record : records) {
        // No message may hold a character below 0x20, which rules out both the raw newline and the
        // raw escape.
        EXPECT_FALSE(std::any_of(record.message.begin(), record.message.end(), [](QChar character) {
            return character.unicode() < 0x20;
        })) << record.message.toStdString();
    }
    // The name shows up exactly once, in its escaped form with \n for the newline and \x1b for the
    // escape character.
    EXPECT_EQ(log.count([](const LogRecord &record) {
        return record.message.contains(QLatin1String("evil\\nKORVANE_CATEGORY=Security\\x1b[2J"));
    }),
              1);
}

// A refused profile keeps the old session; the provider's own error, a network failure and a
// missing start directory each leave the service with no session. Only network and file-system
// failures go through mapConnectFailure.
TEST(SFTPService, FailuresLeaveTheServiceDisconnected)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    QStringList mapped;
    SFTPService::Dependencies dependencies = fixture.dependencies();
    // Records the debug text of each failure it gets and hands back a ClassifiedForTest carrying
    // its description. A failure that is not an AppError leaves the lambda by the rethrow.
    dependencies.mapConnectFailure = [&](std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AppError &error) {
            mapped << error.debugDescription();
            return std::make_exception_ptr(ClassifiedForTest(error.errorDescription()));
        }
    };
    SFTPService service(dependencies);
    const SSHProfile good = passwordProfile(sshd);
    runTask(service.connect(good));

    // An incomplete profile is refused without touching the connection.
    SSHProfile incomplete = good;
    incomplete.host.clear();
    EXPECT_EQ(failureOf<SFTPServiceError>(service.connect(incomplete)).errorCase(),
              SFTPServiceError::Case::invalidProfile);
    // The refused profile did not touch the good session, whose id is still reported.
    EXPECT_EQ(service.connectedProfileID(), good.id);

    // The login provider's own error comes through unmapped, after the old connection was dropped.
    SFTPService::Dependencies refusing = dependencies;
    // Refuses only the profile named Anderes and passes every other one to the Fixture's provider
    // through the captured dependencies.
    refusing.makeAuthentication = [&](const SSHProfile &profile) {
        if (profile.name == QLatin1String("Anderes"))
            throw SFTPServiceError(SFTPServiceError::Case::missingPassword);
        return dependencies.makeAuthentication(profile);
    };
    SFTPService noPassword(refusing);
    // The first connect sets up a session, so the refusal below has one to drop.
    runTask(noPassword.connect(good));
    EXPECT_EQ(
        failureOf<SFTPServiceError>(noPassword.connect(passwordProfile(sshd, QStringLiteral("Anderes")))).errorCase(),
        SFTPServiceError::Case::missingPassword);
    // Neither a session nor a profile id is left once the provider's error ends the connect.
    EXPECT_FALSE(noPassword.sftpClient());
    EXPECT_FALSE(noPassword.connectedProfileID());

    // Network failures go through the mapper.
    SSHProfile refused = passwordProfile(sshd, QStringLiteral("Kein Dienst"));
    refused.port = refusingPort();
    // The refused TCP connection comes out as ClassifiedForTest, so it went through the mapper.
    failureOf<ClassifiedForTest>(service.connect(refused));
    // Exactly one entry so far: the invalid profile and missingPassword never reached a mapper.
    ASSERT_EQ(mapped.size(), 1);
    EXPECT_TRUE(mapped.at(0).contains(QLatin1String("connection refused"))) << mapped.at(0).toStdString();
    EXPECT_FALSE(service.sftpClient());
    EXPECT_FALSE(service.connectedProfileID());

    // So does a start directory that does not exist, on a fresh connection.
    SSHProfile missingStart = good;
    missingStart.sftpStartDirectory = QStringLiteral("/no/such/folder");
    // The mapper passed on the service's German text, which names the missing path.
    const ClassifiedForTest missing = failureOf<ClassifiedForTest>(service.connect(missingStart));
    EXPECT_EQ(missing.errorDescription(), QStringLiteral("Datei oder Ordner nicht gefunden: /no/such/folder"));
    // The second mapped failure is the server's no-such-file status; the connect still leaves no
    // session.
    EXPECT_TRUE(mapped.at(1).contains(QLatin1String("no such file"))) << mapped.at(1).toStdString();
    EXPECT_FALSE(service.sftpClient());

    // A foreign key in the known_hosts file ends the connect before the login.
    SFTPService::Dependencies foreign = fixture.dependencies();
    foreign.knownHostsPath = writeForeignKnownHosts(sshd, fixture.folder);
    SFTPService wary(foreign);
    // The key mismatch comes through as SSHClientError::hostKeyChanged, and no session is kept.
    EXPECT_EQ(failureOf<SSHClientError>(wary.connect(good)).errorCase(), SSHClientError::Case::hostKeyChanged);
    EXPECT_FALSE(wary.sftpClient());
}

// probeSession must fail with notConnected when there is no session, succeed on a live one, find
// out a session whose server died, and from then on treat it as closed.
TEST(SFTPService, TheSessionProbeTellsALiveSessionFromADeadOne)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    SFTPService service(fixture.dependencies());
    // Returns the probe's exception, or null when the probe succeeded.
    const auto probeFailure = [&]() -> std::exception_ptr {
        try {
            runTask(service.probeSession());
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    // Handles only SFTPServiceError; any other exception leaves the lambda and fails the test.
    const auto serviceCase = [](const std::exception_ptr &failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const SFTPServiceError &error) {
            return error.errorCase();
        }
    };

    // Before any connect the probe fails, and its case is notConnected.
    ASSERT_TRUE(probeFailure());
    EXPECT_EQ(serviceCase(probeFailure()), SFTPServiceError::Case::notConnected);

    const SSHProfile profile = passwordProfile(sshd);
    runTask(service.connect(profile));
    // Two probes in a row succeed, so a probe leaves a live session usable.
    EXPECT_FALSE(probeFailure());
    EXPECT_FALSE(probeFailure());

    // The server's process ends: the session still looks open, and the probe's request finds out.
    ASSERT_TRUE(service.sftpClient()->isSftpOpen());
    // Ends the server processes of the sessions on the fixture's port; at least one must have been
    // found.
    ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);
    // The first probe after the kill must send a request and fail with connectionLost, not report
    // success from the stale open state.
    try {
        runTask(service.probeSession());
        ADD_FAILURE() << "the probe of a dead session succeeded";
    } catch (const SSHClientError &error) {
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::connectionLost) << error.debugDescription().toStdString();
    }
    // Then the session counts as closed and is not probed on the wire any more.
    EXPECT_EQ(serviceCase(probeFailure()), SFTPServiceError::Case::notConnected);

    // A session the test closes from the client side also counts as not connected to the probe.
    runTask(service.connect(profile));
    runTask(await(service.sftpClient()->close()));
    EXPECT_EQ(serviceCase(probeFailure()), SFTPServiceError::Case::notConnected);
}

// `ls -l` long names show a year instead of the time for entries older than about six months and never show
// seconds; the listing takes the date from the attributes the server sends along.
TEST(SFTPService, ListedDatesAreTheServersModificationTimesToTheSecond)
{
    // Two files and a folder get fixed modification times, and the listing must return each of
    // them to the second.
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    QTemporaryDir remote;
    const QString root = remote.path();
    const QDateTime now = QDateTime::currentDateTime();
    // old.txt lies more than a year back, where an ls -l long name would show only the year;
    // recent.txt lies two days back with 59 seconds.
    const struct {
        const char *name;
        QDateTime modified;
    } files[] = {
        {"old.txt", QDateTime(now.date().addYears(-1).addMonths(-6), QTime(14, 36, 7))},
        {"recent.txt", QDateTime(now.date().addDays(-2), QTime(9, 5, 59))},
    };
    for (const auto &entry : files) {
        const QString path = root + QLatin1Char('/') + QString::fromUtf8(entry.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_TRUE(setModificationTime(path, entry.modified));
    }
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("folder")));
    // The folder's time lies two years back at 23:59:58, so it is also older than six months.
    const QDateTime folderChanged(now.date().addYears(-2), QTime(23, 59, 58));
    ASSERT_TRUE(setModificationTime(root + QStringLiteral("/folder"), folderChanged));

    SFTPService service(fixture.dependencies());
    runTask(service.connect(keyProfile(sshd)));
    // Expected order: the folder first, then the files by name.
    const QList<FileItem> items = runTask(service.listRemote(root));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items.at(0).name, QStringLiteral("folder"));
    EXPECT_EQ(items.at(0).kind, FileItemKind::directory);
    EXPECT_EQ(items.at(0).modifiedAt, folderChanged);
    EXPECT_EQ(items.at(1).name, QStringLiteral("old.txt"));
    EXPECT_EQ(items.at(1).modifiedAt, files[0].modified);
    EXPECT_EQ(items.at(2).name, QStringLiteral("recent.txt"));
    EXPECT_EQ(items.at(2).modifiedAt, files[1].modified);
    service.disconnect();
}

// OpenSSH's server answers a directory read with at most 100 entries, so this folder comes in several batches, read
// with requests out ahead of the answers; a listing after it on the same channel is answered in step.
TEST(SFTPService, ListsAFolderThatComesInManyBatches)
{
    // A folder of 1234 files and one subfolder must list whole and in display order, twice on the
    // same channel, and an empty folder must list after it.
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    QTemporaryDir remote;
    const QString root = remote.path();
    QStringList expected;
    // 1234 entries, many times the 100 a batch holds; each file gets index % 7 bytes, so its size
    // can be checked from its name.
    for (int index = 0; index < 1234; ++index) {
        const QString name = QStringLiteral("eintrag-%1").arg(index);
        QFile file(root + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(index % 7, 'x'));
        // Mode 0644, which the listing must show as rw-r--r--.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
        expected << name;
    }
    // The folder's name sorts after every file name, so finding it first shows that folders come
    // before files.
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("zz-ordner")));

    SFTPService service(fixture.dependencies());
    runTask(service.connect(keyProfile(sshd)));
    // Two rounds on the same channel: a stray answer left over from the pipelined reads would
    // break the second listing.
    for (int round = 0; round < 2; ++round) {
        const QList<FileItem> items = runTask(service.listRemote(root));
        ASSERT_EQ(items.size(), expected.size() + 1);
        EXPECT_EQ(items.at(0).name, QStringLiteral("zz-ordner"));
        EXPECT_EQ(items.at(0).kind, FileItemKind::directory);
        QList<FileItem> sorted = items;
        sortForDisplay(sorted);
        // The service's order must be what sortForDisplay makes of it.
        EXPECT_EQ(items, sorted);
        QStringList names;
        for (const FileItem &item : items.mid(1)) {
            names << item.name;
            EXPECT_EQ(item.path, root + QLatin1Char('/') + item.name);
            // The index after the eight characters of "eintrag-" gives the size that was written,
            // for example eintrag-10 holds 3 bytes.
            EXPECT_EQ(item.size, item.name.mid(8).toInt() % 7) << item.name.toStdString();
            EXPECT_EQ(item.permissions, QStringLiteral("rw-r--r--"));
        }
        names.sort();
        expected.sort();
        EXPECT_EQ(names, expected);
    }
    // The empty folder yields no entries after the large listing.
    EXPECT_EQ(runTask(service.listRemote(root + QStringLiteral("/zz-ordner"))).size(), 0);
    service.disconnect();
}

// A server that answers every read of a folder with a batch without entries and never with the end, as "/leer" of the
// made-up trees does: each answer would count as progress, and the listing would never end. Every walk that lists it
// (the pane's, a download's, a removal's, the removal of what a download brought) fails with a German text that says
// so of the folder, an error of the listing and not of the connection, and the next request on the connection is
// answered.
TEST(SFTPService, AFolderListedInEmptyBatchesWithoutEndFailsAndTheConnectionGoesOn)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // A derived sshd whose SFTP subsystem is the Python server that makes up trees, given the two
    // shape arguments 3 and 10.
    const DerivedSshd madeUp(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + madeUpTreesSftpServer(sshd) +
                                    QStringLiteral(" 3 10")});
    QTemporaryDir folder;
    // A service already logged in by key to the derived server.
    const std::unique_ptr<SFTPService> service =
        SFTPKeyLogin::connect(sshd, madeUp.port(), folder.filePath(QStringLiteral("known_hosts")));
    const QString root = QStringLiteral("/leer");
    // Built by hand because a download takes a FileItem, not a path.
    FileItem item;
    item.name = QStringLiteral("leer");
    item.path = root;
    item.kind = FileItemKind::directory;
    const QString target = folder.filePath(QStringLiteral("ziel"));
    ASSERT_TRUE(QDir().mkpath(target));
    // An empty record of transferred items; the removal still lists /leer and must fail like the
    // other walks.
    const auto nothingArrived = std::make_shared<const RemoteTreeTransferred>();
    // A guard against the listing that runs on, well above what a failing one takes.
    constexpr int guardMs = 15000;
    const struct {
        const char *name;
        std::function<void()> run;
    } walks[] = {
        {"the pane's listing", [&] { runTask(service->listRemote(root), guardMs); }},
        {"a download", [&] { runTask(service->downloadDirectory(item, target, {}), guardMs); }},
        {"a removal", [&] { runTask(service->removeRemote(root, FileItemKind::directory), guardMs); }},
        {"the removal of what a download brought",
         [&] { runTask(service->removeRemoteTransferred(root, nothingArrived), guardMs); }},
    };
    // Each walk must fail with listingWithoutEnd and the German text naming /leer, and afterwards
    // the same connection must answer another listing.
    for (const auto &walk : walks) {
        SCOPED_TRACE(walk.name);
        std::exception_ptr failure;
        try {
            walk.run();
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const SSHClientError &error) {
            EXPECT_EQ(error.errorCase(), SSHClientError::Case::listingWithoutEnd)
                << error.debugDescription().toStdString();
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what();
        }
        // userFacingMessage turns the stored failure into the text a user would see.
        EXPECT_EQ(userFacingMessage(failure),
                  QStringLiteral("Der Server hat die Auflistung des Remote-Ordners nicht beendet: /leer"));
        // /tief lists its single entry d after every failed walk, so the connection is still
        // answered in step.
        const QList<FileItem> deep = runTask(service->listRemote(QStringLiteral("/tief")));
        ASSERT_EQ(deep.size(), 1);
        EXPECT_EQ(deep.at(0).name, QStringLiteral("d"));
    }
    // No download left a local folder for /leer behind.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/leer")));
}

// A listing must hold folders, files, hidden files, links and pipes with their kinds, sizes,
// permissions and dates, and a missing folder must fail without closing the session.
TEST(SFTPService, ListsARemoteDirectoryWithLinkPipeAndHiddenEntries)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Fixture fixture(sshd);
    QTemporaryDir remote;
    const QString root = remote.path();
    QDir(root).mkdir(QStringLiteral("sub"));
    QFile file(root + QStringLiteral("/b10.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    QFile hidden(root + QStringLiteral("/.profile"));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    ::chmod(QFile::encodeName(root + QStringLiteral("/b10.txt")).constData(), 0640);
    // A relative link to sub, which the listing must report as a link, not as a folder.
    ASSERT_EQ(::symlink("sub", QFile::encodeName(root + QStringLiteral("/ln")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600), 0);

    SFTPService service(fixture.dependencies());
    // Listing before any connect fails with notConnected. The lambda turns the QList task into the
    // QString task that failureOf takes.
    EXPECT_EQ(failureOf<SFTPServiceError>([&]() -> QCoro::Task<QString> {
                  co_await service.listRemote(root);
                  co_return QString();
              }())
                  .errorCase(),
              SFTPServiceError::Case::notConnected);

    runTask(service.connect(keyProfile(sshd)));
    const QList<FileItem> items = runTask(service.listRemote(root));
    QStringList names;
    for (const FileItem &item : items)
        names << item.name;
    QList<FileItem> expectedOrder = items;
    sortForDisplay(expectedOrder);
    EXPECT_EQ(items, expectedOrder);
    // Five entries: sub, b10.txt, .profile, ln and pipe; the dot entries "." and ".." are not
    // among them.
    ASSERT_EQ(names.size(), 5) << names.join(QLatin1Char(',')).toStdString();
    // The only real folder comes first; the link to it is not sorted with the folders.
    EXPECT_EQ(names.at(0), QStringLiteral("sub"));
    EXPECT_TRUE(names.contains(QStringLiteral(".profile")));

    for (const FileItem &item : items) {
        EXPECT_EQ(item.path, root + QLatin1Char('/') + item.name);
        EXPECT_TRUE(item.modifiedAt.has_value()) << item.name.toStdString();
        if (item.name == QLatin1String("sub")) {
            EXPECT_EQ(item.kind, FileItemKind::directory);
        } else if (item.name == QLatin1String("ln")) {
            EXPECT_EQ(item.kind, FileItemKind::symbolicLink);
        } else if (item.name == QLatin1String("pipe")) {
            // A pipe is neither file, folder nor link, so its kind is unknown.
            EXPECT_EQ(item.kind, FileItemKind::unknown);
        }
        if (item.name == QLatin1String("b10.txt")) {
            EXPECT_EQ(item.kind, FileItemKind::file);
            EXPECT_EQ(item.size, 5);
            EXPECT_EQ(item.permissions, QStringLiteral("rw-r-----"));
        }
    }

    try {
        runTask(service.listRemote(root + QStringLiteral("/missing")));
        FAIL() << "listing a missing directory succeeded";
    } catch (const SSHClientError &error) {
        // A missing folder is an SFTP status error, and its debug text holds the server's "no such
        // file".
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::sftpStatus);
        EXPECT_TRUE(error.debugDescription().contains(QLatin1String("no such file")))
            << error.debugDescription().toStdString();
    }
    // The failed listing left the session open.
    EXPECT_TRUE(service.sftpClient()->isSftpOpen());

    service.disconnect();
    EXPECT_FALSE(service.sftpClient());
    // A second disconnect with nothing connected must not throw.
    service.disconnect();
}
