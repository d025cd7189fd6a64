#include "Korvane/Platform/FileNameBytes.h"

#include <gtest/gtest.h>

TEST(FileNameBytes, EveryByteSurvivesAndOnlyKeptBytesShowAsReplacementCharacters)
{
    struct Row {
        QByteArray bytes;
        QString displayed;
    };
    const QList<Row> rows = {
        {"plain.txt", QStringLiteral("plain.txt")},
        {"Stra\xC3\x9F"
         "e/\xF0\x9F\x93\x81",
         QStringLiteral("Straße/") + QString::fromUtf8("\xF0\x9F\x93\x81")},
        // Latin-1 and a replacement character that is really there: two names, shown alike.
        {"caf\xE9.txt", QStringLiteral("caf\uFFFD.txt")},
        {"caf\xEF\xBF\xBD.txt", QStringLiteral("caf\uFFFD.txt")},
        // A cut sequence, an overlong slash, an encoded surrogate, a code point above U+10FFFF, a lone continuation.
        {"a\xC3", QStringLiteral("a\uFFFD")},
        {"\xC0\xAF", QStringLiteral("\uFFFD\uFFFD")},
        {"\xED\xB2\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD")},
        {"\xF4\x90\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD")},
        {"\x80x\xFF", QStringLiteral("\uFFFDx\uFFFD")},
        {QByteArray(), QString()},
    };
    for (const Row &row : rows) {
        const QString decoded = FileNameBytes::decode(row.bytes);
        EXPECT_EQ(FileNameBytes::encode(decoded), row.bytes) << row.bytes.toHex().toStdString();
        EXPECT_EQ(FileNameBytes::displayed(decoded), row.displayed) << row.bytes.toHex().toStdString();
    }
    EXPECT_NE(FileNameBytes::decode("caf\xE9.txt"), FileNameBytes::decode("caf\xEF\xBF\xBD.txt"));
    // Text typed by a person is plain UTF-8.
    EXPECT_EQ(FileNameBytes::encode(QStringLiteral("Übersicht.pdf")), QStringLiteral("Übersicht.pdf").toUtf8());
}
