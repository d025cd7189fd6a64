#pragma once

// Helpers of the host-key tests: fake key scanners, known-hosts stores in temporary folders, waiting for
// coroutines that run side by side.
#include "Korvane/Profiles/KnownHostRecord.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "support/WaitUntil.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace HostKeyTest {

// Spins the event loop until `condition` holds; false after `timeoutMs`.
// Runs a task to its end in the background of the test and keeps its result.
template<typename T> class Started {
public:
    explicit Started(QCoro::Task<T> task)
        : m_runner(run(std::move(task), m_result))
    {}
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;

    bool isDone() const { return m_result.has_value(); }
    const T &result() const { return *m_result; }
    bool waitForResult(int timeoutMs = 30000) const
    {
        return waitUntil([this] { return isDone(); }, timeoutMs);
    }

private:
    static QCoro::Task<void> run(QCoro::Task<T> task, std::optional<T> &result)
    {
        result.emplace(co_await std::move(task));
    }

    std::optional<T> m_result;
    QCoro::Task<void> m_runner;
};

inline QString keyText(const QByteArray &blob)
{
    return QString::fromLatin1(blob.toBase64());
}

inline QString fingerprintOf(const QByteArray &blob)
{
    const QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

// A stand-in for ssh-keyscan: a shell script that records its arguments, one invocation per line, then runs
// `body` with $host set to its last argument. `gatePath()` lets a body wait until the test opens the gate.
class FakeScanner {
public:
    explicit FakeScanner(const QString &body)
    {
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "printf '%s\\n' \"$*\" >> '") +
                               invocationsPath() +
                               QStringLiteral("'\n"
                                              "for host in \"$@\"; do :; done\n") +
                               body + QLatin1Char('\n');
        QFile file(path());
        file.open(QIODevice::WriteOnly);
        file.write(script.toUtf8());
        file.close();
        ::chmod(QFile::encodeName(path()).constData(), 0755);
    }

    QString path() const { return m_dir.filePath(QStringLiteral("ssh-keyscan")); }
    QString gatePath() const { return m_dir.filePath(QStringLiteral("gate")); }
    void openGate() const
    {
        QFile gate(gatePath());
        gate.open(QIODevice::WriteOnly);
    }
    // Shell lines that wait for the gate.
    QString waitForGate() const
    {
        return QStringLiteral("while [ ! -e '") + gatePath() + QStringLiteral("' ]; do sleep 0.01; done");
    }
    QStringList invocations() const
    {
        QFile file(invocationsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString invocationsPath() const { return m_dir.filePath(QStringLiteral("invocations")); }

    QTemporaryDir m_dir;
};

// A store in a fresh temporary folder; the store's own folder ("Korvane") does not exist yet.
class TemporaryStore {
public:
    TemporaryStore()
        : m_service(m_dir.filePath(QStringLiteral("Korvane/known_hosts.json")))
    {}

    const KnownHostsService &service() const { return m_service; }
    QString folder() const { return m_dir.filePath(QStringLiteral("Korvane")); }
    QByteArray readStore() const { return read(m_service.storeURL()); }
    QByteArray readMirror() const { return read(m_service.openSSHStoreURL()); }
    void writeStore(const QByteArray &content) const
    {
        QDir().mkpath(folder());
        QFile file(m_service.storeURL());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
    }

private:
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    KnownHostsService m_service;
};

inline mode_t fileMode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

inline ino_t inodeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_ino;
}

inline QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

inline KnownHostRecord record(const QString &host, qint64 port, const QString &fingerprint,
                              std::optional<QString> line = std::nullopt,
                              std::optional<QStringList> allLines = std::nullopt)
{
    KnownHostRecord result;
    result.host = host;
    result.port = port;
    result.keyType = QStringLiteral("ssh-ed25519");
    result.fingerprint = fingerprint;
    result.knownHostsLine = std::move(line);
    result.allKnownHostsLines = std::move(allLines);
    result.acceptedAt = utc("2024-05-01T09:30:00Z");
    return result;
}

} // namespace HostKeyTest
