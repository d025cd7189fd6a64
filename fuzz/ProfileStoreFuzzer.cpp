// profiles.json as a user or another version may have left it: the decoder either reads profiles or throws
// ProfileStoreError (any other exception escapes and ends the run).
#include "FuzzSupport.h"
#include "Korvane/Profiles/ProfileStore.h"
#include "Korvane/Profiles/ProfileStoreError.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceLog();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QList<SSHProfile> profiles = ProfileStore::decode(bytes, QStringLiteral("/fuzz/profiles.json"));
        // What was read is what the window shows and writes back.
        for (const SSHProfile &profile : profiles) {
            (void)profile.connectionSummary();
            (void)profile.isValid();
        }
        (void)ProfileStore::encode(profiles);
    } catch (const ProfileStoreError &) {
    }
    return 0;
}
