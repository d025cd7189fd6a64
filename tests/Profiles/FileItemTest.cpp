/*
 * Checks that a FileItem's id follows its path alone while equality and hashing take every field,
 * so items differing only in permissions stay apart in a QSet. It also checks that the JSON form
 * drops an absent modification date, reads null as absent, and rejects a numeric date or an
 * unknown kind with JsonDecodeError.
 */
#include "Korvane/Profiles/FileItem.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/JsonDecodeError.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(FileItem, IdentityIsThePathButEqualityComparesEveryField)
{
    const FileItem a{QStringLiteral("a.txt"),     QStringLiteral("/x/a.txt"), FileItemKind::file, 10, std::nullopt,
                     QStringLiteral("-rw-r--r--")};
    FileItem b = a;
    b.permissions = QStringLiteral("-rwxr-xr-x");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_EQ(QSet<FileItem>({a, b}).size(), 2);
    EXPECT_EQ(qHash(a), qHash(FileItem(a)));
}

TEST(FileItem, JsonLeavesOutAbsentDateAndRejectsUnknownKind)
{
    FileItem item{QStringLiteral("d"), QStringLiteral("/d"),        FileItemKind::directory, 4096,
                  std::nullopt,        QStringLiteral("drwxr-xr-x")};
    QJsonObject json = item.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("modifiedAt")));
    EXPECT_EQ(FileItem::fromJson(json), item);

    // An explicit null decodes the same as a missing key, but a number such as 12 is refused.
    json.insert(QStringLiteral("modifiedAt"), QJsonValue::Null);
    EXPECT_EQ(FileItem::fromJson(json), item);
    json.insert(QStringLiteral("modifiedAt"), 12);
    EXPECT_THROW(FileItem::fromJson(json), JsonDecodeError);

    // With a date set, the key is written and survives the round trip.
    item.modifiedAt = IsoDate::parse(QStringLiteral("2021-03-04T05:06:07Z"));
    EXPECT_EQ(FileItem::fromJson(item.toJson()), item);

    json = item.toJson();
    json.insert(QStringLiteral("kind"), QStringLiteral("socket"));
    EXPECT_THROW(FileItem::fromJson(json), JsonDecodeError);
}
