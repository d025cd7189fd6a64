// Output of ssh-keyscan as a server (or anything between) may shape it: every line goes through the line parser,
// which gives a candidate, nothing, or throws HostKeyVerificationError for key data that is not base64.
#include "FuzzSupport.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::silenceLog();
    const QString output = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        try {
            if (const auto candidate =
                    HostKeyVerificationService::parseKeyscanLine(line, QStringLiteral("example.org"), 2222)) {
                FuzzSupport::require(candidate->fingerprint.startsWith(QLatin1String("SHA256:")), "a fingerprint");
                (void)HostKeyVerificationService::keyTypeRank(candidate->keyType);
            }
        } catch (const HostKeyVerificationError &) {
        }
    }
    return 0;
}
