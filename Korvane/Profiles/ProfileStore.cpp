/*
 * Runs the profile store through a private engine that owns one worker thread and a mutex-guarded
 * set of jobs: queued loads, waiting flush promises, the pending snapshot and its debounce
 * deadline. The public methods only enqueue a job and wake the thread. `run()` takes one job per
 * turn, in this order: loads, then flushes, then stopping, then an expired deadline. Reads and
 * writes happen with the lock released, and a generation counter stops an older write from
 * clearing a newer snapshot. After a failed load, a flag makes the next write first rename the
 * unreadable file aside; `encode` and `decode` are static and keep no state.
 */
#include "Korvane/Profiles/ProfileStore.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/CrashSignals.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/AtomicFile.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonEncodeError.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/ProfileStoreError.h"
#include "Korvane/Profiles/SystemError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each element gets its own context, so index 3 under "profiles" is decoded as "profiles[3]". The
// first element that fails throws, and that ends the whole decode.
QList<SSHProfile> decodeArray(const QJsonArray &array, const QString &context)
{
    QList<SSHProfile> profiles;
    profiles.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index)
        profiles.append(
            SSHProfile::fromJson(array.at(index), QStringLiteral("%1[%2]").arg(context, QString::number(index))));
    return profiles;
}

// A name beside the store file that nothing uses yet, e.g. "profiles.unreadable-20240501T120000Z.json".
QString unreadableFileName(const QString &storeURL)
{
    const QFileInfo info(storeURL);
    const QString stem = info.dir().filePath(
        info.completeBaseName() + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss")) + QLatin1Char('Z'));
    // A store file without a suffix gets none, so the kept name is the stem alone.
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString candidate = stem + suffix;
    // `exists()` follows links, so `isSymLink()` also catches a link whose target is gone. When
    // stem.json is taken, the next tries are stem-2.json, stem-3.json, and so on.
    for (int number = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++number)
        candidate = stem + QLatin1Char('-') + QString::number(number) + suffix;
    return candidate;
}

} // namespace

// The three const members above `private` never change after construction, so `ProfileStore` reads
// them from any thread without the lock. Everything below `private` is guarded by `m_mutex` unless
// it says otherwise.
class ProfileStore::Engine {
public:
    Engine(QString storeURL, std::chrono::milliseconds debounce, TimeSource now)
        : m_storeURL(std::move(storeURL))
        , m_debounce(debounce)
        , m_now(std::move(now))
    {
        // The thread is started in the body, after every member (mutex, queues, flags) has been
        // constructed, so `run()` never touches an unbuilt member.
        m_thread = std::thread([this] {
            CrashSignals::prepareThread();
            run();
        });
    }

    // `run()` only looks at `m_stopping` once no load or flush is queued. Those are therefore
    // finished first, and the pending snapshot gets a last commit without waiting for its
    // deadline; `join` blocks until then.
    ~Engine()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    const QString m_storeURL;
    const std::chrono::milliseconds m_debounce;
    const TimeSource m_now;

    QFuture<QList<SSHProfile>> enqueueLoad()
    {
        QPromise<QList<SSHProfile>> promise;
        promise.start();
        QFuture<QList<SSHProfile>> future = promise.future();
        {
            const std::lock_guard lock(m_mutex);
            m_loads.push_back(std::move(promise));
        }
        m_wake.notify_one();
        return future;
    }

    // Replaces any earlier snapshot and moves the deadline. With a 500 ms debounce, schedules at
    // t=0 and t=300 give a single write of the second snapshot at t=800.
    void schedule(QList<SSHProfile> snapshot)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending = std::move(snapshot);
            ++m_pendingGeneration;
            m_deadline = now() + m_debounce;
        }
        m_wake.notify_one();
    }

    QFuture<void> enqueueFlush()
    {
        QPromise<void> promise;
        promise.start();
        QFuture<void> future = promise.future();
        {
            const std::lock_guard lock(m_mutex);
            m_flushes.push_back(std::move(promise));
        }
        m_wake.notify_one();
        return future;
    }

private:
    // The injected source wins when set; otherwise the steady clock.
    Clock::time_point now() const { return m_now ? m_now() : Clock::now(); }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Loads run one per turn with the lock released, so callers of `schedule` and `flush`
            // are not blocked while the file is read.
            if (!m_loads.empty()) {
                QPromise<QList<SSHProfile>> promise = std::move(m_loads.front());
                m_loads.pop_front();
                lock.unlock();
                performLoad(promise);
                lock.lock();
            } else if (!m_flushes.empty()) {
                // Every flush waiting at this moment shares one commit, and the deadline is
                // dropped because that commit covers it. The moved-from vector is cleared so that
                // flushes arriving during the write start from an empty vector and get a turn of
                // their own.
                std::vector<QPromise<void>> waiting = std::move(m_flushes);
                m_flushes.clear();
                m_deadline.reset();
                commit(lock);
                // Finished outside the lock: a continuation may run right here and schedule again.
                lock.unlock();
                for (QPromise<void> &promise : waiting)
                    promise.finish();
                lock.lock();
            } else if (m_stopping) {
                commit(lock);
                return;
            } else if (m_deadline) {
                if (now() >= *m_deadline) {
                    m_deadline.reset();
                    commit(lock);
                } else if (m_now) {
                    m_wake.wait_for(lock, std::chrono::milliseconds(1));
                } else {
                    // A `schedule` that pushes the deadline later notifies the thread, and the
                    // loop checks again.
                    m_wake.wait_until(lock, *m_deadline);
                }
            } else {
                m_wake.wait(lock);
            }
        }
    }

    void performLoad(QPromise<QList<SSHProfile>> &promise)
    {
        try {
            // Both outcomes end in `finish()`, so a waiter on the future always wakes; the
            // exception travels inside the future.
            promise.addResult(readFile());
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
    }

    QList<SSHProfile> readFile()
    {
        // A missing file means an empty list, not an error, and does not set the keep flag.
        if (!QFileInfo::exists(m_storeURL))
            return {};
        QFile file(m_storeURL);
        QByteArray data;
        // If opening fails, `data` stays empty and the check below reports `readFailed` with the
        // system's reason. `file.error()` also catches a read that failed after a successful open.
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        try {
            if (!file.isOpen() || file.error() != QFileDevice::NoError)
                throw ProfileStoreError::readFailed(m_storeURL, file.errorString());
            return ProfileStore::decode(data, m_storeURL);
        } catch (const ProfileStoreError &error) {
            // The alert only says that the file is unreadable and kept; what is wrong with it is for the log.
            Logger::profiles().error(QStringLiteral("cannot load %1: %2").arg(m_storeURL, error.detail()));
            // Only a file that exists but fails is marked to be kept aside.
            m_keepUnreadableFile = true;
            throw;
        }
    }

    // Called and returning with the lock held; the write itself runs without it so that `schedule` never waits
    // for the disk.
    void commit(std::unique_lock<std::mutex> &lock)
    {
        if (!m_pending)
            return;
        // The copy is taken under the lock, so `schedule` may replace `m_pending` while the write
        // runs.
        const QList<SSHProfile> snapshot = *m_pending;
        const quint64 generation = m_pendingGeneration;
        lock.unlock();
        const bool written = write(snapshot);
        lock.lock();
        // Say generation 4 is being written when a `schedule` raises it to 5. The snapshot of
        // generation 5 then stays pending for its own deadline. A failed write also leaves the
        // pending snapshot in place, and since the deadline was already reset, it is retried only
        // by the next `schedule`, flush or stop.
        if (written && generation == m_pendingGeneration)
            m_pending.reset();
    }

    bool write(const QList<SSHProfile> &snapshot)
    {
        // Logs the reason and returns false, so each catch can end in a single return.
        const auto fail = [](const QString &reason) {
            Logger::profiles().error(QStringLiteral("ProfileStore commit failed: %1").arg(reason));
            return false;
        };

        try {
            AtomicFile::createDirectories(QFileInfo(m_storeURL).absolutePath());
            // If renaming aside fails, nothing is written and the flag stays set. The unreadable
            // file is therefore never overwritten, and the next commit tries the rename again.
            if (m_keepUnreadableFile && !keepUnreadableFile())
                return false;
            AtomicFile::write(m_storeURL, ProfileStore::encode(snapshot));
        } catch (const SystemError &error) {
            return fail(error.errorDescription());
        } catch (const JsonEncodeError &error) {
            return fail(error.message());
        }
        Logger::profiles().debug(
            QStringLiteral("ProfileStore wrote %1 profiles to %2").arg(QString::number(snapshot.size()), m_storeURL));
        return true;
    }

    bool keepUnreadableFile()
    {
        const QFileInfo current(m_storeURL);
        // If the file has vanished since the failed load, there is nothing to rename, and the flag
        // is cleared all the same.
        if (current.exists() || current.isSymLink()) {
            const QString kept = unreadableFileName(m_storeURL);
            QFile file(m_storeURL);
            if (!file.rename(kept)) {
                Logger::profiles().error(
                    QStringLiteral("ProfileStore commit failed: could not keep the unreadable %1 as %2: %3")
                        .arg(m_storeURL, kept, file.errorString()));
                return false;
            }
            Logger::profiles().notice(QStringLiteral("Kept the unreadable %1 as %2").arg(m_storeURL, kept));
        }
        m_keepUnreadableFile = false;
        return true;
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QPromise<QList<SSHProfile>>> m_loads;
    std::vector<QPromise<void>> m_flushes;
    // An empty optional means nothing to write; an empty list is still a snapshot to write.
    std::optional<QList<SSHProfile>> m_pending;
    // Raised by every `schedule`, so `commit` can tell whether its snapshot was replaced during
    // the write.
    quint64 m_pendingGeneration = 0;
    // Set by `schedule`; reset when a commit starts, whether for the deadline or for a flush.
    std::optional<Clock::time_point> m_deadline;
    bool m_stopping = false;
    // Touched only on the store's thread.
    bool m_keepUnreadableFile = false;
};

// Creating the engine starts the store's thread, so loads and schedules can be queued as soon as
// the constructor returns.
ProfileStore::ProfileStore(QString storeURL, std::chrono::milliseconds debounce, TimeSource now)
    : m_engine(std::make_unique<Engine>(std::move(storeURL), debounce, std::move(now)))
{}

// Destroying the engine runs the last commit and joins the thread, so this blocks until the
// pending write has finished or failed.
ProfileStore::~ProfileStore() = default;

QString ProfileStore::defaultStoreURL()
{
    return AppPaths::dataDirectory() + QStringLiteral("/profiles.json");
}

const QString &ProfileStore::storeURL() const
{
    return m_engine->m_storeURL;
}

std::chrono::milliseconds ProfileStore::debounce() const
{
    return m_engine->m_debounce;
}

QFuture<QList<SSHProfile>> ProfileStore::load()
{
    return m_engine->enqueueLoad();
}

void ProfileStore::schedule(QList<SSHProfile> snapshot)
{
    m_engine->schedule(std::move(snapshot));
}

QFuture<void> ProfileStore::flush()
{
    return m_engine->enqueueFlush();
}

QByteArray ProfileStore::encode(const QList<SSHProfile> &profiles)
{
    QJsonArray array;
    for (const SSHProfile &profile : profiles)
        array.append(profile.toJson());
    // QJsonObject keeps its keys sorted, so "profiles" precedes "schemaVersion" and every profile's keys are in
    // ascending order.
    const QJsonObject envelope{{QStringLiteral("profiles"), array},
                               {QStringLiteral("schemaVersion"), currentSchemaVersion}};
    QByteArray data = QJsonDocument(envelope).toJson(QJsonDocument::Indented);
    // The file format has slashes escaped ("\/"), like the known-hosts store's. A '/' byte occurs only inside JSON
    // strings (never in UTF-8 sequences of other characters), so this touches texts alone.
    data.replace('/', QByteArrayLiteral("\\/"));
    return data;
}

QList<SSHProfile> ProfileStore::decode(const QByteArray &data, const QString &path)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ProfileStoreError::invalidData(
            path,
            QStringLiteral("JSON: %1 at offset %2").arg(parseError.errorString(), QString::number(parseError.offset)));
    if (document.isObject()) {
        try {
            const JsonObjectReader envelope(document.object(), QString());
            const qint64 version = envelope.requireInteger(QStringLiteral("schemaVersion"));
            QList<SSHProfile> profiles =
                decodeArray(envelope.requireArray(QStringLiteral("profiles")), QStringLiteral("profiles"));
            // A version of 0 or below falls through to the array attempt, which fails on an
            // object. So {"schemaVersion":0,"profiles":[]} is reported as "expected an array of
            // profiles".
            if (version > 0)
                return profiles;
        } catch (const JsonDecodeError &) {
            // Not an envelope this version reads: the older bare array is tried next, and its error is the one
            // reported.
        }
    }
    try {
        if (!document.isArray())
            throw JsonDecodeError(QStringLiteral("expected an array of profiles"));
        return decodeArray(document.array(), QStringLiteral("profiles"));
    } catch (const JsonDecodeError &error) {
        // Decoder messages are reported as `invalidData` for this path, like a JSON syntax error.
        throw ProfileStoreError::invalidData(path, error.message());
    }
}
