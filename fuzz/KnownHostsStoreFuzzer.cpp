// known_hosts.json as a user or another version may have left it, read through the store as Korvane reads it: the
// store either gives records or throws KnownHostsStoreError (any other exception escapes and ends the run).
#include "FuzzSupport.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/KnownHostsStoreError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace {

// The store reads only from a file; a folder in memory keeps that cheap.
const QString &storePath()
{
    static QTemporaryDir folder(QStringLiteral("/dev/shm/korvane-fuzz-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("known_hosts.json"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceLog();
    {
        QFile file(storePath());
        FuzzSupport::require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "store file writable");
        FuzzSupport::require(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size),
                             "store file written");
    }
    const KnownHostsService store(storePath());
    try {
        const QList<KnownHostRecord> records = store.loadRecords();
        if (!records.isEmpty()) {
            const KnownHostRecord &first = records.first();
            (void)store.status(first.host, first.port, first.fingerprint);
        }
    } catch (const KnownHostsStoreError &) {
    }
    return 0;
}
