#pragma once

#include "Korvane/Profiles/SSHProfile.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

// Reads and writes the profile list in "profiles.json". All file work runs one job at a time on the store's own
// thread, so none of it needs the GUI thread or its event loop: the GUI thread may block on `flush()` at quit.
//
// Writes are debounced: a burst of snapshots produces one write of the last one, `debounce` after the last
// `schedule`. A write that fails keeps its snapshot pending (unless a newer one has replaced it), so the next
// `schedule` or `flush()` writes it. After a failed load the unreadable file is kept under a new name beside it
// before the first write, never overwritten.
class ProfileStore {
public:
    static constexpr int currentSchemaVersion = 1;
    static constexpr std::chrono::milliseconds defaultDebounce{500};
    // The time the debounce goes by. Without one the store waits on the steady clock; with one (a test's, which it
    // steps) the store's thread looks at it every millisecond while a write waits.
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProfileStore(QString storeURL, std::chrono::milliseconds debounce = defaultDebounce, TimeSource now = {});
    // Writes a snapshot that is still pending, then stops the store's thread.
    ~ProfileStore();
    ProfileStore(const ProfileStore &) = delete;
    ProfileStore &operator=(const ProfileStore &) = delete;

    // "profiles.json" in the data folder.
    static QString defaultStoreURL();

    const QString &storeURL() const;
    std::chrono::milliseconds debounce() const;

    // The stored profiles; empty when there is no file. The future holds a ProfileStoreError when the file
    // cannot be read or decoded. Never writes.
    QFuture<QList<SSHProfile>> load();
    // Keeps the snapshot as the one to write and restarts the debounce delay. Returns at once; callable from any
    // thread.
    void schedule(QList<SSHProfile> snapshot);
    // Writes the pending snapshot now. The future finishes when the write has finished or failed (failures are
    // logged, not reported); at once when nothing is pending. Callable from any thread.
    QFuture<void> flush();

    // The file's bytes for a profile list: the envelope with "schemaVersion", pretty printed, keys sorted.
    static QByteArray encode(const QList<SSHProfile> &profiles);
    // Reads the envelope (any "schemaVersion" above 0) or the older bare array. Throws ProfileStoreError.
    static QList<SSHProfile> decode(const QByteArray &data, const QString &path);

private:
    class Engine;
    std::unique_ptr<Engine> m_engine;
};
