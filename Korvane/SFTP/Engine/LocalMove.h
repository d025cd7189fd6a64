#pragma once

#include <QString>

// Moving and replacing local entries. Failures throw SystemError.

// Moves `source` to `destination` and never replaces anything there: renameat2 with RENAME_NOREPLACE; across file
// systems a copy (which refuses special files) and then the source removed.
void moveLocalItem(const QString &source, const QString &destination);
// Puts the complete entry `staged` in the place of `destination`: a single rename(2) when neither is a folder, which
// replaces a file atomically; otherwise `destination` is removed first.
void replaceLocalItem(const QString &staged, const QString &destination);
// A hidden name in `directory` that is free now, for an entry made before it replaces another.
QString temporaryLocalPath(const QString &directory);
