#pragma once

#include "Korvane/Profiles/HostKeyCandidate.h"
#include "Korvane/Profiles/HostKeyScanResult.h"
#include "Korvane/Profiles/HostKeyTrustVerifier.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/ReachabilityProbeResult.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// Decides whether a server may be trusted: scans its keys with ssh-keyscan, compares the preferred key with the
// known-hosts store, keeps the store's OpenSSH lines current, and stores keys the user accepted.
//
// The scanner runs as a child process of the calling thread, whose event loop must run; the store's file work
// runs on the shared thread pool. The service holds no state between calls; callers keep it alive while a call
// runs.
class HostKeyVerificationService : public HostKeyTrustVerifier {
public:
    using Clock = std::function<QDateTime()>;

    // `scannerPath` is AppPaths::sshKeyscanExecutable() in the application; `clock` gives acceptance times.
    explicit HostKeyVerificationService(KnownHostsService knownHostsService, QString scannerPath, Clock clock = {});

    const KnownHostsService &knownHostsService() const { return m_knownHostsService; }
    const QString &scannerPath() const { return m_scannerPath; }

    QCoro::Task<void> verify(SSHProfile profile) override;
    void accept(const HostKeyPrompt &prompt) override;
    // A scan only; never touches the store and never throws.
    QCoro::Task<ReachabilityProbeResult> probe(QString host, qint64 port);

    // Scans `host` (trimmed and checked by checkedHostText) and ranks the keys, best first. Throws
    // HostKeyVerificationError (scannerUnavailable, invalidHost, noHostKeyFound) or the launch error.
    QCoro::Task<HostKeyScanResult> scan(QString host, qint64 port);
    // Runs the scanner once: "-T 5 -p <port> -- <host>"; returns its standard output. A non-zero exit with a
    // blank output throws noHostKeyFound.
    QCoro::Task<QString> runScanner(QString host, qint64 port);

    // A candidate for a key line, nothing for any other line; throws invalidKeyData for a key text that is not
    // strict base64.
    static std::optional<HostKeyCandidate> parseKeyscanLine(const QString &line, const QString &host, qint64 port);
    // Lower is better: Ed25519, then ECDSA, then RSA, then the rest.
    static int keyTypeRank(const QString &keyType);

private:
    KnownHostsService m_knownHostsService;
    QString m_scannerPath;
    Clock m_clock;
};
