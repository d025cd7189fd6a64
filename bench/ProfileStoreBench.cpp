// Load and save times of a profile store holding 10,000 profiles.
#include "Korvane/Platform/LogSink.h"
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/ProfileStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int profileCount = 10000;

// Profiles as a heavy user has them: two tunnel rules, a few bookmarks, a connection record.
QList<SSHProfile> sampleProfiles()
{
    // A fixed creation time keeps every run's dates the same. Only the rule ids, made with
    // createUuid() below, differ between runs.
    const QDateTime created = IsoDate::parse(QStringLiteral("2024-01-02T03:04:05Z")).value();
    QList<SSHProfile> profiles;
    profiles.reserve(profileCount);
    for (int index = 0; index < profileCount; ++index) {
        // The non-ASCII "ü" puts text into the file that is not plain ASCII.
        SSHProfile profile = SSHProfile::make(QStringLiteral("Server %1 (Rechenzentrum Süd)").arg(index), created);
        profile.host = QStringLiteral("host-%1.intern.example.org").arg(index);
        profile.username = QStringLiteral("deploy");
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = QStringLiteral("/home/anna/.ssh/id_rsa");
        profile.sftpStartDirectory = QStringLiteral("/srv/www");
        profile.postLoginCommand = QStringLiteral("cd /srv/www && ls");
        profile.tunnelRules = {
            TunnelRule{QUuid::createUuid(), QStringLiteral("PostgreSQL"), 15432, QStringLiteral("localhost"), 5432,
                       true},
            TunnelRule{QUuid::createUuid(), QStringLiteral("HTTP"), 18080, QStringLiteral("web"), 80, false},
        };
        profile.remoteBookmarks = {QStringLiteral("/srv/www"), QStringLiteral("/var/log/nginx"),
                                   QStringLiteral("/etc")};
        // The dates spread over a year; index 400, for example, gives the creation date plus 35
        // days.
        profile.lastConnectedAt = created.addDays(index % 365);
        profile.connectionCount = index;
        profiles.append(profile);
    }
    return profiles;
}

const QList<SSHProfile> &profiles()
{
    // The profiles are built once, on the first call, and every benchmark reuses them.
    static const QList<SSHProfile> list = sampleProfiles();
    return list;
}

void loadStore(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("profiles.json"));
    QFile file(path);
    // open() is checked before write(), and a negative byte count counts as a failed write.
    if (!file.open(QIODevice::WriteOnly) || file.write(ProfileStore::encode(profiles())) < 0) {
        state.SkipWithError("could not write the sample file");
        return;
    }
    // Closing the file first makes sure all its bytes are on disk before the store reads it.
    file.close();
    ProfileStore store(path);
    for (auto _ : state) {
        // result() waits for the load to finish, so each iteration times the read and decode of
        // the whole file.
        const QList<SSHProfile> loaded = store.load().result();
        if (loaded.size() != profileCount)
            state.SkipWithError("wrong number of profiles loaded");
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["file_bytes"] = double(QFileInfo(path).size());
}

// schedule() and flush() together: encoding, the atomic write with its sync to disk, and the rename.
void saveStore(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("profiles.json"));
    // The hour given here is far longer than a run, so the write that gets timed is the one
    // flush() forces.
    ProfileStore store(path, std::chrono::hours(1));
    for (auto _ : state) {
        store.schedule(profiles());
        // Waiting here keeps each write inside its own iteration.
        store.flush().waitForFinished();
    }
    if (QFileInfo(path).size() == 0)
        state.SkipWithError("nothing was written");
}

void encodeOnly(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileStore::encode(profiles()));
}

void decodeOnly(benchmark::State &state)
{
    // The data is encoded once, outside the loop, so only decoding is timed.
    const QByteArray data = ProfileStore::encode(profiles());
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileStore::decode(data, QStringLiteral("profiles.json")));
}

} // namespace

BENCHMARK(loadStore)->Name("ProfileStore/load/10000")->Unit(benchmark::kMillisecond);
BENCHMARK(saveStore)->Name("ProfileStore/save/10000")->Unit(benchmark::kMillisecond);
BENCHMARK(decodeOnly)->Name("ProfileStore/decode/10000")->Unit(benchmark::kMillisecond);
BENCHMARK(encodeOnly)->Name("ProfileStore/encode/10000")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Every write logs a debug record; they would bury the figures.
    LogSink::install([](const LogRecord &record) {
        // Records of any level other than debug are still printed.
        if (record.level != LogLevel::debug)
            std::fprintf(stderr, "%s\n", record.message.toUtf8().constData());
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
