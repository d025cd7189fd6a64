/*
 * decode walks the bytes, taking each valid UTF-8 sequence as its code point and each other byte
 * alone as U+DC00 plus the byte. encode walks the UTF-16 units back, turning kept bytes into their
 * byte and all else into UTF-8. isKeptByte is the test that encode and displayed share.
 */
#include "Korvane/Platform/FileNameBytes.h"

namespace {

// 0xE9 is kept as U+DCE9; only bytes 0x80..0xFF are ever kept, since any byte below 0x80 is valid
// alone.
constexpr char16_t keptByteBase = 0xDC00;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when it is not one (overlong forms, surrogates and code
// points above U+10FFFF are not).
qsizetype validSequence(const QByteArray &bytes, qsizetype at, char32_t &codePoint)
{
    const auto byte = [&](qsizetype index) { return static_cast<unsigned char>(bytes.at(index)); };
    const unsigned char lead = byte(at);
    const qsizetype left = bytes.size() - at;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    qsizetype length = 0;
    char32_t minimum = 0;
    // For "\xC3\xA9" the lead gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80,
    // so the result is U+00E9 with length 2.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        // A lead of 0x80..0xBF or 0xF8..0xFF starts no sequence.
        return 0;
    }
    // A sequence cut off at the end of the name is invalid, so its lead byte is kept.
    if (left < length)
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if (!isContinuation(byte(at + i)))
            return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms fail the minimum: "\xC0\x80" gives 0, below 0x80.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

void appendUtf8(QByteArray &bytes, char32_t codePoint)
{
    if (codePoint < 0x80) {
        bytes.append(char(codePoint));
    } else if (codePoint < 0x800) {
        bytes.append(char(0xC0 | (codePoint >> 6)));
        bytes.append(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        bytes.append(char(0xE0 | (codePoint >> 12)));
        bytes.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.append(char(0x80 | (codePoint & 0x3F)));
    } else {
        bytes.append(char(0xF0 | (codePoint >> 18)));
        bytes.append(char(0x80 | ((codePoint >> 12) & 0x3F)));
        bytes.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        bytes.append(char(0x80 | (codePoint & 0x3F)));
    }
}

bool isPlainAscii(const QByteArray &bytes)
{
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

namespace FileNameBytes {

QString decode(const QByteArray &bytes)
{
    // Bytes below 0x80 read the same as Latin-1 and as UTF-8, so this shortcut gives what the loop
    // would.
    if (isPlainAscii(bytes))
        return QString::fromLatin1(bytes);
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const qsizetype length = validSequence(bytes, at, codePoint);
        // Only the failing lead byte is kept and decoding resumes at the next byte, so "caf\xE9"
        // becomes "caf" plus U+DCE9.
        if (length == 0) {
            text.append(QChar(char16_t(keptByteBase + static_cast<unsigned char>(bytes.at(at)))));
            ++at;
            continue;
        }
        text.append(QString::fromUcs4(&codePoint, 1));
        at += length;
    }
    return text;
}

QByteArray encode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text.at(at).unicode();
        // The kept-byte test comes first because kept bytes lie in the low-surrogate range;
        // isKeptByte already excludes a low half that follows a high surrogate.
        if (isKeptByte(text, at)) {
            bytes.append(char(unit - keptByteBase));
        } else if (QChar::isHighSurrogate(unit) && at + 1 < text.size() &&
                   QChar::isLowSurrogate(text.at(at + 1).unicode())) {
            appendUtf8(bytes, QChar::surrogateToUcs4(unit, text.at(at + 1).unicode()));
            ++at;
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate that no decode made has no bytes of its own.
            appendUtf8(bytes, 0xFFFD);
        } else {
            appendUtf8(bytes, unit);
        }
    }
    return bytes;
}

QByteArray fileURI(const QString &path)
{
    // Unreserved characters stay as they are by default; these are the rest of a path segment's characters.
    static const QByteArray pathCharacters = QByteArrayLiteral("/!$&'()*+,;=:@");
    return QByteArrayLiteral("file://") + encode(path).toPercentEncoding(pathCharacters);
}

QString displayed(const QString &text)
{
    QString shown = text;
    for (qsizetype at = 0; at < shown.size(); ++at) {
        if (isKeptByte(shown, at))
            shown[at] = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

bool isKeptByte(const QString &text, qsizetype at)
{
    const char16_t unit = text.at(at).unicode();
    // Starting at 0xDC80 rather than 0xDC00 matches the bytes decode can keep, and at == 0 avoids
    // looking before the start. U+1F4C1 is D83D DCC1, so its DCC1 is no kept byte.
    return unit >= 0xDC80 && unit <= 0xDCFF && (at == 0 || !QChar::isHighSurrogate(text.at(at - 1).unicode()));
}

} // namespace FileNameBytes
