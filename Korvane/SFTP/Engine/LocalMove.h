#pragma once

#include "Korvane/SFTP/Engine/LocalFileIdentity.h"

#include <QString>

// Moving and replacing local entries. Failures throw SystemError.

// The first half of a move of `source` to `destination`, which never replaces anything there: renameat2 with
// RENAME_NOREPLACE, which is the whole move; across file systems a copy (`renamed` false), whose source the second
// half removes, only what `copied` holds. A copy that had to leave something out (a special file) is taken back and
// the move fails, as does any copy that failed, leaving nothing at `destination`.
struct LocalMoveStart {
    bool renamed = false;
    LocalFileIdentities copied;
};
LocalMoveStart startLocalMove(const QString &source, const QString &destination);
// Both halves: returns false when part of the source stays because it appeared after its copy was made (the source
// is then kept, with what appeared). A removal of the source that fails once the copy is whole throws SFTPServiceError
// sourceRemovalStopped naming `destination`, with the removal's error beneath.
bool moveLocalItem(const QString &source, const QString &destination);
// Puts the complete entry `staged`, which lies in the same folder, in the place of `destination`: one atomic
// exchange of the two names, then the old entry, now under the staged name, is removed. Where the file system has no
// exchange, a file replaces a file in one rename(2), and anything else first steps aside under a temporary name and
// comes back should the rename fail. Until the exchange `destination` is whole, and `staged` stays as it was; after
// it, the new entry is: a failure after that is the old entry's removal, and what is left of the old entry stays
// beside it under a hidden name, which SFTPServiceError oldEntryNotRemoved names, with the removal's error beneath.
void replaceLocalItem(const QString &staged, const QString &destination);
// replaceLocalItem() of a copy made for it: where the copy did not take the place, it goes again (what stays of it is
// only logged), and the old entry is where it was.
void replaceLocalItemByCopy(const QString &staged, const QString &destination);
// Removes what there is at `staged` of a copy that did not take its place; what stays is only logged.
void discardLocalCopy(const QString &staged);
// A hidden name in `directory` that is free now, for an entry made before it replaces another.
QString temporaryLocalPath(const QString &directory);
