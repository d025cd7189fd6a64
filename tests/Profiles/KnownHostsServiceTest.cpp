/*
 * Tests KnownHostsService, which stores accepted SSH host keys as KnownHostRecord values in a JSON
 * file and writes an OpenSSH-style known_hosts mirror beside it. save writes both files,
 * loadRecords and status read the JSON, and modifyRecords runs a read-modify-write that several
 * instances may run on the same files at once. TemporaryStore gives each test a service on its own
 * folder, with helpers to read and plant the raw files, and record builds records with optional
 * single and multiple mirror lines. The tests fix the file format, file modes, error texts, and
 * the rule that a failed read or write changes neither file.
 */
#include "Korvane/Profiles/KnownHostsService.h"

#include "HostKeyTestSupport.h"
#include "Korvane/Profiles/KnownHostsStoreError.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/Profiles/UserFacingMessage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace HostKeyTest;

TEST(KnownHostsService, LivesInTheDataFolderWithTheMirrorBeside)
{
    // Both paths are derived from the data folder named by this environment variable.
    qputenv("KORVANE_DATA_DIR", "/somewhere/Korvane");
    const KnownHostsService service;
    EXPECT_EQ(service.storeURL(), QStringLiteral("/somewhere/Korvane/known_hosts.json"));
    EXPECT_EQ(service.openSSHStoreURL(), QStringLiteral("/somewhere/Korvane/known_hosts"));
    // Creating it touches nothing; a missing file means every host is unknown.
    const TemporaryStore store;
    EXPECT_TRUE(store.service().loadRecords().isEmpty());
    EXPECT_EQ(store.service().status(QStringLiteral("h"), 22, QStringLiteral("SHA256:x")), KnownHostStatus::unknown());
    // Loading and asking for a status do not create the folder either.
    EXPECT_FALSE(QFile::exists(store.folder()));
}

TEST(KnownHostsService, WritesTheEnvelopeSortedPrettyWithEscapedSolidusAndReadsItBack)
{
    const TemporaryStore store;
    // The first record has a single knownHostsLine containing a slash. The second has no single
    // line but two allKnownHostsLines, which go to the mirror in its place.
    const QList<KnownHostRecord> records = {
        record(QStringLiteral("example.org"), 22, QStringLiteral("SHA256:ab/cd+ef"),
               QStringLiteral("example.org ssh-ed25519 AAAA/x+y=")),
        record(QStringLiteral("example.org"), 2222, QStringLiteral("SHA256:zz"), std::nullopt,
               QStringList{QStringLiteral("[example.org]:2222 ssh-ed25519 AAAA"),
                           QStringLiteral("[example.org]:2222 ssh-rsa BBBB")}),
    };
    store.service().save(records);

    const QByteArray json = store.readStore();
    // Every slash inside a string value is written escaped as \/, so the raw text b/c must not
    // appear anywhere, while a plus sign is written as it is.
    EXPECT_TRUE(json.contains("\"SHA256:ab\\/cd+ef\"")) << json.toStdString();
    EXPECT_FALSE(json.contains("b/c"));
    // acceptedAt is written as UTC ISO 8601 text with a Z suffix, and the space after the colon
    // shows the pretty layout.
    EXPECT_TRUE(json.contains("\"acceptedAt\": \"2024-05-01T09:30:00Z\""));
    // One member per line, keys in ascending order, absent lines left out.
    EXPECT_LT(json.indexOf("\"records\""), json.indexOf("\"schemaVersion\": 1"));
    EXPECT_LT(json.indexOf("\"acceptedAt\""), json.indexOf("\"allKnownHostsLines\""));
    EXPECT_LT(json.indexOf("\"fingerprint\""), json.indexOf("\"host\""));
    // Each record writes only the line field it has, once. Absent optionals are left out instead
    // of being written as null, as the next check confirms.
    EXPECT_EQ(json.count("knownHostsLine\""), 1);
    EXPECT_EQ(json.count("allKnownHostsLines"), 1);
    EXPECT_FALSE(json.contains("null"));

    // Reading back yields records equal to those saved, including which optionals are absent.
    EXPECT_EQ(store.service().loadRecords(), records);
    // The JSON file is readable and writable by its owner only.
    EXPECT_EQ(fileMode(store.service().storeURL()), 0600u);
    // The mirror holds one newline-terminated line per entry, in record order.
    EXPECT_EQ(store.readMirror(), QByteArray("example.org ssh-ed25519 AAAA/x+y=\n"
                                             "[example.org]:2222 ssh-ed25519 AAAA\n"
                                             "[example.org]:2222 ssh-rsa BBBB\n"));
}

// status takes the first record whose host matches exactly, case included, and whose port matches.
// The same fingerprint means trusted, another fingerprint means changed with the stored one, and
// no match means unknown. Here the second example.org:22 record is shadowed by the first, and
// "EXAMPLE.org" matches neither spelling.
TEST(KnownHostsService, StatusUsesTheFirstExactMatchOfHostAndPort)
{
    const TemporaryStore store;
    store.service().save({
        record(QStringLiteral("Example.org"), 22, QStringLiteral("SHA256:upper")),
        record(QStringLiteral("example.org"), 22, QStringLiteral("SHA256:first")),
        record(QStringLiteral("example.org"), 22, QStringLiteral("SHA256:second")),
    });
    const KnownHostsService &service = store.service();
    EXPECT_EQ(service.status(QStringLiteral("example.org"), 22, QStringLiteral("SHA256:first")),
              KnownHostStatus::trusted());
    EXPECT_EQ(service.status(QStringLiteral("example.org"), 22, QStringLiteral("SHA256:second")),
              KnownHostStatus::changed(QStringLiteral("SHA256:first")));
    EXPECT_EQ(service.status(QStringLiteral("EXAMPLE.org"), 22, QStringLiteral("SHA256:upper")),
              KnownHostStatus::unknown());
    EXPECT_EQ(service.status(QStringLiteral("example.org"), 2222, QStringLiteral("SHA256:first")),
              KnownHostStatus::unknown());
}

// A non-empty allKnownHostsLines wins over knownHostsLine, and an empty list falls back to it.
// Lines are trimmed, blank ones are dropped and duplicates are kept, so record c gives "c ssh-rsa
// CCCC" twice and "ignored" never appears.
TEST(KnownHostsService, MirrorLinesAreChosenTrimmedAndNeverWiderThanOwnerOnly)
{
    const TemporaryStore store;
    ::umask(0);
    store.service().save({
        // An empty list falls back to the single line.
        record(QStringLiteral("a"), 22, QStringLiteral("SHA256:a"), QStringLiteral("a ssh-ed25519 AAAA"),
               QStringList{}),
        // Neither line: nothing in the mirror, but the record counts for the status.
        record(QStringLiteral("b"), 22, QStringLiteral("SHA256:b")),
        record(
            QStringLiteral("c"), 22, QStringLiteral("SHA256:c"), QStringLiteral("ignored"),
            QStringList{QStringLiteral("  c ssh-rsa CCCC\n"), QStringLiteral("   "), QStringLiteral("c ssh-rsa CCCC")}),
    });
    ::umask(022);
    EXPECT_EQ(store.readMirror(), QByteArray("a ssh-ed25519 AAAA\nc ssh-rsa CCCC\nc ssh-rsa CCCC\n"));
    EXPECT_EQ(fileMode(store.service().openSSHStoreURL()), 0600u);
    EXPECT_EQ(store.service().status(QStringLiteral("b"), 22, QStringLiteral("SHA256:b")), KnownHostStatus::trusted());

    // Saving an empty list leaves an empty mirror in place at 0600 rather than deleting it.
    store.service().save({});
    EXPECT_EQ(QFile(store.service().openSSHStoreURL()).size(), 0);
    EXPECT_EQ(fileMode(store.service().openSSHStoreURL()), 0600u);
    // Only the two files: no temporary file is left behind.
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("known_hosts"), QStringLiteral("known_hosts.json")}));
    EXPECT_EQ(fileMode(store.folder()), 0700u);
}

// ensureOpenSSHStoreExists creates an empty 0600 mirror only when none exists and keeps existing
// content. writeOpenSSHKnownHosts writes the mirror alone, so the JSON file stays absent.
TEST(KnownHostsService, EnsuringTheMirrorCreatesAnEmptyPrivateFileAndKeepsAnExistingOne)
{
    const TemporaryStore store;
    store.service().ensureOpenSSHStoreExists();
    EXPECT_EQ(QFile(store.service().openSSHStoreURL()).size(), 0);
    EXPECT_EQ(fileMode(store.service().openSSHStoreURL()), 0600u);
    store.service().writeOpenSSHKnownHosts(
        {record(QStringLiteral("a"), 22, QStringLiteral("SHA256:a"), QStringLiteral("a ssh-ed25519 AAAA"))});
    store.service().ensureOpenSSHStoreExists();
    EXPECT_EQ(store.readMirror(), QByteArray("a ssh-ed25519 AAAA\n"));
    EXPECT_FALSE(QFile::exists(store.service().storeURL()));
}

TEST(KnownHostsService, ReadsTheOlderArrayLayoutAndAnyPositiveSchemaVersion)
{
    const TemporaryStore store;
    // A bare array of records without an envelope is still read, and a knownHostsLine of null
    // reads as absent.
    store.writeStore(R"([{"host":"a","port":22,"keyType":"ssh-rsa","fingerprint":"SHA256:a",
                         "knownHostsLine":null,"acceptedAt":"2024-05-01T09:30:00Z"}])");
    QList<KnownHostRecord> records = store.service().loadRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_FALSE(records.first().knownHostsLine.has_value());
    EXPECT_FALSE(records.first().allKnownHostsLines.has_value());
    EXPECT_EQ(records.first().acceptedAt, utc("2024-05-01T09:30:00Z"));
    // The next save writes the envelope.
    store.service().save(records);
    EXPECT_EQ(QJsonDocument::fromJson(store.readStore()).object().value(QStringLiteral("schemaVersion")).toInt(), 1);

    // A schemaVersion above 1 is accepted, and its records are read as usual.
    store.writeStore(R"({"schemaVersion":7,"records":[{"host":"b","port":2222,"keyType":"ssh-rsa",
                         "fingerprint":"SHA256:b","acceptedAt":"2024-05-01T09:30:00Z"}]})");
    records = store.service().loadRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().port, 2222);
}

TEST(KnownHostsService, DamagedFilesFailWithAGermanTextAndChangeNothing)
{
    // Each entry is broken in one way: a schemaVersion of 0, a port given as a string, a missing
    // host, a numeric knownHostsLine, an acceptedAt without ISO form and zone, and text that is
    // not JSON.
    const QByteArray damaged[] = {
        R"({"schemaVersion":0,"records":[]})",
        R"({"schemaVersion":1,"records":[{"host":"a","port":"22","keyType":"t","fingerprint":"f",
             "acceptedAt":"2024-05-01T09:30:00Z"}]})",
        R"({"schemaVersion":1,"records":[{"port":22,"keyType":"t","fingerprint":"f",
             "acceptedAt":"2024-05-01T09:30:00Z"}]})",
        R"({"schemaVersion":1,"records":[{"host":"a","port":22,"keyType":"t","fingerprint":"f",
             "knownHostsLine":5,"acceptedAt":"2024-05-01T09:30:00Z"}]})",
        R"({"schemaVersion":1,"records":[{"host":"a","port":22,"keyType":"t","fingerprint":"f",
             "acceptedAt":"2024-05-01 09:30"}]})",
        "{ not json",
    };
    for (const QByteArray &content : damaged) {
        const TemporaryStore store;
        store.writeStore(content);
        try {
            // status reads the whole store, so a damaged file makes it throw before any host is
            // compared.
            store.service().status(QStringLiteral("a"), 22, QStringLiteral("f"));
            ADD_FAILURE() << "decoded: " << content.toStdString();
        } catch (const KnownHostsStoreError &error) {
            EXPECT_EQ(userFacingMessage(error),
                      QStringLiteral("Die gespeicherten Host-Keys konnten nicht gelesen werden, die Datei ist "
                                     "beschädigt: ") +
                          store.service().storeURL())
                << content.toStdString();
            // Besides the fixed user text ending in the store path, the error carries a non-empty
            // detail.
            EXPECT_FALSE(error.detail().isEmpty());
        }
        // A failed read neither rewrites the file nor creates the mirror.
        EXPECT_EQ(store.readStore(), content);
        EXPECT_FALSE(QFile::exists(store.service().openSSHStoreURL()));
    }
}

TEST(KnownHostsService, AFailedWriteLeavesBothFilesAsTheyWere)
{
    const TemporaryStore store;
    store.service().save({record(QStringLiteral("a"), 22, QStringLiteral("SHA256:a"), QStringLiteral("a t AAAA"))});
    const QByteArray json = store.readStore();
    const QByteArray mirror = store.readMirror();

    // A file-size limit makes write() itself fail (EFBIG), as a full disk would.
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, going past the limit makes write return EFBIG instead of ending the
    // process. The previous limit is kept so it can be restored for the rest of the run.
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    struct rlimit limited = previous;
    // Twenty pretty-printed records exceed 600 bytes, so the new write fails partway.
    limited.rlim_cur = 600;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    QList<KnownHostRecord> many;
    for (int i = 0; i < 20; ++i)
        many.append(
            record(QStringLiteral("host-%1").arg(i), 22, QStringLiteral("SHA256:x"), QStringLiteral("h t AAAA")));
    try {
        store.service().save(many);
        ADD_FAILURE() << "the write did not fail";
    } catch (const SystemError &error) {
        // The SystemError carries errno EFBIG, and its description starts with the name of the
        // failing call.
        EXPECT_EQ(error.code(), EFBIG);
        EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("write ")))
            << error.errorDescription().toStdString();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);

    // Both files keep their old bytes and only two entries remain, so no partly written file
    // replaced an original or was left behind.
    EXPECT_EQ(store.readStore(), json);
    EXPECT_EQ(store.readMirror(), mirror);
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

    // A folder that cannot be made (a file stands in its place) fails before anything is written.
    const KnownHostsService blocked(store.service().storeURL() + QStringLiteral("/inner/known_hosts.json"));
    EXPECT_THROW(blocked.save({}), SystemError);
    EXPECT_EQ(store.readStore(), json);
}

TEST(KnownHostsService, ConcurrentReadModifyWritesOfSeveralInstancesLoseNothing)
{
    const TemporaryStore store;
    // Four threads each add fifteen records, so 60 records and 60 mirror lines are expected.
    constexpr int threads = 4;
    constexpr int perThread = 15;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, t] {
            // Each thread has its own instance: only the files are shared.
            const KnownHostsService service(store.service().storeURL());
            for (int i = 0; i < perThread; ++i) {
                // Each callback appends to the records it is handed and returns Change::records.
                // The final counts show that every thread's change was written and that no thread
                // overwrote another's with an older copy.
                service.modifyRecords([&](QList<KnownHostRecord> &records) {
                    // Host names are unique per thread and iteration, so any lost update lowers
                    // the counts.
                    const QString host = QStringLiteral("host-%1-%2").arg(t).arg(i);
                    records.append(
                        record(host, 22, QStringLiteral("SHA256:") + host, host + QStringLiteral(" t AAAA")));
                    return KnownHostsService::Change::records;
                });
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(store.service().loadRecords().size(), threads * perThread);
    EXPECT_EQ(store.readMirror().count('\n'), threads * perThread);
}
