#pragma once

#include <QHashFunctions>
#include <QSet>
#include <sys/stat.h>

// Which file an entry is, whatever its name: the device and the inode. Two looks at a name that give the same
// identity saw the same file; a name swapped for another file or a link between them gives another one.
struct LocalFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    static LocalFileIdentity of(const struct stat &status) { return {status.st_dev, status.st_ino}; }
    friend bool operator==(const LocalFileIdentity &, const LocalFileIdentity &) = default;
};

inline size_t qHash(const LocalFileIdentity &identity, size_t seed = 0) noexcept
{
    return qHashMulti(seed, quint64(identity.device), quint64(identity.inode));
}

// The entries a transfer took: what a cut may remove at its source afterwards.
using LocalFileIdentities = QSet<LocalFileIdentity>;
