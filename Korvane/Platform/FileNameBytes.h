#pragma once

#include <QByteArray>
#include <QString>

// File names on Linux and on SFTP servers are bytes, not text: a name need not be valid UTF-8. Decoding such a name
// with QString::fromUtf8 turns every invalid byte into U+FFFD, so "caf\xE9" and "caf\xEF\xBF\xBD" would become the
// same text and an operation on one would act on the other. These functions keep the bytes instead: every byte of
// an invalid sequence becomes a lone surrogate U+DC80..U+DCFF (the way Python's "surrogateescape" does it), and
// encoding turns those back into the very bytes. Valid UTF-8 decodes and encodes as usual.
namespace FileNameBytes {

// The name or path as text that encode() turns back into exactly `bytes`.
QString decode(const QByteArray &bytes);
// The bytes of a name or path made by decode() (or of any ordinary text, as UTF-8).
QByteArray encode(const QString &text);
// The "file://" URI of an absolute local path made by decode(), from the path's very bytes: each byte outside
// RFC 3986's path characters percent-encoded, so that a receiver finds this file whatever its name's bytes. (QUrl
// would encode a kept byte as the UTF-8 of its surrogate.)
QByteArray fileURI(const QString &path);
// What a person sees of a decoded name: each kept byte shown as U+FFFD.
QString displayed(const QString &text);
// Whether the unit at `at` is a kept byte: U+DC80..U+DCFF, and not the low half of a surrogate pair (the low halves
// of characters such as U+1F4C1 lie in the same range).
bool isKeptByte(const QString &text, qsizetype at);

} // namespace FileNameBytes
