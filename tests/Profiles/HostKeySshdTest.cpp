/*
 * Runs the verification service and the confirmation coordinator against a real sshd supplied by
 * SshdEnvironment, using the system ssh-keyscan, ssh-keygen and ssh as independent checks.
 * Fingerprints are compared with what ssh-keygen -lf reads from the server's own key file. The
 * known_hosts mirror that the store writes is handed to ssh with strict checking, so OpenSSH
 * itself confirms which host and port the trust covers. The helpers run each system tool
 * synchronously and capture its combined output.
 */
#include "HostKeyTestSupport.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "support/RunTask.h"
#include "support/SshdEnvironment.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace HostKeyTest;
using Verdict = HostKeyConfirmationCoordinator::Verdict;

namespace {

// Runs a program to its end, waiting up to 60 s, with stdin on the null device so that no tool can
// block waiting for input. Standard output and standard error come back joined into one string,
// and `exitCode` is -1 when the process did not exit normally.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

QString keygenFingerprint(const QString &keyFile)
{
    // ssh-keygen -lf prints bits, fingerprint, comment and type separated by spaces, so field 1 is
    // the SHA256 fingerprint.
    return run(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-lf"), keyFile})
        .split(QLatin1Char(' '))
        .value(1);
}

SSHProfile profileFor(const SshdEnvironment &sshd, qint64 port)
{
    // The profile targets the fixture's host and key user, with a fixed creation time so nothing
    // depends on the clock.
    SSHProfile profile = SSHProfile::make(QStringLiteral("Fixture"), utc("2024-01-01T00:00:00Z"));
    profile.host = sshd.host;
    profile.port = port;
    profile.username = sshd.keyUser;
    return profile;
}

// Logs in with the system ssh client, trusting exactly the keys of `knownHosts`.
int sshWithKnownHosts(const SshdEnvironment &sshd, const QString &knownHosts, QString *output)
{
    // -F /dev/null and GlobalKnownHostsFile=/dev/null shut out the machine's own configuration and
    // known hosts, BatchMode rules out any prompt, and StrictHostKeyChecking=yes makes ssh refuse
    // any key that is not in `knownHosts`. Exit code 0 means the login and the remote `true` both
    // succeeded.
    int exitCode = 0;
    *output = run(QStringLiteral("/usr/bin/ssh"),
                  {QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                   QStringLiteral("BatchMode=yes"), QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
                   QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts, QStringLiteral("-o"),
                   QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-i"), sshd.clientKeyEd25519,
                   QStringLiteral("-p"), QString::number(sshd.port), QStringLiteral("-l"), sshd.keyUser,
                   QStringLiteral("--"), sshd.host, QStringLiteral("true")},
                  &exitCode);
    return exitCode;
}

} // namespace

TEST(HostKeySshd, ScanReadsTheThreeHostKeysWithEd25519FirstAndOpenSshFingerprints)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const TemporaryStore store;
    HostKeyVerificationService service(store.service(), QStringLiteral("/usr/bin/ssh-keyscan"));
    const HostKeyScanResult result = runTask(service.scan(sshd.host, sshd.port));

    // The fixture server has exactly three host keys, returned as ed25519, then ECDSA, then RSA,
    // each line starting with the bracketed host and port.
    ASSERT_EQ(result.allLines.size(), 3);
    EXPECT_EQ(result.primary.keyType, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(result.primary.fingerprint, keygenFingerprint(sshd.hostKeyEd25519));
    const QString prefix =
        QLatin1Char('[') + sshd.host + QStringLiteral("]:") + QString::number(sshd.port) + QLatin1Char(' ');
    EXPECT_TRUE(result.allLines.at(0).startsWith(prefix + QStringLiteral("ssh-ed25519 ")));
    EXPECT_TRUE(result.allLines.at(1).startsWith(prefix + QStringLiteral("ecdsa-sha2-")));
    EXPECT_TRUE(result.allLines.at(2).startsWith(prefix + QStringLiteral("ssh-rsa ")));

    // probe agrees with scan: the same primary fingerprint and the three types in the same order.
    const ReachabilityProbeResult probe = runTask(service.probe(sshd.host, sshd.port));
    EXPECT_EQ(probe,
              ReachabilityProbeResult::success(
                  keygenFingerprint(sshd.hostKeyEd25519),
                  {QStringLiteral("ssh-ed25519"), QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("ssh-rsa")}));
}

TEST(HostKeySshd, AKeyTrustedOnPort22IsNotTrustedOnTheServersPort)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const TemporaryStore store;
    // The stored record carries the server's real fingerprint, but only for port 22.
    store.service().save({record(sshd.host, 22, keygenFingerprint(sshd.hostKeyEd25519))});
    HostKeyVerificationService service(store.service(), QStringLiteral("/usr/bin/ssh-keyscan"));
    try {
        runTask(service.verify(profileFor(sshd, sshd.port)));
        ADD_FAILURE() << "the key was trusted on another port";
    } catch (const HostKeyVerificationError &error) {
        // Trust on port 22 does not carry over, so the key on the server's port counts as unknown,
        // not as changed.
        EXPECT_EQ(error.kind(), HostKeyVerificationError::Case::unknown);
    }
    // OpenSSH agrees: a mirror with the port-22 line does not let ssh in.
    store.service().writeOpenSSHKnownHosts(
        {record(sshd.host, 22, QString(), sshd.host + QStringLiteral(" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA=="))});
    QString output;
    // ssh looks the host up as [host]:port, so the unbracketed port-22 line never matches and the
    // login fails.
    EXPECT_NE(sshWithKnownHosts(sshd, store.service().openSSHStoreURL(), &output), 0);
}

TEST(HostKeySshd, UnknownThenPromptThenAcceptThenTrustedAndSshTrustsTheMirror)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const TemporaryStore store;
    const auto service =
        std::make_shared<HostKeyVerificationService>(store.service(), QStringLiteral("/usr/bin/ssh-keyscan"));
    // The coordinator shares the service and turns an unknown key into a pending prompt, which the
    // running confirm waits on.
    HostKeyConfirmationCoordinator coordinator(service);

    // confirm runs side by side inside Started, and the test polls for the prompt instead of
    // awaiting the verdict.
    const Started<Verdict> request(coordinator.confirm(profileFor(sshd, sshd.port)));
    ASSERT_TRUE(waitUntil([&] { return coordinator.pendingPrompt().has_value(); }));
    const HostKeyPrompt prompt = *coordinator.pendingPrompt();
    EXPECT_EQ(prompt.reason, HostKeyPromptReason::unknown());
    EXPECT_TRUE(
        prompt.message().startsWith(sshd.host + QLatin1Char(':') + QString::number(sshd.port) +
                                    QStringLiteral(" ist noch nicht bekannt.\n\nTyp: ssh-ed25519\nFingerprint: ") +
                                    keygenFingerprint(sshd.hostKeyEd25519) + QLatin1Char('\n')));
    // Accepting resolves the waiting confirm at once, which is why isDone is checked without
    // waiting.
    coordinator.acceptPending();
    ASSERT_TRUE(request.isDone());
    EXPECT_EQ(request.result().kind(), Verdict::Kind::verified);

    const QString mirror = QString::fromUtf8(store.readMirror());
    // The mirror holds exactly the prompt's lines, each ending in a newline, and is readable and
    // writable by its owner only (0600).
    EXPECT_EQ(mirror, prompt.allKnownHostsLines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    const QStringList lines = mirror.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QLatin1Char('[') + sshd.host + QStringLiteral("]:") + QString::number(sshd.port) +
                                    QLatin1Char(' ')));
    EXPECT_EQ(fileMode(store.service().openSSHStoreURL()), 0600u);
    // OpenSSH finds the host under its bracketed name and logs in trusting nothing but the mirror.
    const QString found =
        run(QStringLiteral("/usr/bin/ssh-keygen"),
            {QStringLiteral("-F"), QLatin1Char('[') + sshd.host + QStringLiteral("]:") + QString::number(sshd.port),
             QStringLiteral("-f"), store.service().openSSHStoreURL()});
    EXPECT_TRUE(found.contains(QStringLiteral("ssh-ed25519"))) << found.toStdString();
    QString output;
    EXPECT_EQ(sshWithKnownHosts(sshd, store.service().openSSHStoreURL(), &output), 0) << output.toStdString();

    // Asked again, the host is trusted without a question, and known_hosts.json stays the same file.
    const ino_t jsonInode = inodeOf(store.service().storeURL());
    const Started<Verdict> again(coordinator.confirm(profileFor(sshd, sshd.port)));
    ASSERT_TRUE(again.waitForResult());
    EXPECT_EQ(again.result().kind(), Verdict::Kind::verified);
    EXPECT_FALSE(coordinator.pendingPrompt());
    // An unchanged inode shows that the trusted path did not rewrite known_hosts.json.
    EXPECT_EQ(inodeOf(store.service().storeURL()), jsonInode);
}
