#pragma once

#include <QString>
#include <functional>
#include <optional>

// Qt 6.4's moc cannot parse the coroutine headers; it needs none of these declarations.
#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

// The steps that put one item of a paste or a transfer at its destination, in the one order that loses nothing, for
// every way an item goes (a download, an upload, a copy or a move within this machine):
//   1. the copy, made at the destination itself where that name is free, else under a hidden name (`staged`) beside
//      the entry of the same name that is in the way;
//   2. where staged, the copy takes the place of that entry, which goes aside and then away;
//   3. for a move whose copy is whole, the removal of its source, of only what was copied.
// Until the copy stands at the destination, a failure leaves the source whole and removes what there is of the copy.
// Once it stands, the source goes all the same, and what fails after that (the old entry's removal, the source's, or
// both) ends with one error that says where the copy stands and what stayed where.
struct ItemPlacement {
    // What became of the item.
    struct Result {
        // Nothing was left out of the copy (a move keeps its source otherwise).
        bool whole = true;
        // All of the source went (a move's); false where what changed in it meanwhile stays.
        bool sourceRemoved = false;
    };

    QString destination;
    std::optional<QString> staged;
    bool move = false;

    // Makes the copy at the path given; its answer, whether the copy is whole. A failure leaves the source whole. Where
    // the copy itself puts the new entry in the place of an old one (a file's replacing upload), a failure once the new
    // one stands is one of which SFTPServiceError::newEntryStands() holds; never that of a file inside a folder's copy,
    // which leaves the item's copy not standing.
    std::function<QCoro::Task<bool>(QString to)> copy;
    // Removes what a failed copy left at `staged`, and only logs where that fails.
    std::function<QCoro::Task<>(QString staged)> discard;
    // Puts the complete copy at `staged` in the place of `destination`. A failure before the copy stands leaves
    // neither the copy nor any part of it but what its error names, and the old entry in its place; one after it is an
    // error of which SFTPServiceError::newEntryStands() holds.
    std::function<QCoro::Task<>(QString staged)> place;
    // Removes the source of a move's whole copy that stands at the destination; whether all of it went.
    std::function<QCoro::Task<bool>()> removeSource;
    // Told once the copy of a move stands at the destination, before anything more is tried: from then on the item
    // is where it went, whatever fails after it.
    std::function<void()> arrived;

    // Runs the steps of `placement`. Throws the failure that ended them: before the copy stood, that of the step;
    // after it, SFTPServiceError sourceRemovalStopped (naming the destination and, where it stays too, the old entry)
    // when the source's removal failed, else the error of the old entry's removal, marked where the source stayed in
    // part.
    static QCoro::Task<Result> run(ItemPlacement placement);
};
