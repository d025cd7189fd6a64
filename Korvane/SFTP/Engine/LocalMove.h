#pragma once

#include <QString>

// Moving and replacing local entries. Failures throw SystemError.

// Moves `source` to `destination` and never replaces anything there: renameat2 with RENAME_NOREPLACE; across file
// systems a copy, then of the source only what was copied is removed. A copy that had to leave something out (a
// special file) is taken back and the move fails. Returns false when part of the source stays because it appeared
// after its copy was made (the source is then kept, with what appeared). A removal of the source that fails once the
// copy is whole throws SFTPServiceError sourceRemovalStopped naming `destination`, with the removal's error beneath.
bool moveLocalItem(const QString &source, const QString &destination);
// Puts the complete entry `staged`, which lies in the same folder, in the place of `destination`: one atomic
// exchange of the two names, then the old entry, now under the staged name, is removed. Where the file system has no
// exchange, a file replaces a file in one rename(2), and anything else first steps aside under a temporary name and
// comes back should the rename fail. Until the exchange `destination` is whole; after it, the new entry is, and
// `placed` (when given) is set: a failure after that is the old entry's removal, and what is left of the old entry
// stays beside it under a hidden name.
void replaceLocalItem(const QString &staged, const QString &destination, bool *placed = nullptr);
// A hidden name in `directory` that is free now, for an entry made before it replaces another.
QString temporaryLocalPath(const QString &directory);
