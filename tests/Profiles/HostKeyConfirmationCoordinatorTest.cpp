/*
 * Drives HostKeyConfirmationCoordinator against a fake ssh-keyscan script and a temporary
 * known-hosts store. Each request starts with confirm, which scans the host and, for an unknown or
 * changed key, opens a single pending prompt and emits pendingPromptChanged. acceptPending stores
 * the scanned key and ends the request verified, while cancelPending ends it cancelled. While a
 * prompt is open, another request that needs one is cancelled without being shown, but trusted
 * hosts and failing checks still finish on their own.
 */
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"

#include "HostKeyTestSupport.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Profiles/UserFacingMessage.h"

#include <gtest/gtest.h>

using namespace HostKeyTest;
using Verdict = HostKeyConfirmationCoordinator::Verdict;

namespace {

// Every host offers a key of its own (derived from its name); hosts whose name begins with "slow" answer only
// once the gate is open.
class Servers {
public:
    // Hosts matching slow* loop in the case branch until the gate file exists. Every host then
    // prints one ed25519 line whose key is the base64 of "key of <host>", which is what
    // fingerprintFor recomputes.
    Servers()
        : m_scanner(QStringLiteral("case \"$host\" in slow*) ") + gateLine() +
                    QStringLiteral(
                        " ;; esac\n"
                        "printf '%s ssh-ed25519 %s\\n' \"$host\" \"$(printf 'key of %s' \"$host\" | base64 -w0)\""))
    {}

    QString scannerPath() const { return m_scanner.path(); }
    void openGate() const { m_scanner.openGate(); }
    // Each scan is one recorded invocation ending in " -- <host>". Two confirms of "alpha" that
    // both reach the scanner therefore count 2.
    int scansOf(const QString &host) const
    {
        int count = 0;
        for (const QString &invocation : m_scanner.invocations())
            count += invocation.endsWith(QStringLiteral(" -- ") + host) ? 1 : 0;
        return count;
    }
    static QString fingerprintFor(const QString &host) { return fingerprintOf("key of " + host.toUtf8()); }

private:
    // The script finds the gate beside itself.
    QString gateLine() const
    {
        return QStringLiteral("while [ ! -e \"$(dirname \"$0\")/gate\" ]; do sleep 0.01; done");
    }

    FakeScanner m_scanner;
};

// Only the host differs between profiles, so each test's outcome depends on the host name alone.
SSHProfile profileFor(const QString &host)
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Test"), utc("2024-01-01T00:00:00Z"));
    profile.host = host;
    return profile;
}

// Members are built in declaration order. The scanner and the store therefore exist before the
// service that takes their path and KnownHostsService, and the coordinator is built last on top of
// that service.
struct Fixture {
    Servers servers;
    TemporaryStore store;
    std::shared_ptr<HostKeyVerificationService> service =
        std::make_shared<HostKeyVerificationService>(store.service(), servers.scannerPath());
    std::unique_ptr<HostKeyConfirmationCoordinator> coordinator =
        std::make_unique<HostKeyConfirmationCoordinator>(service);
    // Opening a prompt and closing it each add one, so a single accepted question leaves 2.
    int promptChanges = 0;

    Fixture()
    {
        QObject::connect(coordinator.get(), &HostKeyConfirmationCoordinator::pendingPromptChanged,
                         [this] { ++promptChanges; });
    }

    bool waitForPrompt() const
    {
        return waitUntil([this] { return coordinator->pendingPrompt().has_value(); });
    }
    // Saves the exact fingerprint the scanner will report for port 22, so a later confirm of this
    // host finds it trusted and never prompts.
    void trust(const QString &host) const { store.service().save({record(host, 22, Servers::fingerprintFor(host))}); }
};

} // namespace

TEST(HostKeyConfirmation, AcceptingAnUnknownKeyVerifiesAndStoresIt)
{
    Fixture f;
    const Started<Verdict> request(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(f.waitForPrompt());
    // The request stays unfinished for as long as its question is open.
    EXPECT_FALSE(request.isDone());
    EXPECT_EQ(f.promptChanges, 1);
    EXPECT_EQ(f.coordinator->pendingPrompt()->candidate.host, QStringLiteral("alpha"));
    EXPECT_EQ(f.coordinator->pendingPrompt()->reason, HostKeyPromptReason::unknown());
    // The prompt is a readable property for the window.
    EXPECT_EQ(f.coordinator->property("pendingPrompt").value<std::optional<HostKeyPrompt>>(),
              f.coordinator->pendingPrompt());

    // Accepting closes the prompt and finishes the request at once, which is why isDone is checked
    // below without waiting.
    f.coordinator->acceptPending();
    EXPECT_FALSE(f.coordinator->pendingPrompt());
    EXPECT_EQ(f.promptChanges, 2);
    ASSERT_TRUE(request.isDone());
    EXPECT_EQ(request.result().kind(), Verdict::Kind::verified);
    // Cancelling after the acceptance finds nothing open and changes nothing.
    f.coordinator->cancelPending();
    f.coordinator->acceptPending();
    EXPECT_EQ(request.result().kind(), Verdict::Kind::verified);
    EXPECT_EQ(f.promptChanges, 2);
    // The accepted key is now in the store under port 22.
    EXPECT_EQ(f.store.service().status(QStringLiteral("alpha"), 22, Servers::fingerprintFor(QStringLiteral("alpha"))),
              KnownHostStatus::trusted());

    // The host's key is now stored, so this request finishes verified without opening a new
    // prompt, and the count stays at 2.
    const Started<Verdict> again(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(again.waitForResult());
    EXPECT_EQ(again.result().kind(), Verdict::Kind::verified);
    EXPECT_EQ(f.promptChanges, 2);
}

TEST(HostKeyConfirmation, TwoUnknownHostsAtOnceAskOnlyOnce)
{
    Fixture f;
    const Started<Verdict> first(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    // slow-beta blocks on the gate, so its scan can only finish after alpha's prompt is already
    // open.
    const Started<Verdict> second(f.coordinator->confirm(profileFor(QStringLiteral("slow-beta"))));
    ASSERT_TRUE(f.waitForPrompt());
    const HostKeyPrompt shown = *f.coordinator->pendingPrompt();
    EXPECT_EQ(shown.candidate.host, QStringLiteral("alpha"));

    // The second request still scans; needing a question of its own, it is refused without showing anything.
    f.servers.openGate();
    ASSERT_TRUE(second.waitForResult());
    EXPECT_EQ(second.result().kind(), Verdict::Kind::cancelled);
    // It was scanned exactly once before being turned away.
    EXPECT_EQ(f.servers.scansOf(QStringLiteral("slow-beta")), 1);
    EXPECT_EQ(f.coordinator->pendingPrompt(), shown);
    EXPECT_FALSE(first.isDone());
    EXPECT_EQ(f.promptChanges, 1);

    f.coordinator->cancelPending();
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(first.result().kind(), Verdict::Kind::cancelled);
    EXPECT_FALSE(f.coordinator->pendingPrompt());
    // Cancelling writes nothing, so the store file was never created.
    EXPECT_FALSE(QFile::exists(f.store.service().storeURL()));
}

TEST(HostKeyConfirmation, ATrustedHostIsVerifiedWhileAQuestionIsOpen)
{
    Fixture f;
    f.trust(QStringLiteral("trusted"));
    const Started<Verdict> unknown(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(f.waitForPrompt());

    const Started<Verdict> trusted(f.coordinator->confirm(profileFor(QStringLiteral("trusted"))));
    ASSERT_TRUE(trusted.waitForResult());
    EXPECT_EQ(trusted.result().kind(), Verdict::Kind::verified);
    // A failing check fails as usual, also while the question is open.
    const Started<Verdict> refused(f.coordinator->confirm(profileFor(QStringLiteral("-oProxyCommand=x"))));
    ASSERT_TRUE(refused.waitForResult());
    ASSERT_EQ(refused.result().kind(), Verdict::Kind::failed);
    EXPECT_EQ(userFacingMessage(refused.result().error()),
              QStringLiteral("Der Hostname ist ungültig. Er darf keine Leerzeichen, keine Steuerzeichen und keines "
                             "der Zeichen , * ? ! [ ] # enthalten und nicht mit „-“ beginnen."));
    EXPECT_EQ(f.coordinator->pendingPrompt()->candidate.host, QStringLiteral("alpha"));
    EXPECT_FALSE(unknown.isDone());
    f.coordinator->cancelPending();
    EXPECT_EQ(unknown.result().kind(), Verdict::Kind::cancelled);
}

TEST(HostKeyConfirmation, AfterACancelTheNextRequestScansAndAsksAgain)
{
    Fixture f;
    const Started<Verdict> first(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(f.waitForPrompt());
    // Every prompt gets a fresh id, which lets the next assertion tell the two questions apart.
    const QUuid firstPrompt = f.coordinator->pendingPrompt()->id;
    f.coordinator->cancelPending();
    EXPECT_EQ(first.result().kind(), Verdict::Kind::cancelled);

    const Started<Verdict> second(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(f.waitForPrompt());
    EXPECT_NE(f.coordinator->pendingPrompt()->id, firstPrompt);
    // A cancelled key is not remembered, so the second request scans alpha again.
    EXPECT_EQ(f.servers.scansOf(QStringLiteral("alpha")), 2);
    f.coordinator->acceptPending();
    EXPECT_EQ(second.result().kind(), Verdict::Kind::verified);
}

TEST(HostKeyConfirmation, AChangedKeyAsksWithTheStoredFingerprint)
{
    Fixture f;
    // The stored fingerprint differs from what the scanner reports. The prompt reason is therefore
    // changed and carries the old value.
    f.store.service().save({record(QStringLiteral("alpha"), 22, QStringLiteral("SHA256:before"))});
    const Started<Verdict> request(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(f.waitForPrompt());
    EXPECT_EQ(f.coordinator->pendingPrompt()->reason, HostKeyPromptReason::changed(QStringLiteral("SHA256:before")));
    f.coordinator->acceptPending();
    EXPECT_EQ(request.result().kind(), Verdict::Kind::verified);
    // Accepting replaces the old record for alpha instead of adding a second one.
    const QList<KnownHostRecord> records = f.store.service().loadRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().fingerprint, Servers::fingerprintFor(QStringLiteral("alpha")));
}

TEST(HostKeyConfirmation, OtherFailuresNeverAsk)
{
    Fixture f;
    // The scanner cannot be run, so the request fails before any key exists to ask about.
    const std::shared_ptr<HostKeyVerificationService> missingScanner =
        std::make_shared<HostKeyVerificationService>(f.store.service(), QStringLiteral("/nonexistent/ssh-keyscan"));
    HostKeyConfirmationCoordinator coordinator(missingScanner);
    const Started<Verdict> request(coordinator.confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(request.waitForResult());
    ASSERT_EQ(request.result().kind(), Verdict::Kind::failed);
    EXPECT_EQ(userFacingMessage(request.result().error()),
              QStringLiteral("ssh-keyscan wurde unter /usr/bin/ssh-keyscan nicht gefunden."));
    EXPECT_FALSE(coordinator.pendingPrompt());
}

TEST(HostKeyConfirmation, AFailedAcceptanceClosesTheQuestionWithTheError)
{
    Fixture f;
    // The store's folder cannot be made: a file stands where it would go.
    QFile blocker(f.store.folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::shared_ptr<HostKeyVerificationService> service = std::make_shared<HostKeyVerificationService>(
        KnownHostsService(f.store.folder() + QStringLiteral("/known_hosts.json")), f.servers.scannerPath());
    HostKeyConfirmationCoordinator coordinator(service);

    const Started<Verdict> request(coordinator.confirm(profileFor(QStringLiteral("alpha"))));
    ASSERT_TRUE(waitUntil([&] { return coordinator.pendingPrompt().has_value(); }));
    coordinator.acceptPending();
    EXPECT_FALSE(coordinator.pendingPrompt());
    ASSERT_TRUE(request.isDone());
    ASSERT_EQ(request.result().kind(), Verdict::Kind::failed);
    // The failed save surfaces as a SystemError inside the failed verdict.
    EXPECT_THROW(std::rethrow_exception(request.result().error()), SystemError);
}

TEST(HostKeyConfirmation, DestroyingTheCoordinatorCancelsTheWaitingRequest)
{
    Fixture f;
    const Started<Verdict> waiting(f.coordinator->confirm(profileFor(QStringLiteral("alpha"))));
    const Started<Verdict> scanning(f.coordinator->confirm(profileFor(QStringLiteral("slow-beta"))));
    ASSERT_TRUE(f.waitForPrompt());

    // Destroying the coordinator ends the waiting request as cancelled before reset returns.
    f.coordinator.reset();
    ASSERT_TRUE(waiting.isDone());
    EXPECT_EQ(waiting.result().kind(), Verdict::Kind::cancelled);

    // A request still scanning when the coordinator went away ends as well, without anyone to ask.
    f.servers.openGate();
    ASSERT_TRUE(scanning.waitForResult());
    EXPECT_EQ(scanning.result().kind(), Verdict::Kind::cancelled);
    // No request was accepted, so the store file was never written.
    EXPECT_FALSE(QFile::exists(f.store.service().storeURL()));
}
