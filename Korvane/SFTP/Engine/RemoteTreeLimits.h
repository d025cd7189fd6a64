#pragma once

#include <QtGlobal>

// What a server's folders may make the engine take in: one listing, and one walk of a remote tree (a download's walk,
// a removal) as a whole. The server decides how many folders there are: one whose folders list themselves makes a
// tree without end, and only a bound on the whole walk ends it. Real trees stay far below these; SFTPService takes
// them from its dependencies, so tests can reach them with a small tree. The errors name the bound in force.
struct RemoteTreeLimits {
    // Entries of one listing, also outside a walk.
    qsizetype listingEntries = 2'000'000;
    // Folder levels below the folder that is removed or walked. The usual servers cannot even name a path that deep
    // (their PATH_MAX is 4,096 bytes).
    qsizetype depth = 4096;
    // Entries of all the walk's listings together. A home folder with a million entries is real; four times that
    // costs the walk about half a gigabyte, which a client can spend but not much more.
    qsizetype entries = 4'000'000;
    // Bytes of the names the walk holds, as the server sent them: 128 MiB is four million names of 33 bytes.
    qsizetype nameBytes = 128 * 1024 * 1024;
};
