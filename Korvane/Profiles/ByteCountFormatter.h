#pragma once

#include <QString>

// File sizes as the views show them: decimal units from KB to TB (1,000 bytes to the kilobyte), German decimal
// comma, 0 fraction digits for KB, 1 for MB, 2 for GB and TB, trailing zeros dropped. A non-zero size under one
// kilobyte still shows as "1 KB", never as bytes.
class ByteCountFormatter {
public:
    static const ByteCountFormatter &shared();

    QString string(qint64 byteCount) const;
};

// The one formatter every view uses.
inline const ByteCountFormatter &byteCountFormatter()
{
    return ByteCountFormatter::shared();
}
