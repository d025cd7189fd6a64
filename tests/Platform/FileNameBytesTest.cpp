#include "Korvane/Platform/FileNameBytes.h"

#include <QUrl>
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

TEST(FileNameBytes, AFileUriCarriesThePathsOwnBytes)
{
    struct Row {
        QByteArray path;
        QByteArray uri;
    };
    const QList<Row> rows = {
        // As QUrl writes a path of valid UTF-8.
        {"/tmp/R&D/a%2 b.txt", "file:///tmp/R&D/a%252%20b.txt"},
        {"/tmp/#1?x=y;z", "file:///tmp/%231%3Fx=y;z"},
        {"/home/\xC3\xA4/caf\xC3\xA9", "file:///home/%C3%A4/caf%C3%A9"},
        // A byte that is no UTF-8 is that byte, not the UTF-8 of the surrogate that keeps it (%ED%B3%A9).
        {"/tmp/caf\xE9.txt", "file:///tmp/caf%E9.txt"},
        {"/", "file:///"},
    };
    for (const Row &row : rows) {
        const QString path = FileNameBytes::decode(row.path);
        EXPECT_EQ(FileNameBytes::fileURI(path), row.uri) << row.path.toHex().toStdString();
        if (!row.path.contains('\xE9'))
            EXPECT_EQ(FileNameBytes::fileURI(path), QUrl::fromLocalFile(path).toEncoded());
    }
}
