#pragma once

// Stand-ins for the browser model's neighbours: a host-key trust that the test steers, an idle-sleep lock and a
// wake monitor that count, and a task that runs alongside the test.
#include "Korvane/Platform/OneShot.h"
#include "Korvane/Platform/Power/IdleSleepInhibitor.h"
#include "Korvane/Platform/Power/WakeMonitor.h"
#include "Korvane/Profiles/HostKeyConfirmationCoordinator.h"
#include "Korvane/Profiles/HostKeyTrustVerifier.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "support/RunningTask.h"
#include "support/WaitUntil.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace SFTPModelTest {

// Hosts named "new…" need the user's answer, "down…" fail the check; every other host is trusted, or is handed
// on to `inner` when one is given (the real verification against the private sshd). While `hold` is set, each
// check waits for it first.
class SteeredTrust : public HostKeyTrustVerifier {
public:
    explicit SteeredTrust(std::shared_ptr<HostKeyTrustVerifier> inner = nullptr)
        : m_inner(std::move(inner))
    {}

    QCoro::Task<void> verify(SSHProfile profile) override
    {
        ++verifications;
        if (hold) {
            OneShot<bool> gate = *hold;
            co_await gate;
        }
        if (profile.host.startsWith(QStringLiteral("down")))
            throw std::runtime_error("Connection refused");
        if (profile.host.startsWith(QStringLiteral("new"))) {
            HostKeyPrompt prompt;
            prompt.candidate.host = profile.host;
            prompt.candidate.keyType = QStringLiteral("ssh-ed25519");
            prompt.candidate.fingerprint = QStringLiteral("SHA256:abc");
            prompt.reason = HostKeyPromptReason::unknown();
            throw HostKeyVerificationError::unknown(prompt);
        }
        if (m_inner) {
            const std::shared_ptr<HostKeyTrustVerifier> inner = m_inner;
            co_await inner->verify(profile);
        }
    }
    void accept(const HostKeyPrompt &prompt) override
    {
        if (m_inner)
            m_inner->accept(prompt);
    }

    int verifications = 0;
    std::optional<OneShot<bool>> hold;

private:
    std::shared_ptr<HostKeyTrustVerifier> m_inner;
};

class CountingInhibitor : public IdleSleepInhibitor {
public:
    void acquire(const QString &reason) override
    {
        ++acquired;
        lastReason = reason;
        held = true;
    }
    void release() override
    {
        if (held)
            ++released;
        held = false;
    }
    bool isActive() const override { return held; }

    int acquired = 0;
    int released = 0;
    bool held = false;
    QString lastReason;
};

class ManualWakeMonitor : public WakeMonitor {
public:
    void wake() { Q_EMIT woke(); }
};

// A session check that the test steers: it counts the checks, and while `gate` is set each one waits for it and
// fails when the gate delivers true.
struct ProbeControl {
    int started = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    std::optional<OneShot<bool>> gate;
};

inline QCoro::Task<void> controlledProbe(std::shared_ptr<ProbeControl> control)
{
    ++control->started;
    control->mostInFlight = std::max(control->mostInFlight, ++control->inFlight);
    bool fail = false;
    if (control->gate) {
        OneShot<bool> gate = *control->gate;
        fail = co_await gate;
    }
    --control->inFlight;
    if (fail)
        throw SFTPServiceError(SFTPServiceError::Case::notConnected);
}

// The browser's work against the sshd takes its time on a loaded machine.
class Running : public RunningTask {
public:
    explicit Running(QCoro::Task<> task)
        : RunningTask(std::move(task), 60000)
    {}
};

inline bool finish(QCoro::Task<> task, int timeoutMs = 60000)
{
    return Running(std::move(task)).waitForEnd(timeoutMs);
}

inline QStringList namesOf(const QList<FileItem> &items)
{
    QStringList names;
    for (const FileItem &item : items)
        names << item.name;
    return names;
}

inline QStringList namesOf(const DisplayedItems &items)
{
    return namesOf(items.toList());
}

// The item of `name` in a listing; a failure of the test when it is missing.
inline FileItem listed(const QList<FileItem> &items, const QString &name)
{
    for (const FileItem &item : items) {
        if (item.name == name)
            return item;
    }
    ADD_FAILURE() << "not listed: " << name.toStdString();
    return FileItem();
}

inline QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Writes `bytes` to `path`, making the folders on its way.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The file's bytes, or "<missing>" when it can't be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// The names in `directory`, hidden ones too, sorted.
inline QStringList entriesOf(const QString &directory)
{
    QStringList names =
        QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace SFTPModelTest
