/*
 * Checks SSHConnection against a test sshd and its relays and listeners: connecting, logging in,
 * running jobs on the worker thread, reporting failures, and closing. Each server test writes a
 * known_hosts file for the server and builds options with passwordOptions. It drives coroutine
 * tasks to completion with runTask, then checks the result or the SSHClientError case and its two
 * descriptions. Calls follow one order: connect, then openSftp, then jobs that use context.sftp(),
 * then close. The last test needs no server and checks how fromConnectErrno maps system errors to
 * cases.
 */
#include "Korvane/Platform/SSH/SSHConnection.h"

#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QThread>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using namespace SshTestPeers;

namespace {

// Connects, opens SFTP, then runs one job on the worker that canonicalizes "." through the
// session's SFTP channel. The result is the login's home directory as the server reports it.
// openSftp must be awaited before the job, because the job uses context.sftp().
QCoro::Task<QString> connectAndResolveHome(SSHConnectionOptions options)
{
    SSHConnection connection(std::move(options));
    co_await connection.connect();
    co_await connection.openSftp();
    QString home = co_await connection.run([](SSHJobContext &context) {
        // The buffer from libssh is copied into a QString before it is freed, so the returned text
        // outlives the job.
        char *path = sftp_canonicalize_path(context.sftp(), ".");
        const QString text = QString::fromUtf8(path);
        ssh_string_free_char(path);
        return text;
    });
    co_return home;
}

// Runs the connect of `options` and returns how it failed.
SSHClientError connectFailure(SSHConnectionOptions options)
{
    try {
        // Only SSHClientError is caught; any other exception passes through to the test unchanged.
        runTask(connectAndResolveHome(std::move(options)));
    } catch (const SSHClientError &error) {
        return error;
    }
    // Reaching this line means the connect and the home lookup succeeded, which every caller
    // treats as a failure of the test.
    throw std::runtime_error("the connect did not fail");
}

// Wraps a QFuture<void> from connect, openSftp, close or run in a task, so that runTask can wait
// for it. The tests catch SSHClientError from runTask(await(...)), so a failed future's error
// reaches them through this wrapper.
QCoro::Task<void> await(QFuture<void> future)
{
    co_await future;
}

} // namespace

TEST(SSHConnection, LogsInWithPasswordAndWithKeysOfEachKind)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString knownHosts = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));

    // The password login must resolve to exactly the home directory the server environment names.
    EXPECT_EQ(runTask(connectAndResolveHome(passwordOptions(sshd, knownHosts))), sshd.passwordUserHome);

    const QList<SSHClientAuthMethod> keyLogins = {
        SSHClientAuthMethod::privateKey(sshd.keyUser, sshd.clientKeyEd25519),
        SSHClientAuthMethod::privateKey(sshd.keyUser, sshd.clientKeyRsa),
        SSHClientAuthMethod::privateKey(sshd.keyUser, sshd.clientKeyRsaEncrypted, sshd.clientKeyPassphrase),
    };
    // Covers three key kinds: Ed25519, RSA, and RSA encrypted with a passphrase. Only a non-empty
    // home is required, and the key path is printed when one fails.
    for (const SSHClientAuthMethod &login : keyLogins) {
        // Keeps the host, port and known_hosts of the password options and replaces only the
        // authentication.
        SSHConnectionOptions options = passwordOptions(sshd, knownHosts);
        options.authentication = login;
        EXPECT_FALSE(runTask(connectAndResolveHome(options)).isEmpty()) << login.privateKeyPath().toStdString();
    }
}

TEST(SSHConnection, JobsRunOnTheWorkerAndResumeOnTheAwaitingThread)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    SSHConnection connection(passwordOptions(sshd, writeKnownHosts(sshd, folder.filePath(QStringLiteral("kh")))));
    runTask(await(connection.connect()));
    EXPECT_TRUE(connection.isConnected());
    // A connect alone leaves SFTP closed; it opens only through openSftp.
    EXPECT_FALSE(connection.isSftpOpen());

    QThread *const gui = QThread::currentThread();
    // Records the thread the job ran on, then the thread the coroutine resumed on after co_await.
    // The first must differ from the test's own thread and the second must equal it.
    auto task = [&]() -> QCoro::Task<QList<QThread *>> {
        QList<QThread *> threads;
        threads << co_await connection.run([](SSHJobContext &) { return QThread::currentThread(); });
        threads << QThread::currentThread();
        co_return threads;
    };
    const QList<QThread *> threads = runTask(task());
    EXPECT_NE(threads.at(0), gui);
    EXPECT_EQ(threads.at(1), gui);
}

TEST(SSHConnection, LoginFailuresCarryTheirKindInPlainWords)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString knownHosts = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));

    SSHConnectionOptions wrongPassword = passwordOptions(sshd, knownHosts);
    wrongPassword.authentication = SSHClientAuthMethod::password(sshd.passwordUser, QStringLiteral("wrong"));
    const SSHClientError denied = connectFailure(wrongPassword);
    EXPECT_EQ(denied.errorCase(), SSHClientError::Case::authenticationFailed);
    EXPECT_TRUE(denied.debugDescription().contains(QLatin1String("authentication failed")))
        << denied.debugDescription().toStdString();
    // The password given must not appear anywhere in the debug text.
    EXPECT_FALSE(denied.debugDescription().contains(QLatin1String("wrong")));
    EXPECT_EQ(denied.errorDescription(),
              QStringLiteral("Authentifizierung fehlgeschlagen. Prüfe Benutzername, Passwort oder Private Key."));

    SSHConnectionOptions lockedKey = passwordOptions(sshd, knownHosts);
    // Without its passphrase, the encrypted key is reported as privateKeyInvalid rather than as a
    // failed authentication.
    lockedKey.authentication = SSHClientAuthMethod::privateKey(sshd.keyUser, sshd.clientKeyRsaEncrypted);
    EXPECT_EQ(connectFailure(lockedKey).errorCase(), SSHClientError::Case::privateKeyInvalid);

    SSHConnectionOptions missingKey = passwordOptions(sshd, knownHosts);
    const QString missingPath = folder.filePath(QStringLiteral("no_such_key"));
    // This path was never written, so the connect reports privateKeyNotReadable, and the user
    // message ends with the path.
    missingKey.authentication = SSHClientAuthMethod::privateKey(sshd.keyUser, missingPath);
    const SSHClientError unreadable = connectFailure(missingKey);
    EXPECT_EQ(unreadable.errorCase(), SSHClientError::Case::privateKeyNotReadable);
    EXPECT_EQ(unreadable.errorDescription(),
              QStringLiteral("Der Private Key konnte nicht gelesen werden: ") + missingPath);

    SSHConnectionOptions userInHost = passwordOptions(sshd, knownHosts);
    // A user part inside the host string is rejected as invalidHost instead of being split off as
    // the login name.
    userInHost.host = QStringLiteral("root@") + sshd.host;
    EXPECT_EQ(connectFailure(userInHost).errorCase(), SSHClientError::Case::invalidHost);
}

// A connection's worker thread ends by itself once the connection is closed; the next connection made joins the
// threads that ended. One that ends just while the next connection starts must not hold that start up.
TEST(SSHConnection, ConnectionsMadeWhileEarlierOnesEndStartAtOnce)
{
    // No server is needed here: connections to port 22 are only constructed and destroyed, which
    // starts and ends their worker threads. Even rounds close explicitly and wait for it; odd
    // rounds leave the ending to the destructor.
    SSHConnectionOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = 22;
    auto making = std::async(std::launch::async, [&options] {
        for (int round = 0; round < 3000; ++round) {
            SSHConnection connection(options);
            if (round % 2 == 0)
                connection.close().waitForFinished();
        }
    });
    // A std::async future's destructor waits for its thread, so a stalled loop would hang the
    // whole run. Instead the test reports, flushes stdout (which _Exit does not do), and ends the
    // process.
    if (making.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "making connections came to a halt";
        std::fflush(stdout);
        std::_Exit(1);
    }
}

TEST(SSHConnection, RefusedPortAndSilentListenerGiveRefusedAndTimedOut)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString knownHosts = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));

    SSHConnectionOptions refused = passwordOptions(sshd, knownHosts);
    // A port from refusingPort() must give connectionRefused, with those words in the debug text.
    refused.port = refusingPort();
    const SSHClientError refusal = connectFailure(refused);
    EXPECT_EQ(refusal.errorCase(), SSHClientError::Case::connectionRefused);
    EXPECT_TRUE(refusal.debugDescription().contains(QLatin1String("connection refused")))
        << refusal.debugDescription().toStdString();

    SilentListener listener;
    SSHConnectionOptions silent = passwordOptions(sshd, knownHosts);
    silent.port = listener.port();
    // A listener that never speaks must be cut off by the 300 ms connect time-out, well inside the
    // 5 s bound.
    silent.connectTimeout = 300ms;
    QElapsedTimer clock;
    clock.start();
    const SSHClientError timeout = connectFailure(silent);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(timeout.errorCase(), SSHClientError::Case::timedOut);
    EXPECT_TRUE(timeout.debugDescription().contains(QLatin1String("timed out")))
        << timeout.debugDescription().toStdString();
}

TEST(SSHConnection, AnUnreachableFirstAddressDoesNotHoldUpTheNext)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString knownHosts = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    // The blackhole port is the first address the resolver hands back; the sshd's port is the
    // second.
    BlackholeListener unreachable;
    const auto loopback = [](int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return SocketAddress::from(reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    };

    // As a host whose IPv6 address gets no answer and whose IPv4 address works.
    SSHConnectionOptions options = passwordOptions(sshd, knownHosts);
    // With a 10 s time-out, finishing within 5 s shows the second address was tried without
    // waiting out the first.
    options.connectTimeout = 10s;
    QStringList asked;
    options.resolve = [&](const QString &host, int port) {
        // Logs each lookup; exactly one call, with the configured host and port, is expected.
        asked << host + QLatin1Char(':') + QString::number(port);
        return std::vector<SocketAddress>{loopback(unreachable.port()), loopback(sshd.port)};
    };
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(connectAndResolveHome(options)), sshd.passwordUserHome);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(asked, QStringList{sshd.host + QLatin1Char(':') + QString::number(sshd.port)});

    // When no address answers, the deadline ends the connect as timed out; when all refuse, it fails as refused.
    options.connectTimeout = 700ms;
    options.resolve = [&](const QString &, int) {
        return std::vector<SocketAddress>{loopback(unreachable.port()), loopback(unreachable.port())};
    };
    clock.restart();
    EXPECT_EQ(connectFailure(options).errorCase(), SSHClientError::Case::timedOut);
    EXPECT_LT(clock.elapsed(), 5000);
    options.resolve = [&](const QString &, int) {
        return std::vector<SocketAddress>{loopback(refusingPort()), loopback(refusingPort())};
    };
    EXPECT_EQ(connectFailure(options).errorCase(), SSHClientError::Case::connectionRefused);
    // An SSHClientError thrown by the resolver reaches the caller with its case unchanged.
    options.resolve = [](const QString &host, int) -> std::vector<SocketAddress> {
        throw SSHClientError(SSHClientError::Case::hostNotFound, host, host + QStringLiteral(": no such host"));
    };
    EXPECT_EQ(connectFailure(options).errorCase(), SSHClientError::Case::hostNotFound);
}

TEST(SSHConnection, HostKeyMissingFromOrDifferentInTheFileIsRefusedBeforeLogin)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString empty = folder.filePath(QStringLiteral("empty_known_hosts"));
    // An empty known_hosts file holds no key for the server, so its key is unknown.
    writeFile(empty, QByteArray());

    // A wrong password shows that no login was tried: its failure would be an authentication error.
    SSHConnectionOptions unknown = passwordOptions(sshd, empty);
    unknown.authentication = SSHClientAuthMethod::password(sshd.passwordUser, QStringLiteral("wrong"));
    const SSHClientError unknownError = connectFailure(unknown);
    EXPECT_EQ(unknownError.errorCase(), SSHClientError::Case::hostKeyUnknown);
    EXPECT_EQ(unknownError.errorDescription(), QStringLiteral("Der Host-Key muss zuerst akzeptiert werden."));

    // writeForeignKnownHosts records a different key for this host. The mismatch gives
    // hostKeyChanged, and the debug text carries a SHA256 fingerprint.
    SSHConnectionOptions foreign = passwordOptions(sshd, writeForeignKnownHosts(sshd, folder));
    foreign.authentication = SSHClientAuthMethod::password(sshd.passwordUser, QStringLiteral("wrong"));
    const SSHClientError changed = connectFailure(foreign);
    EXPECT_EQ(changed.errorCase(), SSHClientError::Case::hostKeyChanged);
    EXPECT_EQ(changed.errorDescription(), QStringLiteral("Der Host-Key des Servers hat sich geändert."));
    EXPECT_TRUE(changed.debugDescription().contains(QLatin1String("SHA256:")))
        << changed.debugDescription().toStdString();

    // With no known_hosts path at all, the check fails as hostKeyCheckFailed rather than as an
    // unknown key.
    SSHConnectionOptions noFile = passwordOptions(sshd, QString());
    EXPECT_EQ(connectFailure(noFile).errorCase(), SSHClientError::Case::hostKeyCheckFailed);
}

TEST(SSHConnection, WatchdogEndsARequestToAServerThatStoppedAnswering)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    FreezableRelay relay(sshd.port);
    SSHConnectionOptions options =
        passwordOptions(sshd, writeKnownHosts(sshd, folder.filePath(QStringLiteral("kh")), relay.port()));
    options.port = relay.port();
    // Login and subsystem start keep the usual time-out: on a busy machine they alone may take longer than the
    // short stall time-out the request below is given.
    SSHConnection connection(options);
    runTask(await(connection.connect()));
    runTask(await(connection.openSftp()));
    ASSERT_TRUE(connection.isSftpOpen());

    // From here the relay no longer passes traffic. The job below gets 400 ms as its stall
    // time-out, the second argument to run.
    relay.freeze();
    QElapsedTimer clock;
    clock.start();
    try {
        runTask(await(connection.run(
            [](SSHJobContext &context) {
                char *path = sftp_canonicalize_path(context.sftp(), ".");
                // A null path becomes an SFTP error, so the job fails instead of returning
                // normally.
                if (!path)
                    throw SSHClientError::fromSftp(context.sftp(), QStringLiteral("realpath"), QStringLiteral("."));
                ssh_string_free_char(path);
            },
            400ms)));
        FAIL() << "the request to the frozen server succeeded";
    } catch (const SSHClientError &error) {
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::timedOut) << error.debugDescription().toStdString();
        EXPECT_TRUE(error.debugDescription().contains(QLatin1String("timed out")));
    }
    EXPECT_LT(clock.elapsed(), 10000);
    // The watchdog's time-out tears down SFTP and the connection as well, not only the request.
    EXPECT_FALSE(connection.isSftpOpen());
    EXPECT_FALSE(connection.isConnected());
}

TEST(SSHConnection, ProgressKeepsASlowJobAliveAndCloseEndsAHungOne)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    FreezableRelay relay(sshd.port);
    SSHConnectionOptions options =
        passwordOptions(sshd, writeKnownHosts(sshd, folder.filePath(QStringLiteral("kh")), relay.port()));
    options.port = relay.port();
    SSHConnection connection(options);
    runTask(await(connection.connect()));
    runTask(await(connection.openSftp()));

    // Twice the stall time-out in total, but never without progress for more than a fifteenth of it.
    const int steps = runTask([&]() -> QCoro::Task<int> {
        co_return co_await connection.run(
            [](SSHJobContext &context) {
                for (int step = 0; step < 30; ++step) {
                    std::this_thread::sleep_for(100ms);
                    context.progress();
                }
                return 30;
            },
            1500ms);
    }());
    EXPECT_EQ(steps, 30);

    relay.freeze();
    // With the relay frozen, this job hangs in the SFTP call. Its 60 s time-out lies far past the
    // 10 s bound, so only close can end it in time.
    QFuture<void> hung = connection.run(
        [](SSHJobContext &context) {
            char *path = sftp_canonicalize_path(context.sftp(), ".");
            if (!path)
                throw SSHClientError::fromSftp(context.sftp(), QStringLiteral("realpath"), QStringLiteral("."));
            ssh_string_free_char(path);
        },
        60s);
    // This job waits behind the hung one; the 100 ms sleep lets the hung job start before close is
    // called.
    QFuture<void> queued = connection.run([](SSHJobContext &) {});
    std::this_thread::sleep_for(100ms);
    QElapsedTimer clock;
    clock.start();
    runTask(await(connection.close()));
    // Both the running job and the queued job must fail with notConnected once close has finished.
    for (QFuture<void> *future : {&hung, &queued}) {
        try {
            runTask(await(*future));
            ADD_FAILURE() << "a job survived the close";
        } catch (const SSHClientError &error) {
            EXPECT_EQ(error.errorCase(), SSHClientError::Case::notConnected) << error.debugDescription().toStdString();
        }
    }
    EXPECT_LT(clock.elapsed(), 10000);

    try {
        // After close, any new job fails with notConnected instead of running.
        runTask(await(connection.run([](SSHJobContext &) {})));
        ADD_FAILURE() << "a job ran after the close";
    } catch (const SSHClientError &error) {
        EXPECT_EQ(error.errorCase(), SSHClientError::Case::notConnected);
    }
}

TEST(SSHClientError, SystemErrorsOfAConnectMapToTheirKinds)
{
    // Each row pairs an errno with its expected case and words the debug text must contain; EACCES
    // maps to the general connectFailed.
    const struct {
        int error;
        SSHClientError::Case expected;
        const char *keywords;
    } rows[] = {
        {ECONNREFUSED, SSHClientError::Case::connectionRefused, "connection refused"},
        {EHOSTUNREACH, SSHClientError::Case::hostUnreachable, "no route to host"},
        {ENETUNREACH, SSHClientError::Case::networkUnreachable, "network is unreachable"},
        {ETIMEDOUT, SSHClientError::Case::timedOut, "timed out"},
        {EACCES, SSHClientError::Case::connectFailed, "connect failed"},
    };
    for (const auto &row : rows) {
        const SSHClientError error = SSHClientError::fromConnectErrno(row.error, QStringLiteral("h:22"));
        EXPECT_EQ(error.errorCase(), row.expected) << row.keywords;
        EXPECT_TRUE(error.debugDescription().contains(QLatin1String(row.keywords)))
            << error.debugDescription().toStdString();
    }
}
