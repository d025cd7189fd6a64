#pragma once

#include <QString>

// One host key that ssh-keyscan read from a server.
struct HostKeyCandidate {
    // The host that was scanned, trimmed (not the name the scanner printed).
    QString host;
    qint64 port = 22;
    // As the scanner printed it, for example "ssh-ed25519".
    QString keyType;
    // "SHA256:" + the unpadded base64 of the SHA-256 of the key blob, as `ssh-keygen -l` shows it.
    QString fingerprint;
    // The OpenSSH known-hosts line: host (or "[host]:port" off port 22), key type, key text as scanned.
    QString knownHostsLine;

    friend bool operator==(const HostKeyCandidate &, const HostKeyCandidate &) = default;
};
