/*
 * Tests host-key scanning: a scripted executable prints ssh-keyscan-style lines, and
 * HostKeyVerificationService::scan or probe runs it, parses each line into a candidate, ranks
 * candidates by key type and returns the primary key with every known_hosts line. Separate tests
 * cover the parsing helpers splitFields, parseKeyscanLine and keyTypeRank, and the host and
 * user-name checks that refuse text ssh would misread. Each scan test builds its own scanner and
 * TemporaryStore, runs the coroutine to its end with runTask and reads failures back through
 * scanFailure. The last test runs /usr/bin/ssh-keyscan against a closed loopback port.
 */
#include "HostKeyTestSupport.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "Korvane/Profiles/HostTextCheck.h"
#include "Korvane/Profiles/SplitFields.h"
#include "Korvane/Profiles/UserFacingMessage.h"
#include "Korvane/Profiles/UserNameError.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace HostKeyTest;

namespace {

// The blobs need not be real keys: the tests only base64 them into the key field and hash them
// with fingerprintOf, so distinct byte strings give distinct keys and distinct fingerprints.
const QByteArray ed25519Blob = QByteArray("ed25519 key blob");
const QByteArray ecdsaBlob = QByteArray("ecdsa key blob, the first");
const QByteArray ecdsaBlob2 = QByteArray("ecdsa key blob, the second");
const QByteArray rsaBlob = QByteArray("rsa key blob");

// Each line becomes a printf '%s\n' call inside double quotes, so a $host in it is expanded by the
// script's shell at run time while % signs and backslashes in the line stay literal; a line must
// not itself contain a double quote.
QString printLines(const QStringList &lines)
{
    QString script;
    for (const QString &line : lines)
        script += QStringLiteral("printf '%s\\n' \"") + line + QStringLiteral("\"\n");
    return script;
}

// Pairs the test store with the scripted scanner's path, so no system scanner is involved.
HostKeyVerificationService serviceFor(const FakeScanner &scanner, const TemporaryStore &store)
{
    return HostKeyVerificationService(store.service(), scanner.path());
}

// Runs a scan that is expected to fail, returns the error's kind and copies its user-facing text
// into `text` when one is given. Other exception types propagate. A scan that succeeds records a
// test failure and returns Case::unknown, which no caller here expects, so the caller's EXPECT_EQ
// fails as well.
HostKeyVerificationError::Case scanFailure(HostKeyVerificationService &service, const QString &host, qint64 port,
                                           QString *text = nullptr)
{
    try {
        runTask(service.scan(host, port));
    } catch (const HostKeyVerificationError &error) {
        if (text)
            *text = error.errorDescription();
        return error.kind();
    }
    ADD_FAILURE() << "the scan of " << host.toStdString() << " succeeded";
    return HostKeyVerificationError::Case::unknown;
}

} // namespace

TEST(SplitFields, SplitsAtUnicodeWhiteSpaceAndDropsEmptyFields)
{
    EXPECT_EQ(splitFields(QStringLiteral("a\tb")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(splitFields(QStringLiteral("a  b")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Non-ASCII separators split too: no-break space, em space, ideographic space, line separator
    // and NEL, and the trailing CR LF leaves no empty field behind.
    EXPECT_EQ(splitFields(QStringLiteral("  a\u00a0b\u2003c\u3000d\u2028e\u0085f\r\n")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e"), QStringLiteral("f")}));
    // A character outside the BMP is a surrogate pair in QString; it stays whole inside its field
    // and is not taken for a separator.
    EXPECT_EQ(splitFields(QStringLiteral("x\U0001F600y z")),
              (QStringList{QStringLiteral("x\U0001F600y"), QStringLiteral("z")}));
    // Empty and whitespace-only input give an empty list, never a single empty field.
    EXPECT_TRUE(splitFields(QString()).isEmpty());
    EXPECT_TRUE(splitFields(QStringLiteral(" \t\u2029 ")).isEmpty());
}

TEST(HostKeyScanParser, KeyLinesGiveCandidatesAndOtherLinesNothing)
{
    const QString key = keyText(ed25519Blob);
    // The scanned name in the first field is ignored: the candidate takes the host passed in, and
    // the leading spaces and the trailing comment are dropped from its known_hosts line.
    const std::optional<HostKeyCandidate> onPort22 = HostKeyVerificationService::parseKeyscanLine(
        QStringLiteral("  scanned-name ssh-ed25519 ") + key + QStringLiteral(" trailing comment\n"),
        QStringLiteral("example.org"), 22);
    ASSERT_TRUE(onPort22);
    EXPECT_EQ(onPort22->host, QStringLiteral("example.org"));
    EXPECT_EQ(onPort22->port, 22);
    EXPECT_EQ(onPort22->keyType, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(onPort22->fingerprint, fingerprintOf(ed25519Blob));
    // fingerprintOf omits the base64 padding, so a parser that kept the '=' would fail here.
    EXPECT_FALSE(onPort22->fingerprint.contains(QLatin1Char('=')));
    EXPECT_EQ(onPort22->knownHostsLine, QStringLiteral("example.org ssh-ed25519 ") + key);

    // Tabs separate fields as well, and a port other than 22 puts the host in brackets,
    // [host]:port, as OpenSSH writes non-default ports in known_hosts.
    const std::optional<HostKeyCandidate> onPort2222 = HostKeyVerificationService::parseKeyscanLine(
        QStringLiteral("h\tecdsa-sha2-nistp256\t") + keyText(ecdsaBlob), QStringLiteral("example.org"), 2222);
    ASSERT_TRUE(onPort2222);
    EXPECT_EQ(onPort2222->knownHostsLine,
              QStringLiteral("[example.org]:2222 ecdsa-sha2-nistp256 ") + keyText(ecdsaBlob));

    // Each of these returns an empty optional rather than throwing: empty and blank lines, a
    // banner comment, a key type without key text, and the security-key and rsa-sha2-512 types
    // even when their key text is valid.
    const QString notKeyLines[] = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("# 127.0.0.1:22 SSH-2.0-OpenSSH_9.2"),
        QStringLiteral("h ssh-ed25519"),
        QStringLiteral("h sk-ecdsa-sha2-nistp256@openssh.com ") + key,
        QStringLiteral("h sk-ssh-ed25519@openssh.com ") + key,
        QStringLiteral("h rsa-sha2-512 ") + key,
    };
    for (const QString &line : notKeyLines)
        EXPECT_FALSE(HostKeyVerificationService::parseKeyscanLine(line, QStringLiteral("h"), 22)) << line.toStdString();

    // Strict base64: the alphabet only, complete padding, padding only at the end.
    const QString badKeys[] = {QStringLiteral("!!!!"),     QStringLiteral("QUJDRA"), QStringLiteral("QUJDRA="),
                               QStringLiteral("QUJD=RA="), QStringLiteral("QU-D"),   QStringLiteral("====")};
    // Unlike the lines above, a supported key type with malformed key text throws. The cases:
    // characters outside the alphabet, a length that is not a multiple of four, incomplete
    // padding, padding in the middle, '-' from the URL-safe alphabet, and padding alone.
    for (const QString &bad : badKeys) {
        EXPECT_THROW(
            HostKeyVerificationService::parseKeyscanLine(QStringLiteral("h ssh-rsa ") + bad, QStringLiteral("h"), 22),
            HostKeyVerificationError)
            << bad.toStdString();
    }
    // A four-character group without padding and a group ending in '==' are both accepted.
    EXPECT_TRUE(
        HostKeyVerificationService::parseKeyscanLine(QStringLiteral("h ssh-rsa QUJD"), QStringLiteral("h"), 22));
    EXPECT_TRUE(
        HostKeyVerificationService::parseKeyscanLine(QStringLiteral("h ssh-rsa QUJDRA=="), QStringLiteral("h"), 22));
}

TEST(HostKeyScanParser, RanksEd25519ThenEcdsaThenRsaThenTheRest)
{
    // Lower ranks sort first, and the ranks leave gaps: nistp521 is 1, ssh-rsa is 4, and a type
    // outside the list, such as ssh-dss, gets 10.
    EXPECT_EQ(HostKeyVerificationService::keyTypeRank(QStringLiteral("ssh-ed25519")), 0);
    EXPECT_EQ(HostKeyVerificationService::keyTypeRank(QStringLiteral("ecdsa-sha2-nistp521")), 1);
    EXPECT_EQ(HostKeyVerificationService::keyTypeRank(QStringLiteral("ssh-rsa")), 4);
    EXPECT_EQ(HostKeyVerificationService::keyTypeRank(QStringLiteral("ssh-dss")), 10);
}

TEST(HostKeyScan, RunsTheScannerWithTrimmedHostAndRanksStably)
{
    // The lines arrive out of rank order, with the two ECDSA keys as nistp256 then nistp384, so
    // the result has to reorder by rank while keeping scan order between them; the banner comment
    // must be skipped.
    const FakeScanner scanner(printLines({
        QStringLiteral("# a banner line"),
        QStringLiteral("$host ssh-rsa ") + keyText(rsaBlob),
        QStringLiteral("$host ecdsa-sha2-nistp256 ") + keyText(ecdsaBlob),
        QStringLiteral("$host ssh-ed25519 ") + keyText(ed25519Blob),
        QStringLiteral("$host ecdsa-sha2-nistp384 ") + keyText(ecdsaBlob2),
    }));
    const TemporaryStore store;
    HostKeyVerificationService service = serviceFor(scanner, store);

    const HostKeyScanResult result = runTask(service.scan(QStringLiteral("  example.org \t"), 2222));
    // The host reaches the scanner trimmed and after `--`, so it can never be read as an option;
    // -T 5 and -p 2222 carry the timeout and the port.
    EXPECT_EQ(scanner.invocations(), QStringList{QStringLiteral("-T 5 -p 2222 -- example.org")});
    EXPECT_EQ(result.primary.host, QStringLiteral("example.org"));
    EXPECT_EQ(result.primary.keyType, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(result.primary.fingerprint, fingerprintOf(ed25519Blob));
    // Every line is rebuilt with the bracketed [example.org]:2222 form instead of the name the
    // script printed.
    EXPECT_EQ(result.allLines, (QStringList{
                                   QStringLiteral("[example.org]:2222 ssh-ed25519 ") + keyText(ed25519Blob),
                                   QStringLiteral("[example.org]:2222 ecdsa-sha2-nistp256 ") + keyText(ecdsaBlob),
                                   QStringLiteral("[example.org]:2222 ecdsa-sha2-nistp384 ") + keyText(ecdsaBlob2),
                                   QStringLiteral("[example.org]:2222 ssh-rsa ") + keyText(rsaBlob),
                               }));
    // Nothing was stored by a scan.
    EXPECT_FALSE(QFile::exists(store.service().storeURL()));
}

TEST(HostKeyScan, ExitCodesOddLinesAndUnreadableOutput)
{
    const QString good = QStringLiteral("$host ssh-ed25519 ") + keyText(ed25519Blob);
    // One row per script body; expectedTypes lists the key types the scan must return, in order,
    // and nullopt means the scan must fail with noHostKeyFound.
    struct Case {
        const char *name;
        QString body;
        std::optional<QStringList> expectedTypes; // nothing: noHostKeyFound
    };
    // The exit status alone decides nothing: keys printed before exit 1, or before the script
    // kills itself with SIGKILL, are still used. A single byte that is not valid UTF-8 fails the
    // whole scan even though a good line came first, and CR LF, form-feed and vertical-tab line
    // ends are tolerated.
    const Case cases[] = {
        {"exit 1 with two keys",
         printLines({good, QStringLiteral("$host ssh-rsa ") + keyText(rsaBlob)}) + QStringLiteral("exit 1"),
         QStringList{QStringLiteral("ssh-ed25519"), QStringLiteral("ssh-rsa")}},
        {"exit 1 without output", QStringLiteral("echo 'getaddrinfo: no such host' >&2; exit 1"), std::nullopt},
        {"exit 255 with blanks only", QStringLiteral("printf '  \\n\\t\\n'; exit 255"), std::nullopt},
        {"exit 0 without output", QStringLiteral("exit 0"), std::nullopt},
        {"only comments", printLines({QStringLiteral("# one"), QStringLiteral("   # two")}), std::nullopt},
        {"only a bad key", printLines({QStringLiteral("$host ssh-ed25519 ;;;;")}), std::nullopt},
        {"a bad key beside a good one", printLines({QStringLiteral("$host ssh-rsa ;;;;"), good}),
         QStringList{QStringLiteral("ssh-ed25519")}},
        {"odd line ends", QStringLiteral("printf '# c\\r\\n%s\\r\\n\\f\\v' \"") + good + QStringLiteral("\""),
         QStringList{QStringLiteral("ssh-ed25519")}},
        {"output that is not UTF-8", printLines({good}) + QStringLiteral("printf '\\377\\n'"), std::nullopt},
        {"killed after printing a key", printLines({good}) + QStringLiteral("kill -9 $$"),
         QStringList{QStringLiteral("ssh-ed25519")}},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const FakeScanner scanner(row.body);
        const TemporaryStore store;
        HostKeyVerificationService service = serviceFor(scanner, store);
        if (row.expectedTypes) {
            const HostKeyScanResult result = runTask(service.scan(QStringLiteral("h"), 22));
            QStringList types;
            for (const QString &line : result.allLines)
                types.append(line.split(QLatin1Char(' ')).value(1));
            EXPECT_EQ(types, *row.expectedTypes);
        } else {
            QString text;
            EXPECT_EQ(scanFailure(service, QStringLiteral(" h "), 2200, &text),
                      HostKeyVerificationError::Case::noHostKeyFound);
            // The message names the host trimmed and the port as given, h:2200.
            EXPECT_EQ(text, QStringLiteral("Host nicht erreichbar oder kein SSH-Host-Key lesbar: h:2200."));
        }
    }
}

TEST(HostKeyScan, AMissingScannerAndAFailedLaunch)
{
    const TemporaryStore store;
    const QTemporaryDir folder;
    // The path points into an empty temporary folder, so no file exists there and the scan fails
    // as scannerUnavailable.
    HostKeyVerificationService missing(store.service(), folder.filePath(QStringLiteral("nothing-here")));
    QString text;
    EXPECT_EQ(scanFailure(missing, QStringLiteral("h"), 22, &text), HostKeyVerificationError::Case::scannerUnavailable);
    EXPECT_EQ(text, QStringLiteral("ssh-keyscan wurde unter /usr/bin/ssh-keyscan nicht gefunden."));

    // An empty body still writes a script; chmod 0644 then removes its execute bits, so the path
    // exists but cannot be run.
    const FakeScanner notExecutable{QString()};
    ::chmod(QFile::encodeName(notExecutable.path()).constData(), 0644);
    HostKeyVerificationService plainFile(store.service(), notExecutable.path());
    EXPECT_EQ(scanFailure(plainFile, QStringLiteral("h"), 22), HostKeyVerificationError::Case::scannerUnavailable);
    HostKeyVerificationService folderPath(store.service(), folder.path());
    // A directory is refused as a scanner too.
    EXPECT_EQ(scanFailure(folderPath, QStringLiteral("h"), 22), HostKeyVerificationError::Case::scannerUnavailable);

    // Executable, but its interpreter does not exist: the launch itself fails and its error comes through.
    QFile broken(folder.filePath(QStringLiteral("broken")));
    broken.open(QIODevice::WriteOnly);
    broken.write("#!/nonexistent/interpreter\n");
    broken.close();
    ::chmod(QFile::encodeName(broken.fileName()).constData(), 0755);
    HostKeyVerificationService unstartable(store.service(), broken.fileName());
    // The script is executable, but its shebang names an interpreter that does not exist, so the
    // launch fails. A HostKeyVerificationError would reach the first handler and fail the test;
    // only some other std::exception passes, and it must still produce a non-empty user-facing
    // message.
    try {
        runTask(unstartable.scan(QStringLiteral("h"), 22));
        ADD_FAILURE() << "the launch did not fail";
    } catch (const HostKeyVerificationError &error) {
        ADD_FAILURE() << error.debugDescription().toStdString();
    } catch (const std::exception &error) {
        EXPECT_FALSE(userFacingMessage(error).isEmpty());
    }
}

TEST(HostKeyScan, RefusesHostTextsThatWouldBeReadAsSeveralHostsOrAnOption)
{
    const FakeScanner scanner(printLines({QStringLiteral("$host ssh-ed25519 ") + keyText(ed25519Blob)}));
    const TemporaryStore store;
    HostKeyVerificationService service = serviceFor(scanner, store);
    // These texts cover commas, the pattern characters * ? and !, brackets and '#', which a
    // known_hosts host field reads as a list, a pattern, a port or a comment. They also cover
    // every kind of whitespace, control characters, DEL, and a leading '-' (even after spaces),
    // which the scanner could take as an option.
    const QString refused[] = {
        QStringLiteral("127.0.0.1,*"),
        QStringLiteral("a b"),
        QStringLiteral("a\u00a0b"),
        QStringLiteral("a\tb"),
        QStringLiteral("a\nb"),
        QStringLiteral("a\u0001b"),
        QStringLiteral("a\u007fb"),
        QStringLiteral("*"),
        QStringLiteral("host?"),
        QStringLiteral("!host"),
        QStringLiteral("[host]:22"),
        QStringLiteral("host#1"),
        QStringLiteral("-oProxyCommand=x"),
        QStringLiteral("  -p"),
    };
    // Each refused text is checked three ways: the predicate, the throwing check, and a full scan
    // that must fail with invalidHost and the fixed message.
    for (const QString &host : refused) {
        EXPECT_FALSE(isSafeHostText(host)) << host.toStdString();
        EXPECT_THROW(checkedHostText(host), HostKeyVerificationError) << host.toStdString();
        QString text;
        EXPECT_EQ(scanFailure(service, host, 22, &text), HostKeyVerificationError::Case::invalidHost);
        EXPECT_EQ(text, QStringLiteral("Der Hostname ist ungültig. Er darf keine Leerzeichen, keine Steuerzeichen und "
                                       "keines der Zeichen , * ? ! [ ] # enthalten und nicht mit „-“ beginnen."));
    }
    // The refusal comes before launch, so the scanner ran for none of them.
    EXPECT_TRUE(scanner.invocations().isEmpty());

    // Accepted texts include IPv6 with a zone index after '%', non-ASCII names and surrounding
    // whitespace, which checkedHostText trims off.
    const QString accepted[] = {
        QStringLiteral("example.org"),  QStringLiteral(" example.org\n"), QStringLiteral("::1"),
        QStringLiteral("fe80::1%eth0"), QStringLiteral("bücher.example"), QStringLiteral("host-name")};
    for (const QString &host : accepted) {
        EXPECT_TRUE(isSafeHostText(host)) << host.toStdString();
        EXPECT_EQ(checkedHostText(host), host.trimmed());
    }
}

TEST(HostTextCheck, UserNamesThatSshWouldMisreadAreRefused)
{
    // The refused names have a leading '-' (even after spaces), inner whitespace of any kind
    // including the no-break space, control characters, DEL, or NEL (U+0085).
    const QString refused[] = {
        QStringLiteral("-oProxyCommand=x"), QStringLiteral("  -l"),     QStringLiteral("an na"),
        QStringLiteral("anna\tb"),          QStringLiteral("a\nb"),     QStringLiteral("a\u00a0b"),
        QStringLiteral("a\u0001b"),         QStringLiteral("a\u007fb"), QStringLiteral("a\u0085b"),
    };
    for (const QString &name : refused) {
        EXPECT_FALSE(isSafeUserName(name)) << name.toStdString();
        try {
            checkedUserName(name);
            ADD_FAILURE() << name.toStdString();
        } catch (const UserNameError &error) {
            EXPECT_EQ(userFacingMessage(error), QStringLiteral("Der Benutzername ist ungültig. Er darf keine "
                                                               "Leerzeichen und keine Steuerzeichen enthalten und "
                                                               "nicht mit „-“ beginnen."));
            // Even for a name holding a newline, the debug description stays on one line.
            EXPECT_FALSE(error.debugDescription().contains(QLatin1Char('\n')));
        }
    }
    // A keyword of the error classification inside a refused name does not change the message.
    EXPECT_EQ(userFacingMessage(UserNameError::invalid(QStringLiteral("-timed out"))),
              QStringLiteral("Der Benutzername ist ungültig. Er darf keine Leerzeichen und keine Steuerzeichen "
                             "enthalten und nicht mit „-“ beginnen."));

    // '@', '-' and non-ASCII letters are allowed, and the empty string passes as well, so a blank
    // user name is not an error at this level; checkedUserName returns the trimmed text.
    const QString accepted[] = {QStringLiteral("anna"), QStringLiteral(" anna\n"), QStringLiteral("anna@example.org"),
                                QStringLiteral("a-b"),  QStringLiteral("jürgen"),  QStringLiteral("")};
    for (const QString &name : accepted) {
        EXPECT_TRUE(isSafeUserName(name)) << name.toStdString();
        EXPECT_EQ(checkedUserName(name), name.trimmed());
    }
}

TEST(HostKeyScan, ProbeReportsTypesInRankOrderOrTheGermanFailure)
{
    const FakeScanner scanner(printLines({
        QStringLiteral("$host ssh-rsa ") + keyText(rsaBlob),
        QStringLiteral("$host ssh-ed25519 ") + keyText(ed25519Blob),
    }));
    const TemporaryStore store;
    HostKeyVerificationService service = serviceFor(scanner, store);
    // probe reports instead of throwing. On success it gives the primary key's fingerprint and the
    // types in rank order, so ed25519 comes ahead of the rsa key that was printed first.
    EXPECT_EQ(runTask(service.probe(QStringLiteral("h"), 22)),
              ReachabilityProbeResult::success(fingerprintOf(ed25519Blob),
                                               {QStringLiteral("ssh-ed25519"), QStringLiteral("ssh-rsa")}));
    // Probing stores nothing, just like scanning.
    EXPECT_FALSE(QFile::exists(store.service().storeURL()));

    const FakeScanner silent(QStringLiteral("exit 1"));
    HostKeyVerificationService failing = serviceFor(silent, store);
    // A scanner that prints nothing gives a failure that carries the same text scan would throw,
    // with the host trimmed.
    EXPECT_EQ(runTask(failing.probe(QStringLiteral(" nowhere.example "), 2022)),
              ReachabilityProbeResult::failure(
                  QStringLiteral("Host nicht erreichbar oder kein SSH-Host-Key lesbar: nowhere.example:2022.")));
}

TEST(HostKeyScan, TheRealScannerAgainstAClosedPortFindsNoKey)
{
    const TemporaryStore store;
    // This uses the system ssh-keyscan, so the test needs that binary at this path.
    HostKeyVerificationService service(store.service(), QStringLiteral("/usr/bin/ssh-keyscan"));
    // Port 1 on the loopback interface: nothing listens there on a test machine.
    const ReachabilityProbeResult result = runTask(service.probe(QStringLiteral("127.0.0.1"), 1));
    // A refused connection ends in the same noHostKeyFound text, reported through probe.
    EXPECT_EQ(result, ReachabilityProbeResult::failure(
                          QStringLiteral("Host nicht erreichbar oder kein SSH-Host-Key lesbar: 127.0.0.1:1.")));
}
