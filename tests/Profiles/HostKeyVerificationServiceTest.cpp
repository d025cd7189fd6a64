/*
 * Tests HostKeyVerificationService::verify and accept, using a store in a temporary folder and a
 * scripted server whose scanner prints an Ed25519 and an RSA key, plus an ECDSA key once a flag
 * file exists. For an unknown or changed key, verify throws a HostKeyVerificationError carrying a
 * HostKeyPrompt. Passing that prompt to accept writes the record into known_hosts.json and the
 * lines into the OpenSSH mirror. Later verifies of the same host and port pass, and they refresh
 * the stored lines when the server's key set has changed. Inode comparisons show whether a file
 * was rewritten or left alone.
 */
#include "Korvane/Profiles/HostKeyVerificationService.h"

#include "HostKeyTestSupport.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/KnownHostsStoreError.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace HostKeyTest;

namespace {

const QByteArray ed25519Blob = QByteArray("the server's ed25519 key");
const QByteArray rsaBlob = QByteArray("the server's rsa key");

const QByteArray ecdsaBlob = QByteArray("the server's new ecdsa key");

// A server offering an Ed25519 and an RSA key, and an ECDSA key as well once `offerEcdsaToo()` was called.
class TwoKeyServer {
public:
    // The scanner body is built here and reads m_flags.path(), which works only because m_flags is
    // declared before m_scanner and is therefore constructed first. The script checks for the flag
    // file on every run, so offerEcdsaToo takes effect from the next scan on.
    TwoKeyServer()
        : m_scanner(QStringLiteral("printf '%s\\n' \"$host ssh-ed25519 ") + keyText(ed25519Blob) +
                    QStringLiteral("\"\n") + QStringLiteral("printf '%s\\n' \"$host ssh-rsa ") + keyText(rsaBlob) +
                    QStringLiteral("\"\n") + QStringLiteral("if [ -e '") + m_flags.path() +
                    QStringLiteral("/ecdsa' ]; then printf '%s\\n' \"$host ecdsa-sha2-nistp256 ") + keyText(ecdsaBlob) +
                    QStringLiteral("\"; fi"))
    {}

    QString scannerPath() const { return m_scanner.path(); }
    // The scanner logs one invocation line per run, so this counts scans.
    int scans() const { return int(m_scanner.invocations().size()); }
    void offerEcdsaToo() const
    {
        // Creating the empty file is enough, and it stays until the temporary folder is removed.
        QFile flag(m_flags.filePath(QStringLiteral("ecdsa")));
        flag.open(QIODevice::WriteOnly);
    }

private:
    QTemporaryDir m_flags;
    FakeScanner m_scanner;
};

SSHProfile profileFor(const QString &host, qint64 port)
{
    // Only host and port are set; the fixed creation time keeps the profile independent of the
    // clock.
    SSHProfile profile = SSHProfile::make(QStringLiteral("Test"), utc("2024-01-01T00:00:00Z"));
    profile.host = host;
    profile.port = port;
    return profile;
}

// The prompt that a verification throws, or nothing when it passed.
std::optional<HostKeyVerificationError> verifyFailure(HostKeyVerificationService &service, const SSHProfile &profile)
{
    // Only HostKeyVerificationError is caught, so store errors and any other exceptions reach the
    // test.
    try {
        runTask(service.verify(profile));
    } catch (const HostKeyVerificationError &error) {
        return error;
    }
    return std::nullopt;
}

QString line(const QString &host, const char *type, const QByteArray &blob)
{
    // Builds a known_hosts line of host, type and base64 key separated by single spaces, the form
    // the service writes.
    return host + QLatin1Char(' ') + QLatin1String(type) + QLatin1Char(' ') + keyText(blob);
}

} // namespace

TEST(HostKeyVerification, UnknownThenAcceptedThenTrusted)
{
    const TwoKeyServer server;
    const TemporaryStore store;
    // The third argument fixes the clock, so acceptedAt can be compared exactly.
    HostKeyVerificationService service(store.service(), server.scannerPath(),
                                       [] { return utc("2024-06-01T12:00:00Z"); });

    const std::optional<HostKeyVerificationError> unknown =
        verifyFailure(service, profileFor(QStringLiteral(" srv "), 2222));
    ASSERT_TRUE(unknown);
    ASSERT_EQ(unknown->kind(), HostKeyVerificationError::Case::unknown);
    EXPECT_EQ(userFacingMessage(*unknown), QStringLiteral("Der Host-Key muss zuerst akzeptiert werden."));
    const HostKeyPrompt prompt = *unknown->prompt();
    EXPECT_FALSE(prompt.id.isNull());
    EXPECT_EQ(prompt.reason, HostKeyPromptReason::unknown());
    EXPECT_EQ(prompt.candidate.host, QStringLiteral("srv"));
    EXPECT_EQ(prompt.allKnownHostsLines, (QStringList{line(QStringLiteral("[srv]:2222"), "ssh-ed25519", ed25519Blob),
                                                      line(QStringLiteral("[srv]:2222"), "ssh-rsa", rsaBlob)}));
    EXPECT_EQ(prompt.message(), QStringLiteral("srv:2222 ist noch nicht bekannt.\n\nTyp: ssh-ed25519\nFingerprint: ") +
                                    fingerprintOf(ed25519Blob) +
                                    QStringLiteral("\n\nAkzeptiere den Host-Key nur, wenn dieser Fingerprint "
                                                   "vertrauenswürdig ist."));
    // An unknown key is only reported; nothing is stored before accept.
    EXPECT_FALSE(QFile::exists(store.service().storeURL()));

    // accept stores one record with the injected time and every scanned line, and writes those
    // lines to the mirror, each ending in a newline.
    service.accept(prompt);
    const QList<KnownHostRecord> records = store.service().loadRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().fingerprint, fingerprintOf(ed25519Blob));
    EXPECT_EQ(records.first().acceptedAt, utc("2024-06-01T12:00:00Z"));
    EXPECT_EQ(records.first().allKnownHostsLines, prompt.allKnownHostsLines);
    EXPECT_EQ(store.readMirror(), (prompt.allKnownHostsLines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());

    EXPECT_FALSE(verifyFailure(service, profileFor(QStringLiteral("srv"), 2222)));
    // The same key on another port of the same host is a different server.
    const std::optional<HostKeyVerificationError> otherPort =
        verifyFailure(service, profileFor(QStringLiteral("srv"), 22));
    ASSERT_TRUE(otherPort);
    EXPECT_EQ(otherPort->kind(), HostKeyVerificationError::Case::unknown);
    // On port 22 the lines use the bare host name.
    EXPECT_EQ(otherPort->prompt()->candidate.knownHostsLine, line(QStringLiteral("srv"), "ssh-ed25519", ed25519Blob));
}

TEST(HostKeyVerification, AChangedKeyShowsBothFingerprints)
{
    const TwoKeyServer server;
    const TemporaryStore store;
    // The stored srv:22 record has a fingerprint that the server does not offer.
    store.service().save({record(QStringLiteral("srv"), 22, QStringLiteral("SHA256:old"))});
    HostKeyVerificationService service(store.service(), server.scannerPath());

    const std::optional<HostKeyVerificationError> changed =
        verifyFailure(service, profileFor(QStringLiteral("srv"), 22));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->kind(), HostKeyVerificationError::Case::changed);
    EXPECT_EQ(userFacingMessage(*changed), QStringLiteral("Der Host-Key des Servers hat sich geändert."));
    // The changed reason carries the old fingerprint, and the message shows it beside the current
    // one.
    EXPECT_EQ(changed->prompt()->reason, HostKeyPromptReason::changed(QStringLiteral("SHA256:old")));
    EXPECT_EQ(changed->prompt()->message(),
              QStringLiteral("Der gespeicherte Host-Key für srv:22 passt nicht zum aktuellen Server.\n\n"
                             "Gespeichert: SHA256:old\nAktuell: ") +
                  fingerprintOf(ed25519Blob) + QStringLiteral("\n\nFahre nur fort, wenn die Änderung erwartet wurde."));
}

TEST(HostKeyVerification, AcceptingReplacesEveryRecordOfThatHostAndPortAtTheEnd)
{
    const TwoKeyServer server;
    const TemporaryStore store;
    // Two records for srv:22, one for another host and one for srv on a different port.
    store.service().save({
        record(QStringLiteral("srv"), 22, QStringLiteral("SHA256:old-1")),
        record(QStringLiteral("other"), 22, QStringLiteral("SHA256:other")),
        record(QStringLiteral("srv"), 22, QStringLiteral("SHA256:old-2")),
        record(QStringLiteral("srv"), 2222, QStringLiteral("SHA256:kept")),
    });
    HostKeyVerificationService service(store.service(), server.scannerPath());
    const std::optional<HostKeyVerificationError> changed =
        verifyFailure(service, profileFor(QStringLiteral("srv"), 22));
    ASSERT_TRUE(changed);
    service.accept(*changed->prompt());

    const QList<KnownHostRecord> records = store.service().loadRecords();
    // Both srv:22 records are removed, the other two keep their order, and the new record is
    // appended last with the id host:port.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records.at(0).fingerprint, QStringLiteral("SHA256:other"));
    EXPECT_EQ(records.at(1).fingerprint, QStringLiteral("SHA256:kept"));
    EXPECT_EQ(records.at(2).fingerprint, fingerprintOf(ed25519Blob));
    EXPECT_EQ(records.at(2).id(), QStringLiteral("srv:22"));
}

TEST(HostKeyVerification, ATrustedKeyRefreshesItsRecordOnlyWhenTheLinesDiffer)
{
    const TwoKeyServer server;
    const TemporaryStore store;
    const QString edLine = line(QStringLiteral("srv"), "ssh-ed25519", ed25519Blob);
    const QString rsaLine = line(QStringLiteral("srv"), "ssh-rsa", rsaBlob);
    // Written by an older version: only the single line.
    KnownHostRecord older = record(QStringLiteral("srv"), 22, fingerprintOf(ed25519Blob), edLine);
    store.service().save({record(QStringLiteral("first"), 22, QStringLiteral("SHA256:f")), older});
    HostKeyVerificationService service(store.service(), server.scannerPath());

    // A trusted key passes and fills allKnownHostsLines in from the scan, while acceptedAt keeps
    // its stored value.
    EXPECT_FALSE(verifyFailure(service, profileFor(QStringLiteral("srv"), 22)));
    QList<KnownHostRecord> records = store.service().loadRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(1).allKnownHostsLines, (QStringList{edLine, rsaLine}));
    EXPECT_EQ(records.at(1).acceptedAt, older.acceptedAt);
    // The mirror is written from the refreshed lines, ed25519 first.
    EXPECT_EQ(store.readMirror(), (edLine + QLatin1Char('\n') + rsaLine + QLatin1Char('\n')).toUtf8());

    // Nothing changed: the JSON file stays the very same file, only the mirror is written again.
    const ino_t jsonInode = inodeOf(store.service().storeURL());
    const ino_t mirrorInode = inodeOf(store.service().openSSHStoreURL());
    EXPECT_FALSE(verifyFailure(service, profileFor(QStringLiteral("srv"), 22)));
    EXPECT_EQ(inodeOf(store.service().storeURL()), jsonInode);
    EXPECT_NE(inodeOf(store.service().openSSHStoreURL()), mirrorInode);

    // The server now offers one more key: the record follows, keeping its acceptance time.
    server.offerEcdsaToo();
    // The ECDSA line goes between Ed25519 and RSA by rank, and this time the JSON file is
    // rewritten.
    EXPECT_FALSE(verifyFailure(service, profileFor(QStringLiteral("srv"), 22)));
    records = store.service().loadRecords();
    EXPECT_EQ(records.at(1).allKnownHostsLines,
              (QStringList{edLine, line(QStringLiteral("srv"), "ecdsa-sha2-nistp256", ecdsaBlob), rsaLine}));
    EXPECT_EQ(records.at(1).acceptedAt, older.acceptedAt);
    EXPECT_NE(inodeOf(store.service().storeURL()), jsonInode);
    // The refresh leaves the other host's record exactly as it was saved.
    EXPECT_EQ(records.at(0), record(QStringLiteral("first"), 22, QStringLiteral("SHA256:f")));
}

TEST(HostKeyVerification, ErrorsOfTheScanAndTheStorePassThroughUntouched)
{
    const TwoKeyServer server;
    const TemporaryStore store;
    // The store file holds content that cannot be parsed.
    store.writeStore("[ broken");
    HostKeyVerificationService service(store.service(), server.scannerPath());
    // verify, and accept even with an empty prompt, both raise the store's own error type, and the
    // broken file is left untouched.
    EXPECT_THROW(runTask(service.verify(profileFor(QStringLiteral("srv"), 22))), KnownHostsStoreError);
    EXPECT_THROW(service.accept(HostKeyPrompt{}), KnownHostsStoreError);
    EXPECT_EQ(store.readStore(), QByteArray("[ broken"));

    const std::optional<HostKeyVerificationError> refused =
        verifyFailure(service, profileFor(QStringLiteral("srv,*"), 22));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), HostKeyVerificationError::Case::invalidHost);
    // There is one scan across all three calls, so the refused host never launched the scanner.
    EXPECT_EQ(server.scans(), 1);
}
