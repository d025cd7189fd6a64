#pragma once

#include <QString>
#include <functional>

// The moments of the local file work where another process could change an entry between two system calls: after
// an entry was looked at and before it is opened; and those of a remote replace where the connection could end
// between two of its requests. Tests install a hook to make exactly that change at exactly that moment; without one,
// reaching a point costs an atomic load. The hook runs on the thread doing the work, and what it throws ends that
// work like a failed system call would.
namespace LocalRaceHook {

enum class Point {
    // A tree upload is about to open a file its walk found (the path of the file).
    walkedFileOpen,
    // A folder was looked at without following a link and is about to be opened (a walk, a copy, a removal).
    folderOpen,
    // A copy is about to open a file it looked at.
    copiedFileOpen,
    // A listing read a name and is about to read the entry's details.
    listedEntryRead,
    // A download is about to create the temporary file of one file of a tree.
    downloadedFileCreate,
    // A download put a file in its place (the local path); a move removes the source on the server next.
    downloadedFileRenamed,
    // A replace on a server without posix-rename moved the old entry at the path aside; the new one goes into its
    // place next (the path: on the worker thread for a file, on the model's for a folder).
    replacedEntryMovedAside,
    // A replace put the new entry in the place of the path, and the old one, aside under its hidden name, is removed
    // next (the path: on the worker thread for a file the engine replaced, on the model's for a folder upload).
    replacedEntryToRemove,
};

using Hook = std::function<void(Point point, const QString &path)>;

// Installs `hook` (an empty one removes it). Not while local file work runs.
void install(Hook hook);
void reach(Point point, const QString &path);

} // namespace LocalRaceHook
