#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// File operations of the stores, on plain system calls so that every failure carries its errno as a
// SystemError (English texts whatever the locale).
namespace AtomicFile {

// Replaces `path` by `data`: written to a new file of `mode` (0600 unless given; never wider than the owner's
// bits) in the same folder, flushed to disk and renamed over the old one, so readers see the old or the new
// content, never a mix. The new file is created exclusively under a random name, so a link planted at `path`
// is replaced, never followed. Throws SystemError; the old file stays in place on failure.
void write(const QString &path, const QByteArray &data, int mode = 0600);

// The whole content, or nothing when no file exists at `path` (also when a folder on the way is a file). Throws
// SystemError for other failures.
std::optional<QByteArray> readIfExists(const QString &path);

// Creates `path` and any missing parent folders, each new one with mode 0700. Throws SystemError.
void createDirectories(const QString &path);

// Creates an empty file of mode 0600 when none exists; an existing file is left as it is. Throws SystemError.
void createIfMissing(const QString &path);

} // namespace AtomicFile
