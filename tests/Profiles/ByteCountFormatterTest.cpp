/*
 * Checks that byteCountFormatter() writes German decimal units, starting at KB, with a comma as
 * decimal sign and a dot between thousands. For example, 1'550'000 shows as "1,6 MB",
 * 1'234'567'890 as "1,23 GB", and 999'999 as "1 MB" rather than "1.000 KB". TB is the largest
 * unit, so 5'000'000'000'000'000 reads "5.000 TB".
 */
#include "Korvane/Profiles/ByteCountFormatter.h"

#include <QList>
#include <gtest/gtest.h>

TEST(ByteCountFormatter, GermanDecimalUnitsFromKilobytes)
{
    const QList<std::pair<qint64, QString>> cases = {
        {0, QStringLiteral("0 KB")},
        {1, QStringLiteral("1 KB")},
        {500, QStringLiteral("1 KB")},
        {1000, QStringLiteral("1 KB")},
        {1499, QStringLiteral("1 KB")},
        {1500, QStringLiteral("2 KB")},
        {999'999, QStringLiteral("1 MB")},
        {1'000'000, QStringLiteral("1 MB")},
        {1'550'000, QStringLiteral("1,6 MB")},
        {2'621'440, QStringLiteral("2,6 MB")},
        {1'234'567'890, QStringLiteral("1,23 GB")},
        {5'000'000'000, QStringLiteral("5 GB")},
        {3'210'000'000'000, QStringLiteral("3,21 TB")},
        {5'000'000'000'000'000, QStringLiteral("5.000 TB")},
        {-2'000, QStringLiteral("-2 KB")},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(byteCountFormatter().string(bytes), text) << bytes;
}
